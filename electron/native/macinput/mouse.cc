// Left-button and scroll functions. Their events carry no InjectedEventTag, so the event tap
// treats them like local input.
#include <cstdint>

#include "arguments.h"
#include "functions.h"
#include "posting.h"

namespace macinput {

napi_value Click(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    CGPoint at = CGPointMake(a.number(0), a.number(1));
    postPlainMouse(kCGEventLeftMouseDown, at);
    postPlainMouse(kCGEventLeftMouseUp, at);
    return undefinedValue(env);
}

napi_value Scroll(napi_env env, napi_callback_info info) {
    Args<3> a(env, info);
    CGPoint at = CGPointMake(a.number(0), a.number(1));
    CGEventRef e =
        CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitPixel, 1, a.int32(2), 0, 0);
    if (e) CGEventSetLocation(e, at);
    postAndRelease(e);
    return undefinedValue(env);
}

#if MACINPUT_BUILD_ARM64

namespace {

// The opposite direction of a wheel amount; the most negative amount has no opposite in 32
// bits and saturates.
int32_t negated(int32_t v) {
    return v == INT32_MIN ? INT32_MAX : -v;
}

template <CGEventType Type>
napi_value LeftAt(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    postLeftMouseEventWithClickState(Type, 1, pointArgs(a));
    return undefinedValue(env);
}

template <CGEventType Type>
napi_value LeftCurrent(napi_env env, napi_callback_info) {
    postLeftMouseEventWithClickState(Type, 1, currentPointerPosition());
    return undefinedValue(env);
}

void postTwoWheelPixelScroll(CGEventSourceRef source, CGPoint at, int32_t dx, int32_t dy) {
    CGEventRef e =
        CGEventCreateScrollWheelEvent2(source, kCGScrollEventUnitPixel, 2, dy, negated(dx), 0);
    if (e) CGEventSetLocation(e, at);
    postAndRelease(e);
}

}  // namespace

napi_value ClickCurrent(napi_env env, napi_callback_info) {
    CGPoint at = currentPointerPosition();
    postPlainMouse(kCGEventLeftMouseDown, at);
    postPlainMouse(kCGEventLeftMouseUp, at);
    return undefinedValue(env);
}

napi_value DoubleClickSecond(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    CGPoint at = pointArgs(a);
    postLeftMouseEventWithClickState(kCGEventLeftMouseDown, 2, at);
    postLeftMouseEventWithClickState(kCGEventLeftMouseUp, 2, at);
    return undefinedValue(env);
}

napi_value DoubleClickSecondCurrent(napi_env env, napi_callback_info) {
    CGPoint at = currentPointerPosition();
    postLeftMouseEventWithClickState(kCGEventLeftMouseDown, 2, at);
    postLeftMouseEventWithClickState(kCGEventLeftMouseUp, 2, at);
    return undefinedValue(env);
}

napi_value MoveBy(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    CGPoint at = currentPointerPosition();
    postPlainMouse(kCGEventMouseMoved, CGPointMake(at.x + a.number(0), at.y + a.number(1)));
    return undefinedValue(env);
}

napi_value MouseDown(napi_env env, napi_callback_info info) {
    return LeftAt<kCGEventLeftMouseDown>(env, info);
}
napi_value MouseDownCurrent(napi_env env, napi_callback_info info) {
    return LeftCurrent<kCGEventLeftMouseDown>(env, info);
}
napi_value MoveTo(napi_env env, napi_callback_info info) {
    return LeftAt<kCGEventMouseMoved>(env, info);
}
napi_value MouseDrag(napi_env env, napi_callback_info info) {
    return LeftAt<kCGEventLeftMouseDragged>(env, info);
}
napi_value MouseUp(napi_env env, napi_callback_info info) {
    return LeftAt<kCGEventLeftMouseUp>(env, info);
}
napi_value MouseUpCurrent(napi_env env, napi_callback_info info) {
    return LeftCurrent<kCGEventLeftMouseUp>(env, info);
}

napi_value MouseDragBy(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    CGPoint by = pointArgs(a);
    CGPoint at = currentPointerPosition();
    postLeftMouseEventWithClickState(kCGEventLeftMouseDragged, 1,
                                     CGPointMake(at.x + by.x, at.y + by.y));
    return undefinedValue(env);
}

napi_value ScrollCurrent(napi_env env, napi_callback_info info) {
    Args<2> a(env, info);
    postTwoWheelPixelScroll(nullptr, currentPointerPosition(), a.int32(0), a.int32(1));
    return undefinedValue(env);
}

napi_value ScrollAt(napi_env env, napi_callback_info info) {
    Args<4> a(env, info);
    bool all = a.count >= 4;
    CGPoint at = all ? CGPointMake(a.number(0), a.number(1)) : CGPointMake(0, 0);
    postTwoWheelPixelScroll(hidSource(), at, all ? a.int32(2) : 0, all ? a.int32(3) : 0);
    return undefinedValue(env);
}

#endif

}  // namespace macinput
