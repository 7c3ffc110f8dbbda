// The JavaScript functions of the addon, each registered under its own name.
#pragma once

#include <node_api.h>

namespace hostinput {

// File lists on the clipboard.
napi_value clipboardChangeCount(napi_env env, napi_callback_info info);
napi_value readClipboardFiles(napi_env env, napi_callback_info info);
napi_value writeClipboardFiles(napi_env env, napi_callback_info info);
napi_value clearClipboardFiles(napi_env env, napi_callback_info info);

// The secure-desktop pipe client.
napi_value secureDesktopPipeOpen(napi_env env, napi_callback_info info);
napi_value secureDesktopPipeWrite(napi_env env, napi_callback_info info);
napi_value secureDesktopPipeClose(napi_env env, napi_callback_info info);

// Synthetic pen and pinch.
napi_value penInject(napi_env env, napi_callback_info info);
napi_value penReset(napi_env env, napi_callback_info info);
napi_value isSupported(napi_env env, napi_callback_info info);
napi_value pinchStart(napi_env env, napi_callback_info info);
napi_value pinch(napi_env env, napi_callback_info info);
napi_value pinchEnd(napi_env env, napi_callback_info info);
napi_value pinchBackend(napi_env env, napi_callback_info info);
napi_value pinchLastError(napi_env env, napi_callback_info info);

// Windows of the desktop, and dragging the process's own by injected caption presses.
napi_value enableRemoteWindowDrag(napi_env env, napi_callback_info info);
napi_value getWindowBounds(napi_env env, napi_callback_info info);

// Mouse and keyboard.
napi_value moveBy(napi_env env, napi_callback_info info);
napi_value clickCurrent(napi_env env, napi_callback_info info);
napi_value moveTo(napi_env env, napi_callback_info info);
napi_value mouseDown(napi_env env, napi_callback_info info);
napi_value mouseUp(napi_env env, napi_callback_info info);
napi_value scrollCurrent(napi_env env, napi_callback_info info);
napi_value keyDown(napi_env env, napi_callback_info info);
napi_value keyUp(napi_env env, napi_callback_info info);
napi_value typeText(napi_env env, napi_callback_info info);
napi_value mediaKey(napi_env env, napi_callback_info info);
napi_value mouseMoveAbs(napi_env env, napi_callback_info info);
napi_value wakeDisplay(napi_env env, napi_callback_info info);
napi_value mouseButton(napi_env env, napi_callback_info info);
napi_value wheel(napi_env env, napi_callback_info info);
napi_value warpCursor(napi_env env, napi_callback_info info);

// Audio mute and the foreground process.
napi_value toggleOutputMute(napi_env env, napi_callback_info info);
napi_value isOutputMuted(napi_env env, napi_callback_info info);
napi_value toggleMicMute(napi_env env, napi_callback_info info);
napi_value isMicMuted(napi_env env, napi_callback_info info);
napi_value foregroundApp(napi_env env, napi_callback_info info);
napi_value foregroundElevated(napi_env env, napi_callback_info info);
// System cursors.
napi_value setCursorVisible(napi_env env, napi_callback_info info);
napi_value cursorShape(napi_env env, napi_callback_info info);
napi_value restoreSystemCursors(napi_env env, napi_callback_info info);

// Stuck-button watchdog.
napi_value aliveTick(napi_env env, napi_callback_info info);

// Input tap.
napi_value startInputTap(napi_env env, napi_callback_info info);
napi_value stopInputTap(napi_env env, napi_callback_info info);
napi_value setInputSuppressed(napi_env env, napi_callback_info info);
napi_value setKeyboardSuppressed(napi_env env, napi_callback_info info);

// Display configuration around the remote virtual display.
napi_value configureDisplayLayout(napi_env env, napi_callback_info info);
napi_value setRemoteVirtualDisplayOnly(napi_env env, napi_callback_info info);
napi_value setRemoteVirtualPrimary(napi_env env, napi_callback_info info);
napi_value listDisplayPaths(napi_env env, napi_callback_info info);
napi_value getRemoteVirtualDisplayOnlyError(napi_env env, napi_callback_info info);
napi_value displayDeviceAt(napi_env env, napi_callback_info info);

// Display modes.
napi_value displayModes(napi_env env, napi_callback_info info);
napi_value setDisplayMode(napi_env env, napi_callback_info info);
napi_value restoreDisplayMode(napi_env env, napi_callback_info info);

}  // namespace hostinput
