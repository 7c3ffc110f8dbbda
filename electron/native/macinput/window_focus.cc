// Window focus and bounds (arm64 build), over the window server's window list and the
// accessibility interface. When the accessibility calls are refused, focusWindowAt is false.
#include <ApplicationServices/ApplicationServices.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "arguments.h"
#include "functions.h"
#include "window_focus.h"

namespace macinput {

bool makeFrontmost(pid_t pid) {
    AXUIElementRef app = AXUIElementCreateApplication(pid);
    if (app == nullptr) return false;
    AXError result = AXUIElementSetAttributeValue(app, kAXFrontmostAttribute, kCFBooleanTrue);
    CFRelease(app);
    return result == kAXErrorSuccess;
}

namespace {

bool readInt32(CFDictionaryRef d, CFStringRef key, int32_t& out) {
    const void* v = nullptr;
    if (!CFDictionaryGetValueIfPresent(d, key, &v) || v == nullptr ||
        CFGetTypeID(v) != CFNumberGetTypeID()) {
        return false;
    }
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &out);
    return true;
}

bool readBounds(CFDictionaryRef d, CGRect& out) {
    const void* v = nullptr;
    if (!CFDictionaryGetValueIfPresent(d, kCGWindowBounds, &v) || v == nullptr ||
        CFGetTypeID(v) != CFDictionaryGetTypeID()) {
        return false;
    }
    return CGRectMakeWithDictionaryRepresentation(static_cast<CFDictionaryRef>(v), &out);
}

// The owner of the frontmost normal window of another process under the point; 0 if none.
pid_t ownerOfWindowAt(CGPoint at) {
    CFArrayRef list = CGWindowListCopyWindowInfo(
        kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID);
    if (list == nullptr) return 0;
    pid_t found = 0;
    pid_t self = getpid();
    for (CFIndex i = 0, n = CFArrayGetCount(list); i < n && found == 0; ++i) {
        auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
        int32_t layer = -1, owner = 0;
        CGRect bounds;
        if (!readInt32(d, kCGWindowLayer, layer) || !readInt32(d, kCGWindowOwnerPID, owner) ||
            !readBounds(d, bounds)) {
            continue;
        }
        if (layer != 0 || owner < 1 || owner == self) continue;
        if (bounds.size.width <= 0 || bounds.size.height <= 0 || !CGRectContainsPoint(bounds, at))
            continue;
        found = owner;
    }
    CFRelease(list);
    return found;
}

bool copyAxValue(AXUIElementRef element, CFStringRef attribute, AXValueType type, void* out) {
    CFTypeRef value = nullptr;
    if (AXUIElementCopyAttributeValue(element, attribute, &value) != kAXErrorSuccess ||
        value == nullptr) {
        return false;
    }
    bool ok = CFGetTypeID(value) == AXValueGetTypeID() &&
              AXValueGetType(static_cast<AXValueRef>(value)) == type &&
              AXValueGetValue(static_cast<AXValueRef>(value), type, out);
    CFRelease(value);
    return ok;
}

// Raises the application's window under the point, if it has one there.
void raiseWindowAt(pid_t pid, CGPoint at) {
    AXUIElementRef app = AXUIElementCreateApplication(pid);
    if (app == nullptr) return;
    CFTypeRef windows = nullptr;
    if (AXUIElementCopyAttributeValue(app, kAXWindowsAttribute, &windows) != kAXErrorSuccess ||
        windows == nullptr || CFGetTypeID(windows) != CFArrayGetTypeID() ||
        CFArrayGetCount(static_cast<CFArrayRef>(windows)) == 0) {
        if (windows) CFRelease(windows);
        CFRelease(app);
        return;
    }
    auto list = static_cast<CFArrayRef>(windows);
    for (CFIndex i = 0, n = CFArrayGetCount(list); i < n; ++i) {
        auto window = static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(list, i));
        CGPoint origin;
        CGSize size;
        if (!copyAxValue(window, kAXPositionAttribute, kAXValueCGPointType, &origin) ||
            !copyAxValue(window, kAXSizeAttribute, kAXValueCGSizeType, &size) || size.width <= 0 ||
            size.height <= 0 ||
            !CGRectContainsPoint(CGRectMake(origin.x, origin.y, size.width, size.height), at)) {
            continue;
        }
        AXUIElementPerformAction(window, kAXRaiseAction);
        AXUIElementSetAttributeValue(window, kAXMainAttribute, kCFBooleanTrue);
        AXUIElementSetAttributeValue(window, kAXFocusedAttribute, kCFBooleanTrue);
        break;
    }
    CFRelease(windows);
    CFRelease(app);
}

// A window number from a number or a decimal text; 0 when there is none.
uint64_t windowNumberArg(const Args<1>& a) {
    napi_valuetype t = a.type(0);
    if (t == napi_number) {
        double d = a.number(0);
        // NaN fails the first test; infinities and values past 32 bits are no window number
        // (and cannot be converted).
        if (!(d > 0) || d >= 4294967296.0) return 0;
        return uint64_t(d);
    }
    if (t != napi_string) return 0;
    char text[32] = {};
    size_t length = 0;
    napi_get_value_string_utf8(a.env, a.v[0], text, sizeof text, &length);
    if (length == 0) return 0;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    // Anything after the digits, a NUL among it, makes the text no number.
    if (end == text || end != text + length || errno == ERANGE) return 0;
    // strtoull negates a value after a minus sign; no such value is a window number.
    return n;
}

}  // namespace

napi_value FocusWindowAt(napi_env env, napi_callback_info info) {
    Args<3> a(env, info);
    if (a.count < 2 || !a.isNumber(0) || !a.isNumber(1)) return booleanValue(env, false);
    CGPoint at = CGPointMake(a.number(0), a.number(1));
    pid_t pid = a.count >= 3 ? a.int32(2) : 0;
    if (pid <= 0) {
        pid = ownerOfWindowAt(at);
        if (pid == 0) return booleanValue(env, false);
    }
    if (!makeFrontmost(pid)) return booleanValue(env, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    raiseWindowAt(pid, at);
    return booleanValue(env, true);
}

napi_value GetWindowBounds(napi_env env, napi_callback_info info) {
    napi_value null;
    napi_get_null(env, &null);
    Args<1> a(env, info);
    if (a.count < 1) return null;
    uint64_t number = windowNumberArg(a);
    if (number < 1 || number > 0xFFFFFFFFull) return null;
    CFArrayRef list =
        CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, CGWindowID(number));
    if (list == nullptr) return null;
    if (CFArrayGetCount(list) == 0) {
        CFRelease(list);
        return null;
    }
    auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, 0));
    const void* onScreen = nullptr;
    CGRect bounds;
    int32_t owner = 0;
    bool ok = CFDictionaryGetValueIfPresent(d, kCGWindowIsOnscreen, &onScreen) && onScreen &&
              CFGetTypeID(onScreen) == CFBooleanGetTypeID() &&
              CFBooleanGetValue(static_cast<CFBooleanRef>(onScreen)) && readBounds(d, bounds) &&
              readInt32(d, kCGWindowOwnerPID, owner) && owner >= 1 && bounds.size.width > 0 &&
              bounds.size.height > 0;
    CFRelease(list);
    if (!ok) return null;
    napi_value result, value;
    napi_create_object(env, &result);
    auto setNumber = [&](const char* name, double n) {
        napi_create_double(env, n, &value);
        napi_set_named_property(env, result, name, value);
    };
    setNumber("x", bounds.origin.x);
    setNumber("y", bounds.origin.y);
    setNumber("width", bounds.size.width);
    setNumber("height", bounds.size.height);
    napi_create_int32(env, owner, &value);
    napi_set_named_property(env, result, "targetPid", value);
    napi_get_boolean(env, false, &value);
    napi_set_named_property(env, result, "physical", value);
    return result;
}

}  // namespace macinput
