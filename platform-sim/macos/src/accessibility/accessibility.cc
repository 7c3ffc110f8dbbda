// The Accessibility API over the machine's processes and windows. A process may use it only
// when the machine trusts it for accessibility; otherwise every call on an element answers
// kAXErrorAPIDisabled. An application's element names a process; its "AXWindows" are the
// process's open windows of the normal layer (menus and panels are not among them), front to
// back, each with its position and size. Journal "accessibility": every set and action, with
// the application's process id ("app"), the window's number, the attribute or action and the
// AXError.
//
// Description section "accessibility" (optional): { "trusted": true | false | ["node", ...] }:
// every process, none, or the processes whose executable has one of the given file names.
// Live state "/accessibility/trusted" overrides it in the same form; "/accessibility/frontmost"
// holds the process made frontmost last.
#include <ApplicationServices/ApplicationServices.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../corefoundation/cf_object.h"
#include "../machine_model.h"
#include "trust.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

using sim::cf::as;

// An element is only a process id and a window number, with no link to the window itself, so it
// can outlive that window; reachable checks on each use that the window still exists. equals
// matches two elements by both fields, so elements built separately for the same window are equal.
struct __AXUIElement : sim::cf::Object {
    __AXUIElement(pid_t p, uint32_t window)
        : Object(sim::cf::kAXUIElementType), pid(p), windowNumber(window) {}
    bool equals(const Object& other) const override {
        if (other.type() != type()) return false;
        auto& o = static_cast<const __AXUIElement&>(other);
        return o.pid == pid && o.windowNumber == windowNumber;
    }
    pid_t pid;
    uint32_t windowNumber;  // 0: the application itself
};

// Keeps its own copy of the caller's bytes in a buffer sized for a CGRect; size() gives how many
// bytes each type copies.
struct __AXValue : sim::cf::Object {
    __AXValue(AXValueType t, const void* v) : Object(sim::cf::kAXValueType), valueType(t) {
        std::memcpy(bytes, v, size(t));
    }
    // Zero for any type not listed; AXValueCreate turns such types away before the constructor
    // would copy.
    static size_t size(AXValueType t) {
        switch (t) {
            case kAXValueCGPointType:
                return sizeof(CGPoint);
            case kAXValueCGSizeType:
                return sizeof(CGSize);
            case kAXValueCGRectType:
                return sizeof(CGRect);
            case kAXValueCFRangeType:
                return sizeof(CFRange);
            case kAXValueAXErrorType:
                return sizeof(AXError);
            default:
                return 0;
        }
    }
    AXValueType valueType;
    unsigned char bytes[sizeof(CGRect)];
};

namespace {

// Which processes the machine trusts: every one, or those whose executable has one of the names.
struct TrustRule {
    bool everyone = false;
    std::vector<std::string> names;
};

// A missing field gives the default rule, which trusts nobody; a boolean sets everyone, so false
// also trusts nobody; a list trusts the named executables; any other form goes to trusted.fail.
TrustRule parseTrustRule(const sim::desc::Field& trusted) {
    TrustRule rule;
    if (!trusted.present()) return rule;
    if (trusted.json().is_boolean()) {
        rule.everyone = trusted.boolean();
        return rule;
    }
    if (!trusted.json().is_array()) trusted.fail("expected true, false or a list of file names");
    for (const auto& name : trusted.items()) rule.names.push_back(name.string());
    return rule;
}
TrustRule parseAccessibility(const sim::desc::Field& section) {
    return parseTrustRule(section["trusted"]);
}
const sim::desc::Section<TrustRule> kAccessibility{"accessibility", parseAccessibility};

// Compares only the file name of this process's executable, read through /proc/self/exe: with
// names ["node"], /usr/bin/node and /opt/tools/node are both trusted.
bool trustedBy(const TrustRule& rule) {
    if (rule.everyone) return true;
    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    return std::find(rule.names.begin(), rule.names.end(), self) != rule.names.end();
}

// The live rule, when a test has set one, replaces the described one. A live rule of the wrong
// form trusts nobody, as a described one would be refused at load.
bool trusted() {
    // Read on every call, so a test that changes the live state affects the very next
    // Accessibility call.
    sim::Json live = sim::live::read(sim::live::Area::accessibility);
    if (live.is_object() && live.contains("trusted")) {
        try {
            return trustedBy(
                parseTrustRule(sim::desc::Field(live["trusted"], "accessibility.trusted")));
        } catch (const sim::desc::Error&) {
            return false;
        }
    }
    return trustedBy(kAccessibility.get());
}

// A reference that is not a string gives an empty name, which matches none of the attribute or
// action names compared below.
std::string text(CFStringRef s) {
    auto* str = as<__CFString>(s, sim::cf::kStringType);
    return str ? str->utf8 : std::string();
}

// Looks the window up again in the machine's list and needs both number and owner to match, so the
// same number under another process is not found.
std::optional<sim::macos::Window> windowOf(const __AXUIElement& e) {
    for (auto& w : sim::macos::windows()) {
        if (w.number == e.windowNumber && w.pid == uint32_t(e.pid)) return w;
    }
    return std::nullopt;
}

// Whether the element can be used at all, as an AXError.
AXError reachable(const __AXUIElement* e) {
    if (e == nullptr) return kAXErrorIllegalArgument;
    if (!trusted()) return kAXErrorAPIDisabled;
    if (!sim::macos::processRunning(uint32_t(e->pid))) return kAXErrorCannotComplete;
    if (e->windowNumber != 0 && !windowOf(*e)) return kAXErrorInvalidUIElement;
    return kAXErrorSuccess;
}

// The window number is journaled only for window elements, and the value only when one is given.
void record(const char* call, const __AXUIElement& e, const std::string& name, sim::Json value,
            AXError result) {
    sim::Json r = {{"call", call}, {"app", e.pid}, {"attribute", name}, {"result", result}};
    if (e.windowNumber) r["window"] = e.windowNumber;
    if (!value.is_null()) r["value"] = std::move(value);
    sim::journal("accessibility", std::move(r));
}

}  // namespace

bool sim::macos::processTrusted() {
    return trusted();
}

namespace {
// Each declares how an injected fault of that call ends it: the Value kind returns the given
// value, the OSStatus kind an error code.
const sim::FaultPointOf<Boolean> kAXIsProcessTrusted{"AXIsProcessTrusted", sim::FailsWith::Value,
                                                     false, "returns false"};
const sim::FaultPointOf<AXError> kAXUIElementCopyAttributeValue{"AXUIElementCopyAttributeValue",
                                                                sim::FailsWith::OSStatus};
const sim::FaultPointOf<AXUIElementRef> kAXUIElementCreateApplication{
    "AXUIElementCreateApplication", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<AXError> kAXUIElementPerformAction{"AXUIElementPerformAction",
                                                           sim::FailsWith::OSStatus};
const sim::FaultPointOf<AXError> kAXUIElementSetAttributeValue{"AXUIElementSetAttributeValue",
                                                               sim::FailsWith::OSStatus};
}  // namespace

extern "C" {

Boolean AXIsProcessTrusted(void) {
    SIM_FAULT(kAXIsProcessTrusted);
    return trusted();
}

CFTypeID AXUIElementGetTypeID(void) {
    return sim::cf::kAXUIElementType;
}

// The pid is not checked here; a process that is not running shows up later, when the element is
// used, as kAXErrorCannotComplete.
AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
    SIM_FAULT(kAXUIElementCreateApplication);
    return new __AXUIElement(pid, 0);
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value) {
    SIM_FAULT(kAXUIElementCopyAttributeValue);
    sim::InternalCall internal;
    auto* e = as<__AXUIElement>(element, sim::cf::kAXUIElementType);
    // Arguments are checked before trust, so a null out pointer or attribute is
    // kAXErrorIllegalArgument even in an untrusted process.
    if (value == nullptr || attribute == nullptr) return kAXErrorIllegalArgument;
    if (AXError err = reachable(e)) return err;
    std::string name = text(attribute);
    if (e->windowNumber == 0) {
        // Lists only layer 0 windows, in the order of the machine's list. Each element starts with
        // one reference, the array retains it, and the loop below drops the creation reference so
        // the array alone owns the elements.
        if (name == "AXWindows") {
            std::vector<const void*> elements;
            for (auto& w : sim::macos::windows()) {
                if (w.pid == uint32_t(e->pid) && w.layer == 0)
                    elements.push_back(new __AXUIElement(e->pid, w.number));
            }
            *value = CFArrayCreate(nullptr, elements.data(), CFIndex(elements.size()),
                                   &kCFTypeArrayCallBacks);
            for (auto el : elements) CFRelease(el);
            return kAXErrorSuccess;
        }
        if (name == "AXFrontmost") {
            sim::Json live = sim::live::read(sim::live::Area::accessibility);
            // Answers from the live state: true when the stored pid equals this element's, false
            // when none is stored or it differs.
            bool front = live.is_object() && live.value("frontmost", 0) == e->pid;
            *value = front ? kCFBooleanTrue : kCFBooleanFalse;
            return kAXErrorSuccess;
        }
        return kAXErrorAttributeUnsupported;
    }
    // reachable has already confirmed this window exists, so w holds a value below.
    auto w = windowOf(*e);
    if (name == "AXPosition") {
        CGPoint p{w->x, w->y};
        *value = AXValueCreate(kAXValueCGPointType, &p);
        return kAXErrorSuccess;
    }
    if (name == "AXSize") {
        CGSize s{w->width, w->height};
        *value = AXValueCreate(kAXValueCGSizeType, &s);
        return kAXErrorSuccess;
    }
    return kAXErrorAttributeUnsupported;
}

AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value) {
    SIM_FAULT(kAXUIElementSetAttributeValue);
    auto* e = as<__AXUIElement>(element, sim::cf::kAXUIElementType);
    if (attribute == nullptr || value == nullptr) return kAXErrorIllegalArgument;
    std::string name = text(attribute);
    AXError result = reachable(e);
    // Failures are journaled with no value; a null element has nothing to name and is not
    // journaled.
    if (result != kAXErrorSuccess) {
        if (e) record("AXUIElementSetAttributeValue", *e, name, nullptr, result);
        return result;
    }
    // An application accepts only AXFrontmost and a window only AXMain and AXFocused; the value
    // must also be a CFBoolean.
    bool settable =
        e->windowNumber == 0 ? name == "AXFrontmost" : name == "AXMain" || name == "AXFocused";
    if (!settable) {
        result = kAXErrorAttributeUnsupported;
    } else if (CFGetTypeID(value) != CFBooleanGetTypeID()) {
        result = kAXErrorIllegalArgument;
    }
    // on stays false after any error, so CFBooleanGetValue is reached only once the value is known
    // to be a CFBoolean.
    bool on = result == kAXErrorSuccess && CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    // Only a true AXFrontmost changes state; setting it false leaves the stored frontmost as it
    // was, and AXMain or AXFocused are journaled without changing anything.
    if (result == kAXErrorSuccess && name == "AXFrontmost" && on) {
        pid_t pid = e->pid;
        sim::live::update(sim::live::Area::accessibility,
                          [&](sim::Json& live) { live["frontmost"] = pid; });
    }
    record("AXUIElementSetAttributeValue", *e, name,
           result == kAXErrorSuccess ? sim::Json(on) : sim::Json(), result);
    return result;
}

AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action) {
    SIM_FAULT(kAXUIElementPerformAction);
    auto* e = as<__AXUIElement>(element, sim::cf::kAXUIElementType);
    if (action == nullptr) return kAXErrorIllegalArgument;
    AXError result = reachable(e);
    std::string name = text(action);
    // AXRaise on a window element is the one action that succeeds; it is journaled but changes no
    // window order here.
    if (result == kAXErrorSuccess && (e->windowNumber == 0 || name != "AXRaise")) {
        result = kAXErrorActionUnsupported;
    }
    if (e) {
        sim::Json r = {{"call", "AXUIElementPerformAction"},
                       {"app", e->pid},
                       {"action", name},
                       {"result", result}};
        if (e->windowNumber) r["window"] = e->windowNumber;
        sim::journal("accessibility", std::move(r));
    }
    return result;
}

CFTypeID AXValueGetTypeID(void) {
    return sim::cf::kAXValueType;
}

AXValueRef AXValueCreate(AXValueType type, const void* value) {
    // A null source or a type of size zero returns null before anything is allocated.
    if (value == nullptr || __AXValue::size(type) == 0) return nullptr;
    return new __AXValue(type, value);
}

AXValueType AXValueGetType(AXValueRef value) {
    auto* v = as<__AXValue>(value, sim::cf::kAXValueType);
    return v ? v->valueType : AXValueType(kAXValueIllegalType);
}

Boolean AXValueGetValue(AXValueRef value, AXValueType type, void* out) {
    auto* v = as<__AXValue>(value, sim::cf::kAXValueType);
    // The requested type must match the stored one exactly: asking a CGPoint value for
    // kAXValueCGSizeType returns false and leaves out untouched.
    if (v == nullptr || out == nullptr || v->valueType != type) return false;
    std::memcpy(out, v->bytes, __AXValue::size(type));
    return true;
}

}  // extern "C"
