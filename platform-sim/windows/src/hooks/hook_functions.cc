// SetWindowsHookExW, UnhookWindowsHookEx and CallNextHookEx for the low-level mouse and keyboard
// hooks. The installing thread gets a message queue, and its hook procedure is called on it
// while it retrieves messages (the chain sends the call there and waits for the answer).
#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

#include "../desktops/desktops.h"
#include "../input/hooks.h"
#include "../kernel/objects.h"
#include "../messages/message_queue.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HHOOK> kSetWindowsHookExW{"SetWindowsHookExW", sim::FailsWith::LastError,
                                                  nullptr};
const sim::FaultPointOf<BOOL> kUnhookWindowsHookEx{"UnhookWindowsHookEx", sim::FailsWith::LastError,
                                                   FALSE};
const sim::FaultPointOf<LRESULT> kCallNextHookEx{"CallNextHookEx", sim::FailsWith::Value, 0,
                                                 "returns 0: the event passes"};

// Handle values: the chain's id, offset so that no small integer is a hook.
constexpr uintptr_t kHookBase = 0x70000;
HHOOK toHandle(uint64_t id) {
    return reinterpret_cast<HHOOK>(kHookBase + id * 4);
}
uint64_t fromHandle(HHOOK h) {
    auto v = reinterpret_cast<uintptr_t>(h);
    return v > kHookBase && (v - kHookBase) % 4 == 0 ? (v - kHookBase) / 4 : 0;
}

// The rest of the chain for the hook procedures running on this thread, innermost last.
thread_local std::vector<const sim::input::CallNextHook*> nextHooks;

LRESULT callProcedure(HOOKPROC procedure, const sim::input::LowLevelEvent& e,
                      const sim::input::CallNextHook& next) {
    nextHooks.push_back(&next);
    LRESULT result;
    if (e.hook == WH_MOUSE_LL) {
        MSLLHOOKSTRUCT s{e.pt, e.mouseData, e.flags, e.time, e.extraInfo};
        result = procedure(HC_ACTION, WPARAM(e.message), reinterpret_cast<LPARAM>(&s));
    } else {
        KBDLLHOOKSTRUCT s{e.vkCode, e.scanCode, e.flags, e.time, e.extraInfo};
        result = procedure(HC_ACTION, WPARAM(e.message), reinterpret_cast<LPARAM>(&s));
    }
    nextHooks.pop_back();
    return result;
}

}  // namespace

HHOOK WINAPI SetWindowsHookExW(int kind, HOOKPROC procedure, HINSTANCE module, DWORD threadId) {
    SIM_FAULT(kSetWindowsHookExW);
    if (kind != WH_MOUSE_LL && kind != WH_KEYBOARD_LL) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!procedure) {
        SetLastError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    if (threadId != 0) {
        SetLastError(ERROR_GLOBAL_ONLY_HOOK);
        return nullptr;
    }
    // A hook for every thread of the desktop names the module that holds its procedure.
    if (!module) {
        SetLastError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    sim::messages::ensureQueue();
    // A thread with a hook on its desktop can no longer leave it.
    sim::desktops::noteThreadOwnsUserObjects(GetCurrentThreadId());
    uint64_t id = sim::input::installHook(
        kind,
        [procedure](const sim::input::LowLevelEvent& e, const sim::input::CallNextHook& next) {
            return callProcedure(procedure, e, next);
        },
        GetCurrentThreadId());
    return toHandle(id);
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hook) {
    SIM_FAULT(kUnhookWindowsHookEx);
    uint64_t id = fromHandle(hook);
    if (id == 0 || !sim::input::removeHook(id)) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The hook handle is ignored, as on Windows: the next hook is the one after the procedure that
// is running on this thread.
LRESULT WINAPI CallNextHookEx(HHOOK, int code, WPARAM, LPARAM) {
    SIM_FAULT(kCallNextHookEx);
    if (nextHooks.empty() || code != HC_ACTION) return 0;
    return (*nextHooks.back())();
}
