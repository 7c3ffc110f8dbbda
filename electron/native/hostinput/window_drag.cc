// enableRemoteWindowDrag: a remote person drags one of the shell's own windows by its caption.
// Injected input does not get the system's own caption dragging reliably (the move loop follows
// the local pointer), so the window is subclassed: an injected caption press is held back and
// tracked, and once the injected pointer has moved past the drag threshold with the button still
// down, the window is handed to user32's move loop. Local input keeps its normal behaviour.
#include <windows.h>

#include <commctrl.h>
#include <node_api.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "arguments.h"
#include "functions.h"
#include "injected_event_tag.h"

namespace hostinput {
namespace {

constexpr UINT_PTR kSubclassId = 0x5C3E7;
constexpr UINT kStartMessage = WM_APP + 0x199;
constexpr DWORD kMoveLoopFlags = 9;

// One per subclassed window, freed when the window is destroyed.
struct RemoteDragState {
    bool armed;       // an injected caption press is being tracked
    bool movePosted;  // past the threshold: the start message is on its way
    int32_t startX;   // screen position of the press
    int32_t startY;
    HHOOK keyboardHook;  // the thread's Escape hook while tracking
};

using EnterMoveSizeLoopFn = BOOL(WINAPI*)(HWND, POINT, DWORD);

// user32's EnterMoveSizeLoop, looked up once from the library every process has loaded.
EnterMoveSizeLoopFn GetEnterMoveSizeLoop() {
    static const EnterMoveSizeLoopFn found = [] {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        FARPROC p = user32 ? GetProcAddress(user32, "EnterMoveSizeLoop") : nullptr;
        return reinterpret_cast<EnterMoveSizeLoopFn>(reinterpret_cast<void (*)()>(p));
    }();
    return found;
}

using GetWindowSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR*);

// comctl32's GetWindowSubclass, looked up once by its ordinal, 411. Version 5.82 of comctl32 (the
// one a process gets whose manifest does not ask for Common Controls 6: node.exe, a shell build
// without the dependency) exports it by that ordinal only, version 6 by the same ordinal and a
// name: a load-time import by name keeps the whole addon from loading in such a process. Looked
// up at run time, it is bound the same way whatever the toolchain's import library (mingw-w64's,
// or the SDK's comctl32.lib for an MSVC build) would have made of it. The module is the comctl32
// that the load-time imports of the other three subclass functions (named in both versions) keep
// loaded; enableRemoteWindowDrag checks that the two agree on the window's subclasses.
GetWindowSubclassFn GetGetWindowSubclass() {
    static const GetWindowSubclassFn found = [] {
        HMODULE comctl32 = GetModuleHandleW(L"comctl32.dll");
        FARPROC p = comctl32 ? GetProcAddress(comctl32, MAKEINTRESOURCEA(411)) : nullptr;
        return reinterpret_cast<GetWindowSubclassFn>(reinterpret_cast<void (*)()>(p));
    }();
    return found;
}

bool leftButtonDown() {
    return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
}

bool dpiMatchesThread(HWND window) {
    return AreDpiAwarenessContextsEqual(GetWindowDpiAwarenessContext(window),
                                        GetThreadDpiAwarenessContext()) != FALSE;
}

LPARAM pointParam(LONG x, LONG y) {
    return LPARAM(uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
}

LRESULT CALLBACK RemoteDragSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR refData);

// Ends tracking or handing over. The hook handle is cleared before it is unhooked and the
// capture released last, because releasing sends WM_CAPTURECHANGED back here.
void cancel(HWND window, RemoteDragState* state) {
    bool wasActive = state->armed || state->movePosted;
    state->armed = false;
    state->movePosted = false;
    if (HHOOK hook = state->keyboardHook) {
        state->keyboardHook = nullptr;
        UnhookWindowsHookEx(hook);
    }
    if (wasActive && GetCapture() == window) ReleaseCapture();
}

// The window's state when it carries this subclass, else null.
RemoteDragState* stateOf(HWND window) {
    DWORD_PTR ref = 0;
    GetWindowSubclassFn getWindowSubclass = GetGetWindowSubclass();
    if (!window || !getWindowSubclass ||
        !getWindowSubclass(window, RemoteDragSubclassProc, kSubclassId, &ref))
        return nullptr;
    return reinterpret_cast<RemoteDragState*>(ref);
}

// Escape while tracking cancels the drag; the key itself always goes on.
LRESULT CALLBACK DragEscapeHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == VK_ESCAPE && (uint64_t(lParam) & 0x80000000u) == 0) {
        HWND captured = GetCapture();
        RemoteDragState* state = stateOf(captured);
        if (state && (state->armed || state->movePosted))
            SendMessageW(captured, WM_CANCELMODE, 0, 0);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The start message: hands the window to the system's move loop, or failing that to the default
// caption handling at the press point.
LRESULT startMove(HWND window, RemoteDragState* state) {
    bool go = state->movePosted && leftButtonDown();
    POINT start{state->startX, state->startY};
    cancel(window, state);  // the state may be gone from here on
    POINT cursor{};
    if (!go || !IsWindow(window) || !leftButtonDown() || !GetCursorPos(&cursor)) return 0;
    POINT client = cursor;
    if (!ScreenToClient(window, &client)) return 0;
    PostMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, pointParam(client.x, client.y));
    EnterMoveSizeLoopFn enter = GetEnterMoveSizeLoop();
    if (enter && dpiMatchesThread(window) && enter(window, start, kMoveLoopFlags)) return 0;
    if (!IsWindow(window)) return 0;
    if (GetCapture() == window) ReleaseCapture();
    if (IsWindow(window) && leftButtonDown())
        return DefSubclassProc(window, WM_NCLBUTTONDOWN, HTCAPTION, pointParam(start.x, start.y));
    return 0;
}

bool cancels(UINT message, WPARAM wParam, bool injected) {
    switch (message) {
        case WM_LBUTTONUP:
        case WM_NCLBUTTONUP:
        case WM_NCLBUTTONDBLCLK:
        case WM_CANCELMODE:
        case WM_CAPTURECHANGED:
            return true;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            return wParam == VK_ESCAPE;
        case WM_NCLBUTTONDOWN:
        case WM_LBUTTONDOWN:
            return !injected;
        default:
            return false;
    }
}

LRESULT CALLBACK RemoteDragSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR, DWORD_PTR refData) {
    auto* state = reinterpret_cast<RemoteDragState*>(refData);
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, RemoteDragSubclassProc, kSubclassId);
        if (state->keyboardHook) UnhookWindowsHookEx(state->keyboardHook);
        std::free(state);
        return DefSubclassProc(window, message, wParam, lParam);
    }
    bool injected = ULONG_PTR(GetMessageExtraInfo()) == InjectedEventTag;
    if (message == kStartMessage) return startMove(window, state);
    if (cancels(message, wParam, injected)) {
        cancel(window, state);
        if (!IsWindow(window)) return 0;
    }
    if (injected && message == WM_NCLBUTTONDOWN && wParam == HTCAPTION) {
        state->movePosted = false;
        state->startX = int16_t(LOWORD(lParam));
        state->startY = int16_t(HIWORD(lParam));
        if (!state->keyboardHook) {
            state->keyboardHook =
                SetWindowsHookExW(WH_KEYBOARD, DragEscapeHookProc, nullptr, GetCurrentThreadId());
        }
        if (state->keyboardHook) {
            state->armed = true;
            SetCapture(window);
            // Taking the capture told its last holder, which may have done anything meanwhile.
            if (stateOf(window) != state) return 0;
            if (GetCapture() == window && state->armed) return 0;  // swallowed: tracking
            cancel(window, state);
            if (!IsWindow(window)) return 0;
        }
    } else if (injected && state->armed && (message == WM_NCMOUSEMOVE || message == WM_MOUSEMOVE)) {
        POINT cursor{};
        if (!leftButtonDown()) {
            cancel(window, state);
            if (!IsWindow(window)) return 0;
        } else if (GetCursorPos(&cursor) &&
                   (std::llabs(int64_t(cursor.x) - state->startX) >= GetSystemMetrics(SM_CXDRAG) ||
                    std::llabs(int64_t(cursor.y) - state->startY) >= GetSystemMetrics(SM_CYDRAG))) {
            if (PostMessageW(window, kStartMessage, 0, 0)) {
                state->movePosted = true;
                state->armed = false;
            } else {
                state->movePosted = false;
                cancel(window, state);
            }
            return 0;  // swallowed either way
        }
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

napi_value enableRemoteWindowDrag(napi_env env, napi_callback_info info) {
    Arguments args = readArguments(env, info, 1);
    if (args.count != 1) return booleanResult(env, false);
    bool isBuffer = false;
    void* data = nullptr;
    size_t length = 0;
    if (napi_is_buffer(env, args.values[0], &isBuffer) != napi_ok || !isBuffer ||
        napi_get_buffer_info(env, args.values[0], &data, &length) != napi_ok || length != 8)
        return booleanResult(env, false);
    uint64_t handle = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int i = 7; i >= 0; i--) handle = (handle << 8) | bytes[i];
    HWND window = reinterpret_cast<HWND>(uintptr_t(handle));
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(window, &pid);
    if (tid == 0 || pid != GetCurrentProcessId() || tid != GetCurrentThreadId())
        return booleanResult(env, false);
    if (GetAncestor(window, GA_ROOT) != window) return booleanResult(env, false);
    if (!GetEnterMoveSizeLoop() || !GetGetWindowSubclass()) return booleanResult(env, false);
    if (!dpiMatchesThread(window)) return booleanResult(env, false);
    if (stateOf(window)) return booleanResult(env, true);
    auto* state = static_cast<RemoteDragState*>(std::calloc(1, sizeof(RemoteDragState)));
    if (!state) return booleanResult(env, false);
    if (!SetWindowSubclass(window, RemoteDragSubclassProc, kSubclassId, DWORD_PTR(state))) {
        std::free(state);
        return booleanResult(env, false);
    }
    // The subclass procedure finds its state through the looked-up GetWindowSubclass, which in
    // a comctl32 other than the one that installed the subclass would not see it: then the
    // subclass is taken off again (if that fails, it keeps its state until the window goes).
    if (stateOf(window) != state) {
        if (RemoveWindowSubclass(window, RemoteDragSubclassProc, kSubclassId)) std::free(state);
        return booleanResult(env, false);
    }
    return booleanResult(env, true);
}

}  // namespace hostinput
