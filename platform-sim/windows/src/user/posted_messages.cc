// PostMessageW to the machine's windows. Every posted message is journaled. Posting only queues:
// the thread of a simulated process's window gets to WM_CLOSE a moment later (the process's
// "closeDelayMs", on the machine clock), never on the poster's thread.
#include <windows.h>

#include <algorithm>

#include "../kernel/objects.h"
#include "../messages/queue_state.h"
#include "model/processes.h"
#include "machine_windows.h"

namespace {
const sim::FaultPointOf<BOOL> kPostMessageW{"PostMessageW", sim::FailsWith::LastError, FALSE};
}  // namespace

BOOL WINAPI PostMessageW(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kPostMessageW);
    if (!h) {
        // No window: a thread message to the calling thread, which has a queue by calling.
        sim::messages::ensureQueue();
        DWORD error =
            sim::messages::postToThreadQueue(GetCurrentThreadId(), message, wParam, lParam);
        if (error != ERROR_SUCCESS) SetLastError(error);
        return error == ERROR_SUCCESS;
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
        // The window is destroyed when its thread gets to the message; a process whose last
        // window goes then ends with exit code 0.
        int64_t at = std::min(w->closeAtNs, sim::clockNowNs() + process->closeDelayMs * 1000000);
        sim::model::closeAt(w->index, at);
        bool lastWindow = true;
        for (const auto& other : sim::user::windows()) {
            if (other.pid == w->pid && other.index != w->index && !other.closed &&
                other.closeAtNs > at)
                lastWindow = false;
        }
        if (lastWindow) sim::model::endProcessAt(*process, 0, at, "WM_CLOSE");
    }
    return TRUE;
}
