// The window server's window list: the machine's open windows front to back, each described by
// a dictionary with its number, layer, owner, bounds and (when it is on screen) the on-screen
// flag. Bounds are a dictionary of X, Y, Width and Height, as
// CGRectMakeWithDictionaryRepresentation reads them.
#include <CoreGraphics/CoreGraphics.h>

#include <vector>

#include "../machine_model.h"
#include "platform_sim/machine.h"

namespace {

struct Owned {
    std::vector<CFTypeRef> refs;
    ~Owned() {
        for (auto r : refs) CFRelease(r);
    }
    CFTypeRef keep(CFTypeRef r) {
        refs.push_back(r);
        return r;
    }
};

CFNumberRef int32Number(int32_t v) {
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
}
CFNumberRef doubleNumber(double v) {
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}

CFDictionaryRef describeWindow(const sim::macos::Window& w) {
    Owned own;
    const void* boundKeys[] = {CFSTR("X"), CFSTR("Y"), CFSTR("Width"), CFSTR("Height")};
    const void* boundValues[] = {own.keep(doubleNumber(w.x)), own.keep(doubleNumber(w.y)),
                                 own.keep(doubleNumber(w.width)), own.keep(doubleNumber(w.height))};
    auto bounds = own.keep(CFDictionaryCreate(nullptr, boundKeys, boundValues, 4,
                                              &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks));
    std::vector<const void*> keys = {kCGWindowNumber, kCGWindowLayer, kCGWindowOwnerPID,
                                     kCGWindowBounds};
    std::vector<const void*> values = {own.keep(int32Number(int32_t(w.number))),
                                       own.keep(int32Number(w.layer)),
                                       own.keep(int32Number(int32_t(w.pid))), bounds};
    if (w.onScreen) {
        keys.push_back(kCGWindowIsOnscreen);
        values.push_back(kCFBooleanTrue);
    }
    if (!w.title.empty()) {
        keys.push_back(kCGWindowName);
        values.push_back(
            own.keep(CFStringCreateWithCString(nullptr, w.title.c_str(), kCFStringEncodingUTF8)));
    }
    return CFDictionaryCreate(nullptr, keys.data(), values.data(), CFIndex(keys.size()),
                              &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

}  // namespace

namespace {
const sim::FaultPointOf<CFArrayRef> kCGWindowListCopyWindowInfo{
    "CGWindowListCopyWindowInfo", sim::FailsWith::Value, nullptr, "returns NULL"};
}  // namespace

extern "C" {

const CFStringRef kCGWindowNumber = __CFStringMakeConstantString("kCGWindowNumber");
const CFStringRef kCGWindowLayer = __CFStringMakeConstantString("kCGWindowLayer");
const CFStringRef kCGWindowBounds = __CFStringMakeConstantString("kCGWindowBounds");
const CFStringRef kCGWindowOwnerPID = __CFStringMakeConstantString("kCGWindowOwnerPID");
const CFStringRef kCGWindowOwnerName = __CFStringMakeConstantString("kCGWindowOwnerName");
const CFStringRef kCGWindowName = __CFStringMakeConstantString("kCGWindowName");
const CFStringRef kCGWindowIsOnscreen = __CFStringMakeConstantString("kCGWindowIsOnscreen");

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeTo) {
    SIM_FAULT(kCGWindowListCopyWindowInfo);
    sim::InternalCall internal;
    auto all = sim::macos::windows();
    std::vector<sim::macos::Window> chosen;
    bool including = option & kCGWindowListOptionIncludingWindow;
    bool above = option & kCGWindowListOptionOnScreenAboveWindow;
    bool below = option & kCGWindowListOptionOnScreenBelowWindow;
    size_t at = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].number == relativeTo) at = i;
    }
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& w = all[i];
        bool isRelative = i == at;
        if (above || below) {
            if (at == all.size()) break;
            bool inRange = (above && i < at) || (below && i > at) || (including && isRelative);
            if (!inRange || !(w.onScreen || (including && isRelative))) continue;
        } else if (including) {
            // The one window asked for, whether or not it is on screen.
            if (!isRelative) continue;
        } else if ((option & kCGWindowListOptionOnScreenOnly) && !w.onScreen) {
            continue;
        }
        if ((option & kCGWindowListExcludeDesktopElements) && w.layer < 0) continue;
        chosen.push_back(w);
    }
    std::vector<const void*> dictionaries;
    for (auto& w : chosen) dictionaries.push_back(describeWindow(w));
    CFArrayRef list = CFArrayCreate(nullptr, dictionaries.data(), CFIndex(dictionaries.size()),
                                    &kCFTypeArrayCallBacks);
    for (auto d : dictionaries) CFRelease(d);
    return list;
}

bool CGRectContainsPoint(CGRect r, CGPoint p) {
    // Rectangles are standardised first: a negative size extends the other way.
    double x0 = r.size.width < 0 ? r.origin.x + r.size.width : r.origin.x;
    double y0 = r.size.height < 0 ? r.origin.y + r.size.height : r.origin.y;
    double w = r.size.width < 0 ? -r.size.width : r.size.width;
    double h = r.size.height < 0 ? -r.size.height : r.size.height;
    return p.x >= x0 && p.x < x0 + w && p.y >= y0 && p.y < y0 + h;
}

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect) {
    if (dict == nullptr || rect == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID())
        return false;
    double v[4];
    const CFStringRef keys[] = {CFSTR("X"), CFSTR("Y"), CFSTR("Width"), CFSTR("Height")};
    for (int i = 0; i < 4; ++i) {
        const void* n = CFDictionaryGetValue(dict, keys[i]);
        if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID()) return false;
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberFloat64Type, &v[i]);
    }
    *rect = CGRectMake(v[0], v[1], v[2], v[3]);
    return true;
}

}  // extern "C"
