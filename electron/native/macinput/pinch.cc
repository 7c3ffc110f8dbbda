// The magnify gesture, one at a time per process. The arm64 build posts gesture events that it
// builds itself (gesture_event.cc) at the session tap, every event of a gesture located where it
// began; the x86_64 build posts plain magnify events at each call's point. Neither carries
// InjectedEventTag.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "arguments.h"
#include "functions.h"
#include "posting.h"

#if MACINPUT_BUILD_ARM64
#include "gesture_event.h"
#endif

namespace macinput {

namespace {

// A gesture has begun and not yet ended.
bool pinchActive = false;

}  // namespace

#if MACINPUT_BUILD_ARM64

namespace {

CGPoint gesturePoint = {0, 0};

void postGesture(int32_t phase, CGPoint at, float magnification) {
    postAndRelease(OVCreateMagnifyGestureEvent(phase, at.x, at.y, magnification),
                   kCGSessionEventTap);
}

void beginMagnifyGestureAt(CGPoint at) {
    if (pinchActive) postGesture(kGesturePhaseEnd, gesturePoint, 0.0f);
    gesturePoint = at;
    postGesture(kGesturePhaseBegin, at, 0.0f);
    pinchActive = true;
}

// A magnification step: the delta in five-hundredths, carried in single precision.
float magnificationOf(double delta) {
    double m = delta / 500.0;
    if (std::isfinite(m)) m = std::clamp(m, double(-3.4e38f), double(3.4e38f));
    return float(m);
}

}  // namespace

napi_value Pinch(napi_env env, napi_callback_info info) {
    Args<3> a(env, info);
    if (!pinchActive) beginMagnifyGestureAt(currentPointerPosition());
    postGesture(kGesturePhaseChange, gesturePoint, magnificationOf(a.number(2)));
    return undefinedValue(env);
}

napi_value PinchStart(napi_env env, napi_callback_info) {
    beginMagnifyGestureAt(currentPointerPosition());
    return undefinedValue(env);
}

napi_value PinchAt(napi_env env, napi_callback_info info) {
    Args<3> a(env, info);
    bool all = a.count >= 3;
    CGPoint at = all ? CGPointMake(a.number(0), a.number(1)) : CGPointMake(0, 0);
    double delta = all ? a.number(2) : 0;
    if (!pinchActive) beginMagnifyGestureAt(at);
    postGesture(kGesturePhaseChange, gesturePoint, magnificationOf(delta));
    return undefinedValue(env);
}

napi_value PinchStartAt(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    beginMagnifyGestureAt(pointArgs(a));
    return undefinedValue(env);
}

napi_value PinchEnd(napi_env env, napi_callback_info) {
    if (pinchActive) postGesture(kGesturePhaseEnd, gesturePoint, 0.0f);
    pinchActive = false;
    return undefinedValue(env);
}

#else  // the x86_64 build

namespace {

// Magnify events of the older form: phases 1 (begin), 4 (change) and 8 (end) in field 132.
void postMagnify(CGPoint at, double magnification, int64_t phase) {
    CGEventRef e = CGEventCreate(nullptr);
    if (e == nullptr) return;
    CGEventSetType(e, 30);
    CGEventSetLocation(e, at);
    CGEventSetDoubleValueField(e, 113, magnification);
    CGEventSetIntegerValueField(e, 132, phase);
    postAndRelease(e);
}

}  // namespace

napi_value Pinch(napi_env env, napi_callback_info info) {
    Args<3> a(env, info);
    CGPoint at = CGPointMake(a.number(0), a.number(1));
    if (!pinchActive) {
        postMagnify(at, 0.0, 1);
        pinchActive = true;
    }
    postMagnify(at, a.number(2) / 500.0, 4);
    return undefinedValue(env);
}

napi_value PinchEnd(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    if (pinchActive) postMagnify(CGPointMake(a.number(0), a.number(1)), 0.0, 8);
    pinchActive = false;
    return undefinedValue(env);
}

#endif

}  // namespace macinput
