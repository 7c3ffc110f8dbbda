#include "posting.h"

#if MACINPUT_BUILD_ARM64
#include "../hostinput/injected_event_tag.h"
#endif

namespace macinput {

namespace {

struct EventHolder {
    CGEventRef e;
    explicit EventHolder(CGEventRef event) : e(event) {}
    ~EventHolder() {
        if (e) CFRelease(e);
    }
    EventHolder(const EventHolder&) = delete;
    EventHolder& operator=(const EventHolder&) = delete;
    explicit operator bool() const { return e != nullptr; }
};

#if MACINPUT_BUILD_ARM64
// One per process, never freed.
CGEventSourceRef hidEventSource = nullptr;
#endif

}  // namespace

void postAndRelease(CGEventRef event, CGEventTapLocation tap) {
    if (event == nullptr) return;
    CGEventPost(tap, event);
    CFRelease(event);
}

CGPoint currentPointerPosition() {
    EventHolder probe(CGEventCreate(nullptr));
    return probe ? CGEventGetLocation(probe.e) : CGPointMake(0, 0);
}

void postPlainMouse(CGEventType type, CGPoint at) {
    postAndRelease(CGEventCreateMouseEvent(nullptr, type, at, kCGMouseButtonLeft));
}

#if MACINPUT_BUILD_ARM64

CGEventSourceRef hidSource() {
    if (hidEventSource == nullptr) {
        hidEventSource = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
        if (hidEventSource) CGEventSourceSetLocalEventsSuppressionInterval(hidEventSource, 0.0);
    }
    return hidEventSource;
}

void tagAndPost(CGEventRef e) {
    CGEventSetIntegerValueField(e, kCGEventSourceUserData, int64_t(InjectedEventTag));
    postAndRelease(e);
}

void postLeftMouseEventWithClickState(CGEventType type, int64_t clickState, CGPoint at) {
    CGEventRef e = CGEventCreateMouseEvent(hidSource(), type, at, kCGMouseButtonLeft);
    if (e == nullptr) return;
    CGEventSetIntegerValueField(e, kCGMouseEventButtonNumber, 0);
    CGEventSetIntegerValueField(e, kCGMouseEventClickState, clickState);
    if (type == kCGEventLeftMouseDown || type == kCGEventLeftMouseDragged) {
        CGEventSetDoubleValueField(e, kCGMouseEventPressure, 1.0);
    }
    postAndRelease(e);
}

#endif

}  // namespace macinput
