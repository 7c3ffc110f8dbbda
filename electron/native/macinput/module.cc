// The module frame of macinput.node: its exports and the registration of the build's function
// table, in the order the shell knows it. Every registered function runs on the JavaScript
// thread.
#include <node_api.h>

#include "functions.h"

namespace {

using namespace macinput;

struct Entry {
    const char* name;
    napi_callback callback;
};

#if MACINPUT_BUILD_ARM64
const Entry functionTable[] = {
    {"click", Click},
    {"clickCurrent", ClickCurrent},
    {"doubleClickSecond", DoubleClickSecond},
    {"doubleClickSecondCurrent", DoubleClickSecondCurrent},
    {"moveBy", MoveBy},
    {"mouseDown", MouseDown},
    {"mouseDownCurrent", MouseDownCurrent},
    {"moveTo", MoveTo},
    {"mouseDrag", MouseDrag},
    {"mouseDragBy", MouseDragBy},
    {"mouseUp", MouseUp},
    {"mouseUpCurrent", MouseUpCurrent},
    {"scroll", Scroll},
    {"scrollCurrent", ScrollCurrent},
    {"scrollAt", ScrollAt},
    {"pinch", Pinch},
    {"pinchStart", PinchStart},
    {"pinchAt", PinchAt},
    {"pinchStartAt", PinchStartAt},
    {"focusWindowAt", FocusWindowAt},
    {"pinchEnd", PinchEnd},
    {"penProximity", PenProximity},
    {"penPoint", PenPoint},
    {"penReset", PenReset},
    {"getWindowBounds", GetWindowBounds},
    {"keyDown", KeyDown},
    {"keyUp", KeyUp},
    {"typeText", TypeText},
    {"mouseMoveAbs", MouseMoveAbs},
    {"mouseButton", MouseButton},
    {"wheel", Wheel},
    {"warpCursor", WarpCursor},
    {"startInputTap", StartInputTap},
    {"stopInputTap", StopInputTap},
    {"setInputSuppressed", SetInputSuppressed},
};
#else  // the x86_64 build
const Entry functionTable[] = {
    {"click", Click},
    {"scroll", Scroll},
    {"pinch", Pinch},
    {"pinchEnd", PinchEnd},
    {"penProximity", PenProximity},
    {"penPoint", PenPoint},
    {"penReset", PenReset},
};
#endif

}  // namespace

// Exports node_api_module_get_api_version_v1 (8) and napi_register_module_v1, which registers
// the build's table in order. Statuses are not checked: there is no one to tell.
NAPI_MODULE_INIT() {
    for (const Entry& entry : functionTable) {
        napi_value function = nullptr;
        napi_create_function(env, entry.name, NAPI_AUTO_LENGTH, entry.callback, nullptr, &function);
        napi_set_named_property(env, exports, entry.name, function);
    }
    return exports;
}
