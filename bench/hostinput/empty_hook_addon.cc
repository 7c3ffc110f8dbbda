// The reference of the input tap benchmark: a low-level mouse hook that only passes every event
// on, on a thread of its own with a message loop, as the tap's hook thread has. The chain and
// the hand-over to the hook's thread cost the same as the tap's; what the tap does on top
// (packing the event, the modifier queries, the hand-over to JavaScript) is the difference.
//   startEmptyHook() -> boolean, stopEmptyHook()
#include <windows.h>

#include <node_api.h>

#include <atomic>

namespace {

std::atomic<DWORD> hookThreadId{0};
HANDLE hookThread = nullptr;

LRESULT CALLBACK EmptyHook(int code, WPARAM wParam, LPARAM lParam) {
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

DWORD WINAPI HookThread(LPVOID ready) {
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, EmptyHook, GetModuleHandleW(nullptr), 0);
    hookThreadId = GetCurrentThreadId();
    SetEvent(static_cast<HANDLE>(ready));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
    if (hook) UnhookWindowsHookEx(hook);
    return 0;
}

napi_value startEmptyHook(napi_env env, napi_callback_info) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    hookThread = CreateThread(nullptr, 0, HookThread, ready, 0, nullptr);
    bool ok = hookThread && WaitForSingleObject(ready, 5000) == WAIT_OBJECT_0;
    CloseHandle(ready);
    napi_value result = nullptr;
    napi_get_boolean(env, ok, &result);
    return result;
}

napi_value stopEmptyHook(napi_env, napi_callback_info) {
    if (hookThread) {
        PostThreadMessageW(hookThreadId, WM_QUIT, 0, 0);
        WaitForSingleObject(hookThread, 5000);
        CloseHandle(hookThread);
        hookThread = nullptr;
    }
    return nullptr;
}

}  // namespace

NAPI_MODULE_INIT() {
    const napi_property_descriptor functions[] = {
        {"startEmptyHook", nullptr, startEmptyHook, nullptr, nullptr, nullptr, napi_enumerable,
         nullptr},
        {"stopEmptyHook", nullptr, stopEmptyHook, nullptr, nullptr, nullptr, napi_enumerable,
         nullptr},
    };
    napi_define_properties(env, exports, 2, functions);
    return exports;
}
