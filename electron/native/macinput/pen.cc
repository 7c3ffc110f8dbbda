// The tablet pen: proximity events and mouse events that carry tablet point data. In the arm64
// build the barrel button (buttons bit 1) turns the pen into a right mouse button; the x86_64
// build has no such mode and its penProximity neither focuses nor answers. No pen event carries
// InjectedEventTag.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "arguments.h"
#include "functions.h"
#include "posting.h"

#if MACINPUT_BUILD_ARM64
#include "window_focus.h"
#endif

namespace macinput {

namespace {

// Process-wide pen state: a proximity-enter event was posted last; the tip is down.
int32_t penProximityActive = 0;
bool penContactActive = false;

void postPenProximity(bool enter, bool eraser, CGPoint at) {
    CGEventRef e = CGEventCreate(nullptr);
    if (e == nullptr) return;
    CGEventSetType(e, kCGEventTabletProximity);
    CGEventSetLocation(e, at);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventVendorID, 1);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventTabletID, 1);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventPointerID, 0);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventDeviceID, 1);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventSystemTabletID, 0);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventVendorPointerType, 0);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventVendorPointerSerialNumber, 1);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventVendorUniqueID, 1);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventCapabilityMask, 0x25C7);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventPointerType, eraser ? 3 : 1);
    CGEventSetIntegerValueField(e, kCGTabletProximityEventEnterProximity, enter ? 1 : 0);
    postAndRelease(e);
}

void applyTabletPointFields(CGEventRef e, int32_t tabletX, int32_t tabletY, int32_t buttons,
                            double pressure, double tiltX, double tiltY, double rotation) {
    double clampedPressure = std::clamp(pressure, 0.0, 1.0);
    CGEventSetIntegerValueField(e, kCGMouseEventSubtype, 1);
    CGEventSetIntegerValueField(e, kCGTabletEventDeviceID, 1);
    CGEventSetIntegerValueField(e, kCGTabletEventPointX, tabletX);
    CGEventSetIntegerValueField(e, kCGTabletEventPointY, tabletY);
    CGEventSetIntegerValueField(e, kCGTabletEventPointZ, 0);
    CGEventSetIntegerValueField(e, kCGTabletEventPointButtons, buttons);
    CGEventSetDoubleValueField(e, kCGTabletEventPointPressure, clampedPressure);
    CGEventSetDoubleValueField(e, kCGTabletEventTiltX, std::clamp(tiltX / 90.0, -1.0, 1.0));
    CGEventSetDoubleValueField(e, kCGTabletEventTiltY, std::clamp(tiltY / 90.0, -1.0, 1.0));
    CGEventSetDoubleValueField(e, kCGTabletEventRotation, rotation);
    CGEventSetDoubleValueField(e, kCGTabletEventTangentialPressure, 0.0);
    CGEventSetDoubleValueField(e, kCGMouseEventPressure, clampedPressure);
}

struct PenSample {
    CGPoint at;
    int32_t phase;
    double pressure, tiltX, tiltY, rotation;
    int32_t tabletX, tabletY, buttons;
};

// penPoint's arguments. What the callers send is numbers; a value of another type counts as 0.
PenSample readPenSample(const Args<10>& a) {
    return {CGPointMake(a.number(0), a.number(1)),
            a.int32(2),
            a.number(3),
            a.number(4),
            a.number(5),
            a.number(6),
            a.int32(7),
            a.int32(8),
            a.int32(9)};
}

// A plain pen sample: the tip goes down, moves, goes up or hovers.
void postPenSample(const PenSample& s, int32_t buttons) {
    CGEventType type = s.phase == 1   ? kCGEventLeftMouseDown
                       : s.phase == 2 ? kCGEventLeftMouseDragged
                       : s.phase == 3 ? kCGEventLeftMouseUp
                                      : kCGEventMouseMoved;
    if (s.phase != 0 && !penProximityActive) {
        postPenProximity(true, false, s.at);
        penProximityActive = 1;
    }
    CGEventRef e = CGEventCreateMouseEvent(nullptr, type, s.at, kCGMouseButtonLeft);
    if (e == nullptr) return;
    applyTabletPointFields(e, s.tabletX, s.tabletY, buttons, s.pressure, s.tiltX, s.tiltY,
                           s.rotation);
    if (s.phase == 1 || s.phase == 3) CGEventSetIntegerValueField(e, kCGMouseEventClickState, 1);
    postAndRelease(e);
    if (s.phase == 3) penContactActive = false;
    if (s.phase == 1) penContactActive = true;
}

// The pen lifted where the pointer is, with empty tablet data.
void postPenLift(CGPoint at) {
    CGEventRef e = CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseUp, at, kCGMouseButtonLeft);
    if (e == nullptr) return;
    applyTabletPointFields(e, 0, 0, 0, 0, 0, 0, 0);
    CGEventSetIntegerValueField(e, kCGMouseEventClickState, 1);
    postAndRelease(e);
}

// Ends what a stroke left behind where the pointer is: the tip lifts, then the pen leaves
// proximity.
void endPenStroke(CGPoint at) {
    if (penContactActive) {
        postPenLift(at);
        penContactActive = false;
    }
    if (penProximityActive) {
        postPenProximity(false, false, at);
        penProximityActive = 0;
    }
}

}  // namespace

#if MACINPUT_BUILD_ARM64

namespace {

// The barrel button holds a synthetic right button.
bool penRightButtonActive = false;

void postRightButton(CGEventType type, CGPoint at) {
    CGEventRef e = CGEventCreateMouseEvent(nullptr, type, at, kCGMouseButtonRight);
    if (e == nullptr) return;
    CGEventSetIntegerValueField(e, kCGMouseEventClickState, 1);
    postAndRelease(e);
}

}  // namespace

napi_value PenProximity(napi_env env, napi_callback_info info) {
    Args<5> a(env, info);
    if (a.count < 4) return undefinedValue(env);
    bool enter = a.boolean(2), eraser = a.boolean(3);
    int32_t pid = a.count >= 5 ? a.int32(4) : 0;
    CGPoint at = a.isNumber(0) && a.isNumber(1) ? CGPointMake(a.number(0), a.number(1))
                                                : currentPointerPosition();
    if (enter && pid >= 1) {
        if (!makeFrontmost(pid)) return booleanValue(env, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    postPenProximity(enter, eraser, at);
    penProximityActive = enter;
    if (!enter) penContactActive = false;
    return booleanValue(env, true);
}

napi_value PenPoint(napi_env env, napi_callback_info info) {
    Args<10> a(env, info);
    if (a.count < 10) return undefinedValue(env);
    PenSample s = readPenSample(a);
    bool barrel = s.buttons & 2;
    if (barrel && !penRightButtonActive) {
        if (penContactActive) {
            CGEventRef up =
                CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseUp, s.at, kCGMouseButtonLeft);
            if (up) {
                applyTabletPointFields(up, s.tabletX, s.tabletY, 0, 0, s.tiltX, s.tiltY,
                                       s.rotation);
                CGEventSetIntegerValueField(up, kCGMouseEventClickState, 1);
                postAndRelease(up);
            }
            penContactActive = false;
        }
        if (penProximityActive) {
            postPenProximity(false, false, s.at);
            penProximityActive = 0;
        }
        postRightButton(kCGEventRightMouseDown, s.at);
        penRightButtonActive = true;
    } else if (penRightButtonActive) {
        if (barrel) {
            postRightButton(kCGEventRightMouseDragged, s.at);
        } else {
            postRightButton(kCGEventRightMouseUp, s.at);
            penRightButtonActive = false;
            postPenProximity(true, false, s.at);
            penProximityActive = 1;
        }
    } else {
        postPenSample(s, s.buttons);
    }
    return undefinedValue(env);
}

napi_value PenReset(napi_env env, napi_callback_info) {
    if (!penContactActive && !penProximityActive && !penRightButtonActive)
        return undefinedValue(env);
    CGPoint at = currentPointerPosition();
    if (penRightButtonActive) {
        postRightButton(kCGEventRightMouseUp, at);
        penRightButtonActive = false;
    }
    endPenStroke(at);
    return undefinedValue(env);
}

#else  // the x86_64 build

napi_value PenProximity(napi_env env, napi_callback_info info) {
    Args<4> a(env, info);
    if (a.count < 4) return undefinedValue(env);
    bool enter = a.boolean(2), eraser = a.boolean(3);
    CGPoint at = a.isNumber(0) && a.isNumber(1) ? CGPointMake(a.number(0), a.number(1))
                                                : currentPointerPosition();
    postPenProximity(enter, eraser, at);
    penProximityActive = enter;
    if (!enter) penContactActive = false;
    return undefinedValue(env);
}

napi_value PenPoint(napi_env env, napi_callback_info info) {
    Args<10> a(env, info);
    if (a.count < 10) return undefinedValue(env);
    PenSample s = readPenSample(a);
    postPenSample(s, s.buttons);
    return undefinedValue(env);
}

napi_value PenReset(napi_env env, napi_callback_info) {
    if (!penContactActive && !penProximityActive) return undefinedValue(env);
    CGPoint at = currentPointerPosition();
    endPenStroke(at);
    return undefinedValue(env);
}

#endif

}  // namespace macinput
