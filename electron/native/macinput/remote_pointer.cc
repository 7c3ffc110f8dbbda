// The remote pointer (arm64 build): moves, button presses and releases, the wheel and the
// cursor warp, all at the last injected position. Their events come from the shared source and
// carry InjectedEventTag.
#include <cmath>
#include <cstdint>

#include "arguments.h"
#include "functions.h"
#include "posting.h"

namespace macinput {

namespace {

// Process-wide, changed only by the functions below. mouseButton is the only writer of
// heldButtons: a button it pressed stays held, turning every later move into a drag, until a
// matching release.
CGPoint lastInjectedPosition = {0, 0};
struct {
    bool left = false, right = false, other = false;
} heldButtons;

// A whole number of units: rounded half away from zero; a value that is not finite or lies
// outside the 32-bit range counts as 0, since converting it would be undefined.
int32_t roundedUnits(double d) {
    if (!std::isfinite(d)) return 0;
    double r = std::round(d);
    if (r < -2147483648.0 || r > 2147483647.0) return 0;
    return int32_t(r);
}

}  // namespace

napi_value MouseMoveAbs(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    if (a.count < 2) return undefinedValue(env);
    CGPoint at = CGPointMake(a.number(0), a.number(1));
    lastInjectedPosition = at;
    CGEventType type = kCGEventMouseMoved;
    CGMouseButton button = kCGMouseButtonLeft;
    if (heldButtons.left) {
        type = kCGEventLeftMouseDragged;
    } else if (heldButtons.right) {
        type = kCGEventRightMouseDragged;
        button = kCGMouseButtonRight;
    } else if (heldButtons.other) {
        type = kCGEventOtherMouseDragged;
        button = kCGMouseButtonCenter;
    }
    CGEventRef e = CGEventCreateMouseEvent(hidSource(), type, at, button);
    if (e == nullptr) return undefinedValue(env);
    CGEventSetIntegerValueField(e, kCGMouseEventButtonNumber, button);
    if (type != kCGEventMouseMoved) {
        CGEventSetIntegerValueField(e, kCGMouseEventClickState, 1);
        CGEventSetDoubleValueField(e, kCGMouseEventPressure, 1.0);
    }
    tagAndPost(e);
    return undefinedValue(env);
}

napi_value MouseButton(napi_env env, napi_callback_info info) {
    Args<4> a(env, info);
    if (a.count < 2) return undefinedValue(env);
    int32_t button = a.int32(0);
    if (button < 0 || button > 2) button = 0;
    bool down = a.flag(1);
    CGPoint at = lastInjectedPosition;
    if (a.count >= 4) {
        double x = a.number(2, NAN), y = a.number(3, NAN);
        if (!std::isnan(x) && !std::isnan(y)) at = CGPointMake(x, y);
    }
    lastInjectedPosition = at;
    static const CGEventType types[3][2] = {{kCGEventLeftMouseUp, kCGEventLeftMouseDown},
                                            {kCGEventRightMouseUp, kCGEventRightMouseDown},
                                            {kCGEventOtherMouseUp, kCGEventOtherMouseDown}};
    CGEventRef e =
        CGEventCreateMouseEvent(hidSource(), types[button][down], at, CGMouseButton(button));
    if (e == nullptr) return undefinedValue(env);
    CGEventSetIntegerValueField(e, kCGMouseEventButtonNumber, button);
    CGEventSetIntegerValueField(e, kCGMouseEventClickState, 1);
    if (down) CGEventSetDoubleValueField(e, kCGMouseEventPressure, 1.0);
    tagAndPost(e);
    (button == 0 ? heldButtons.left : button == 1 ? heldButtons.right : heldButtons.other) = down;
    return undefinedValue(env);
}

napi_value Wheel(napi_env env, napi_callback_info info) {
    Args<3> a(env, info);
    if (a.count < 2) return undefinedValue(env);
    CGScrollEventUnit units =
        a.count >= 3 && a.flag(2) ? kCGScrollEventUnitPixel : kCGScrollEventUnitLine;
    int32_t dy = roundedUnits(a.number(1));
    int32_t dx = roundedUnits(a.number(0));
    if (dx == 0 && dy == 0) return undefinedValue(env);
    CGEventRef e = CGEventCreateScrollWheelEvent2(hidSource(), units, 2, dy, dx, 0);
    if (e == nullptr) return undefinedValue(env);
    CGEventSetLocation(e, lastInjectedPosition);
    tagAndPost(e);
    return undefinedValue(env);
}

napi_value WarpCursor(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    if (a.count < 2) return undefinedValue(env);
    CGPoint at = CGPointMake(a.number(0), a.number(1));
    CGWarpMouseCursorPosition(at);
    CGAssociateMouseAndMouseCursorPosition(true);
    lastInjectedPosition = at;
    return undefinedValue(env);
}

}  // namespace macinput
