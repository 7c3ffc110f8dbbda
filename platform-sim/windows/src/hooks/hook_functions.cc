// SetWindowsHookExW, UnhookWindowsHookEx and CallNextHookEx for the low-level mouse and keyboard
// hooks and for a thread's keyboard hooks. A low-level hook's installing thread gets a message
// queue, and its hook procedure is called on it while it retrieves messages (the chain sends the
// call there and waits for the answer). A thread's WH_KEYBOARD hook runs on the hooked thread
// when it takes a key message from its queue.
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "../desktops/desktops.h"
#include "../input/hooks.h"
#include "../kernel/objects.h"
#include "../messages/message_queue.h"
#include "platform_sim/machine.h"
#include "thread_hooks.h"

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
using NextHook = std::function<LRESULT(int code, WPARAM wParam, LPARAM lParam)>;
thread_local std::vector<const NextHook*> nextHooks;

LRESULT callProcedure(HOOKPROC procedure, const sim::input::LowLevelEvent& e,
                      const sim::input::CallNextHook& next) {
    // A low-level event goes on as it is: the chain's hooks all see the machine's record.
    NextHook rest = [&next](int code, WPARAM, LPARAM) { return code == HC_ACTION ? next() : 0; };
    nextHooks.push_back(&rest);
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

// Thread hooks: their own handle range, the most recent last in the table.
constexpr uintptr_t kThreadHookBase = 0x3000000;
struct ThreadHook {
    uint64_t id = 0;
    DWORD tid = 0;
    HOOKPROC procedure = nullptr;
    bool removed = false;  // guarded by threadHooksMutex()
};
std::mutex& threadHooksMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::vector<std::shared_ptr<ThreadHook>>& threadHooks() {
    static auto* t = new std::vector<std::shared_ptr<ThreadHook>>();
    return *t;
}

HHOOK installThreadHook(HOOKPROC procedure, DWORD tid) {
    static std::atomic<uint64_t> nextId{0};
    auto h = std::make_shared<ThreadHook>();
    h->id = ++nextId;
    h->tid = tid;
    h->procedure = procedure;
    std::lock_guard<std::mutex> lock(threadHooksMutex());
    threadHooks().push_back(h);
    return reinterpret_cast<HHOOK>(kThreadHookBase + h->id * 4);
}

bool removeThreadHook(HHOOK hook) {
    std::lock_guard<std::mutex> lock(threadHooksMutex());
    auto& all = threadHooks();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (reinterpret_cast<HHOOK>(kThreadHookBase + (*it)->id * 4) == hook) {
            (*it)->removed = true;
            all.erase(it);
            return true;
        }
    }
    return false;
}

// Calls the hooks from `index` on; a hook removed meanwhile (even by the hook before it) is
// skipped.
LRESULT callThreadHooks(const std::vector<std::shared_ptr<ThreadHook>>& chain, size_t index,
                        int code, WPARAM wParam, LPARAM lParam) {
    for (; index < chain.size(); index++) {
        {
            std::lock_guard<std::mutex> lock(threadHooksMutex());
            if (chain[index]->removed) continue;
        }
        NextHook rest = [&chain, index](int c, WPARAM w, LPARAM l) {
            return callThreadHooks(chain, index + 1, c, w, l);
        };
        nextHooks.push_back(&rest);
        LRESULT result = chain[index]->procedure(code, wParam, lParam);
        nextHooks.pop_back();
        return result;
    }
    return 0;
}

}  // namespace

bool sim::hooks::runKeyboardHooks(int code, WPARAM vk, LPARAM keyFlags) {
    std::vector<std::shared_ptr<ThreadHook>> chain;
    {
        DWORD tid = GetCurrentThreadId();
        std::lock_guard<std::mutex> lock(threadHooksMutex());
        const auto& all = threadHooks();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)->tid == tid) chain.push_back(*it);
        }
    }
    if (chain.empty()) return false;
    return callThreadHooks(chain, 0, code, vk, keyFlags) != 0;
}

HHOOK WINAPI SetWindowsHookExW(int kind, HOOKPROC procedure, HINSTANCE module, DWORD threadId) {
    SIM_FAULT(kSetWindowsHookExW);
    if (kind != WH_MOUSE_LL && kind != WH_KEYBOARD_LL && kind != WH_KEYBOARD) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!procedure) {
        SetLastError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    if (kind == WH_KEYBOARD) {
        // A hook of every thread lives in a library that the system loads into each process
        // of the desktop: not modelled.
        if (threadId == 0) {
            SetLastError(module ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_HOOK_NEEDS_HMOD);
            return nullptr;
        }
        // A thread of this process, which has a queue by now (the caller's gets one).
        if (threadId == GetCurrentThreadId()) sim::messages::ensureQueue();
        if (!sim::messages::hasQueue(threadId)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return installThreadHook(procedure, threadId);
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
    if (removeThreadHook(hook)) return TRUE;
    uint64_t id = fromHandle(hook);
    if (id == 0 || !sim::input::removeHook(id)) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The hook handle is ignored, as on Windows: the next hook is the one after the procedure that
// is running on this thread.
LRESULT WINAPI CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kCallNextHookEx);
    if (nextHooks.empty()) return 0;
    return (*nextHooks.back())(code, wParam, lParam);
}
