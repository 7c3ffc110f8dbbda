// The module frame of hostinput.node: its version export and the registration of its
// functions, in the order the shell knows them.
#include <node_api.h>

#include "arguments.h"
#include "functions.h"
#include "secure_pipe.h"

namespace {

napi_value falseResult(napi_env env) {
    return hostinput::booleanResult(env, false);
}

napi_value trueResult(napi_env env) {
    return hostinput::booleanResult(env, true);
}

napi_value unavailableResult(napi_env env) {
    return hostinput::stringResult(env, L"unavailable");
}

napi_value zeroResult(napi_env env) {
    napi_value result = nullptr;
    napi_create_uint32(env, 0, &result);
    return result;
}

napi_value emptyArray(napi_env env) {
    napi_value result = nullptr;
    napi_create_array(env, &result);
    return result;
}

// No C++ exception may reach the runtime: should one escape a function (memory exhausted), the
// function gives the result it gives for a wrong call.
template <napi_callback function, napi_value (*failure)(napi_env) = falseResult>
napi_value guarded(napi_env env, napi_callback_info info) noexcept {
    try {
        return function(env, info);
    } catch (...) {
        return failure(env);
    }
}

struct FunctionEntry {
    const char* name;
    napi_callback callback;
};

// In registration order; each family's functions stand in their places of the full table.
constexpr FunctionEntry kFunctions[] = {
    {"clipboardChangeCount", guarded<hostinput::clipboardChangeCount, hostinput::nullResult>},
    {"readClipboardFiles", guarded<hostinput::readClipboardFiles, emptyArray>},
    {"writeClipboardFiles", guarded<hostinput::writeClipboardFiles>},
    {"clearClipboardFiles", guarded<hostinput::clearClipboardFiles>},
    {"secureDesktopPipeOpen", guarded<hostinput::secureDesktopPipeOpen>},
    {"secureDesktopPipeWrite", guarded<hostinput::secureDesktopPipeWrite>},
    {"secureDesktopPipeClose", guarded<hostinput::secureDesktopPipeClose, trueResult>},
    {"penInject", guarded<hostinput::penInject>},
    {"penReset", guarded<hostinput::penReset, trueResult>},
    {"isSupported", guarded<hostinput::isSupported>},
    {"enableRemoteWindowDrag", guarded<hostinput::enableRemoteWindowDrag>},
    {"getWindowBounds", guarded<hostinput::getWindowBounds, hostinput::nullResult>},
    {"moveBy", guarded<hostinput::moveBy>},
    {"clickCurrent", guarded<hostinput::clickCurrent>},
    {"moveTo", guarded<hostinput::moveTo>},
    {"mouseDown", guarded<hostinput::mouseDown>},
    {"mouseUp", guarded<hostinput::mouseUp>},
    {"scrollCurrent", guarded<hostinput::scrollCurrent>},
    {"pinchStart", guarded<hostinput::pinchStart>},
    {"pinch", guarded<hostinput::pinch>},
    {"pinchEnd", guarded<hostinput::pinchEnd>},
    {"pinchBackend", guarded<hostinput::pinchBackend, unavailableResult>},
    {"pinchLastError", guarded<hostinput::pinchLastError, zeroResult>},
    {"keyDown", guarded<hostinput::keyDown>},
    {"keyUp", guarded<hostinput::keyUp>},
    {"typeText", guarded<hostinput::typeText>},
    {"mediaKey", guarded<hostinput::mediaKey, hostinput::undefinedResult>},
    {"toggleOutputMute", guarded<hostinput::toggleOutputMute>},
    {"isOutputMuted", guarded<hostinput::isOutputMuted>},
    {"toggleMicMute", guarded<hostinput::toggleMicMute>},
    {"isMicMuted", guarded<hostinput::isMicMuted>},
    {"foregroundApp", guarded<hostinput::foregroundApp, hostinput::nullResult>},
    {"foregroundElevated", guarded<hostinput::foregroundElevated>},
    {"mouseMoveAbs", guarded<hostinput::mouseMoveAbs>},
    {"wakeDisplay", guarded<hostinput::wakeDisplay>},
    {"mouseButton", guarded<hostinput::mouseButton>},
    {"wheel", guarded<hostinput::wheel>},
    {"warpCursor", guarded<hostinput::warpCursor>},
    {"setCursorVisible", guarded<hostinput::setCursorVisible>},
    {"cursorShape", guarded<hostinput::cursorShape, hostinput::nullResult>},
    {"restoreSystemCursors", guarded<hostinput::restoreSystemCursors>},
    {"aliveTick", guarded<hostinput::aliveTick>},
    {"startInputTap", guarded<hostinput::startInputTap>},
    {"stopInputTap", guarded<hostinput::stopInputTap, hostinput::nullResult>},
    {"setInputSuppressed", guarded<hostinput::setInputSuppressed, hostinput::nullResult>},
    {"setKeyboardSuppressed", guarded<hostinput::setKeyboardSuppressed, hostinput::nullResult>},
    {"configureDisplayLayout", guarded<hostinput::configureDisplayLayout>},
    {"setRemoteVirtualDisplayOnly", guarded<hostinput::setRemoteVirtualDisplayOnly>},
    {"setRemoteVirtualPrimary", guarded<hostinput::setRemoteVirtualPrimary>},
    {"listDisplayPaths", guarded<hostinput::listDisplayPaths, emptyArray>},
    {"getRemoteVirtualDisplayOnlyError", guarded<hostinput::getRemoteVirtualDisplayOnlyError>},
    {"displayDeviceAt", guarded<hostinput::displayDeviceAt, hostinput::nullResult>},
    {"displayModes", guarded<hostinput::displayModes, emptyArray>},
    {"setDisplayMode", guarded<hostinput::setDisplayMode, hostinput::nullResult>},
    {"restoreDisplayMode", guarded<hostinput::restoreDisplayMode, hostinput::nullResult>},
};

}  // namespace

// Exports node_api_module_get_api_version_v1 (8) and napi_register_module_v1. Statuses are not
// checked: a failure here leaves the function out, and there is no one to tell.
NAPI_MODULE_INIT() {
    // Each environment's own end closes the pipe it opened (and only that one).
    napi_add_env_cleanup_hook(env, hostinput::PipeEnvCleanup, env);
    for (const auto& f : kFunctions) {
        napi_value function = nullptr;
        napi_create_function(env, f.name, NAPI_AUTO_LENGTH, f.callback, nullptr, &function);
        napi_set_named_property(env, exports, f.name, function);
    }
    return exports;
}
