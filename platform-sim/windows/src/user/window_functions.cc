// EnumWindows, GetClassNameW, GetWindowThreadProcessId, IsWindow, GetWindowRect, IsWindowVisible
// and IsIconic over the machine's top-level windows; all but EnumWindows also know the windows
// that this process's threads made.
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "../kernel/objects.h"
#include "../messages/message_queue.h"
#include "machine_windows.h"

namespace {
const sim::FaultPointOf<BOOL> kEnumWindows{"EnumWindows", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<int> kGetClassNameW{"GetClassNameW", sim::FailsWith::LastError, 0};
const sim::FaultPointOf<DWORD> kGetWindowThreadProcessId{"GetWindowThreadProcessId",
                                                         sim::FailsWith::LastError, 0};
const sim::FaultPointOf<BOOL> kIsWindow{"IsWindow", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kGetWindowRect{"GetWindowRect", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kIsWindowVisible{"IsWindowVisible", sim::FailsWith::Value, FALSE,
                                               "returns FALSE"};
const sim::FaultPointOf<BOOL> kIsIconic{"IsIconic", sim::FailsWith::Value, FALSE, "returns FALSE"};
}  // namespace

namespace {

std::optional<sim::user::Window> windowOrError(HWND h) {
    auto w = sim::user::openWindow(h);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

}  // namespace

// The windows of the caller's desktop: those of its session.
BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
    SIM_FAULT(kEnumWindows);
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint32_t session = sim::currentProcess().sessionId;
    std::vector<HWND> handles;  // taken first: callbacks may close windows
    for (const auto& w : sim::user::windows()) {
        if (!w.closed && w.sessionId == session) handles.push_back(w.handle);
    }
    for (HWND h : handles) {
        if (!callback(h, lParam)) return FALSE;
    }
    return TRUE;
}

int WINAPI GetClassNameW(HWND h, LPWSTR name, int size) {
    SIM_FAULT(kGetClassNameW);
    auto w = windowOrError(h);
    if (!w) return 0;
    if (!name || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A class name longer than the buffer is cut to fit.
    size_t n = std::min(w->className.size(), size_t(size - 1));
    std::wmemcpy(name, w->className.c_str(), n);
    name[n] = L'\0';
    return int(n);
}

DWORD WINAPI GetWindowThreadProcessId(HWND h, LPDWORD pid) {
    SIM_FAULT(kGetWindowThreadProcessId);
    if (auto own = sim::messages::ownWindow(h)) {
        if (pid) *pid = GetCurrentProcessId();
        return own->tid;
    }
    auto w = windowOrError(h);
    if (!w) return 0;
    if (pid) *pid = w->pid;
    return w->tid;
}

BOOL WINAPI IsWindow(HWND h) {
    SIM_FAULT(kIsWindow);
    return sim::messages::ownWindow(h) || sim::user::openWindow(h) ? TRUE : FALSE;
}

BOOL WINAPI GetWindowRect(HWND h, LPRECT rect) {
    SIM_FAULT(kGetWindowRect);
    if (auto own = sim::messages::ownWindow(h); own && rect) {
        *rect = own->rect;
        return TRUE;
    }
    auto w = windowOrError(h);
    if (!w) return FALSE;
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A minimised window is parked off screen as a 160 x 28 icon.
    *rect = w->minimised ? RECT{-32000, -32000, -31840, -31972} : w->rect;
    return TRUE;
}

// Neither sets a last error. The process's own windows are visible when made with WS_VISIBLE
// (showing and minimising them is not modelled).
BOOL WINAPI IsWindowVisible(HWND h) {
    SIM_FAULT(kIsWindowVisible);
    if (auto own = sim::messages::ownWindow(h)) return (own->style & WS_VISIBLE) ? TRUE : FALSE;
    auto w = sim::user::openWindow(h);
    return w && w->visible ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND h) {
    SIM_FAULT(kIsIconic);
    auto w = sim::user::openWindow(h);
    return w && w->minimised ? TRUE : FALSE;
}
