// PostMessageW to the machine's windows. Every posted message is journaled; the processes that
// own simulated windows act on WM_CLOSE at once.
#include <windows.h>

#include "../kernel/objects.h"
#include "../messages/message_queue.h"
#include "model/processes.h"
#include "machine_windows.h"

namespace {
const sim::FaultPointOf<BOOL> kPostMessageW{"PostMessageW", sim::FailsWith::LastError, FALSE};
}  // namespace

BOOL WINAPI PostMessageW(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kPostMessageW);
    if (!h) {
        // Thread message queues are not modelled.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    // A window of this process: its thread's queue.
    if (sim::messages::postToWindow(h, message, wParam, lParam)) return TRUE;
    auto w = sim::user::openWindow(h);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto process = w->pid ? sim::model::findRunning(w->pid) : std::nullopt;
    // User interface privilege isolation: no messages to a more trusted process's windows.
    if (process && sim::model::integrityRank(process->integrity) >
                       sim::model::integrityRank(sim::currentProcess().integrity)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    sim::journal("messages", {{"hwnd", reinterpret_cast<uintptr_t>(h)},
                              {"message", message},
                              {"wParam", uint64_t(wParam)},
                              {"lParam", int64_t(lParam)},
                              {"class", sim::toUtf8(w->className)},
                              {"process", w->pid}});
    if (message == WM_CLOSE && process && process->simulated && !process->ignoresClose) {
        // The window is destroyed; a process whose last window goes ends with exit code 0.
        sim::user::markClosed(w->index);
        bool lastWindow = true;
        for (const auto& other : sim::user::windows()) {
            if (other.pid == w->pid && !other.closed) lastWindow = false;
        }
        if (lastWindow) sim::model::endProcess(*process, 0, "WM_CLOSE");
    }
    return TRUE;
}
