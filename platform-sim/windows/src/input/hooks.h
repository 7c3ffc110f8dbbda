// The chain of low-level mouse and keyboard hooks. Every event on its way to the machine (input
// that SendInput injects, and the machine's own mouse and keyboard) is offered to the chain
// first; a hook that swallows it keeps it from the machine and from the hooks after it.
//
// The chain holds the hooks of every process of the machine installed on the input desktop,
// most recently installed first, as Windows calls them. Each hook gets the event and a way to
// call the rest of the chain (CallNextHookEx); what it returns is the chain's answer, and
// non-zero swallows the event. A hook installed by a thread (SetWindowsHookExW) runs on that
// thread, while the thread retrieves messages, and the event waits for it; one that does not
// answer within the machine's hook timeout is skipped and silently taken out of the chain, as
// Windows 7 and later do. A hook of another process is offered the event through that process
// (live area `hooks`) and runs there; it hears 0 from CallNextHookEx, and the rest of the chain
// runs once it has answered, unless it swallowed the event without passing it on.
//
// Description section "input": { "hookTimeoutMs": 1000 } (machine time; Windows allows at most
// 1000 ms, and so does the machine). Journal "hooks": one record per event that met a hook, in
// the process the event came from.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace sim::input {

// One event as a low-level hook sees it: the fields of MSLLHOOKSTRUCT or KBDLLHOOKSTRUCT.
struct LowLevelEvent {
    int hook = 0;         // WH_MOUSE_LL or WH_KEYBOARD_LL
    UINT message = 0;     // WM_MOUSEMOVE, WM_LBUTTONDOWN, ..., WM_KEYDOWN, WM_SYSKEYUP, ...
    POINT pt{};           // mouse: the cursor position the event leads to
    DWORD mouseData = 0;  // mouse: the wheel delta or the X button in the high word
    DWORD vkCode = 0;     // keyboard
    DWORD scanCode = 0;   // keyboard
    DWORD flags = 0;      // LLMHF_* or LLKHF_*
    DWORD time = 0;
    ULONG_PTR extraInfo = 0;
};

using CallNextHook = std::function<LRESULT()>;
using LowLevelHook = std::function<LRESULT(const LowLevelEvent& event, const CallNextHook& next)>;

// Installs a hook for WH_MOUSE_LL or WH_KEYBOARD_LL events on the calling thread's desktop;
// returns its id (never 0). With a thread id the hook runs on that thread's message retrieval;
// without one, on the thread that offers the event (in another process, its listener's).
uint64_t installHook(int kind, LowLevelHook hook, DWORD threadId = 0);
// False for an id that is not installed; a hook taken out for its time-out still counts.
bool removeHook(uint64_t id);

// Runs the chain for one event; true when a hook swallowed it.
bool offerToHooks(const LowLevelEvent& event);

// One event from the machine's own mouse or keyboard, described as an input record: it passes
// the low-level hooks without the injected flag and then changes the machine as SendInput's
// records do. Journal "local-input".
void deliverLocal(const INPUT& in);

}  // namespace sim::input
