// GetForegroundWindow, WindowFromPoint and GetAncestor over the machine's top-level windows. The
// foreground window is the topmost open window marked "foreground" in the caller's session.
#include <windows.h>

#include "../messages/message_queue.h"
#include "machine_windows.h"

namespace {
const sim::FaultPointOf<HWND> kGetForegroundWindow{"GetForegroundWindow", sim::FailsWith::Value,
                                                   nullptr, "returns NULL"};
const sim::FaultPointOf<HWND> kWindowFromPoint{"WindowFromPoint", sim::FailsWith::Value, nullptr,
                                               "returns NULL"};
const sim::FaultPointOf<HWND> kGetAncestor{"GetAncestor", sim::FailsWith::Value, nullptr,
                                           "returns NULL"};
}  // namespace

HWND WINAPI GetForegroundWindow(void) {
    SIM_FAULT(kGetForegroundWindow);
    uint32_t session = sim::currentProcess().sessionId;
    for (const auto& w : sim::user::windows()) {
        if (!w.closed && w.foreground && w.sessionId == session) return w.handle;
    }
    return nullptr;
}

// The topmost window of the caller's session under the point; minimised windows are parked off
// the screen and hold no point.
HWND WINAPI WindowFromPoint(POINT point) {
    SIM_FAULT(kWindowFromPoint);
    uint32_t session = sim::currentProcess().sessionId;
    for (const auto& w : sim::user::windows()) {
        if (w.closed || w.minimised || w.sessionId != session) continue;
        if (point.x >= w.rect.left && point.x < w.rect.right && point.y >= w.rect.top &&
            point.y < w.rect.bottom)
            return w.handle;
    }
    return nullptr;
}

// Every window of the machine is a top-level window without an owner: it is its own root.
HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
    SIM_FAULT(kGetAncestor);
    if (auto own = sim::messages::ownWindow(hwnd)) {
        // This process's windows: a child's root is the top-level window above it.
        if (flags != GA_ROOT && flags != GA_ROOTOWNER && flags != GA_PARENT) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (flags == GA_PARENT) {
            if (own->parent) return own->parent;
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return nullptr;
        }
        while (own->parent) {
            auto up = sim::messages::ownWindow(own->parent);
            if (!up) break;
            own = up;
        }
        return own->hwnd;
    }
    if (!sim::user::openWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    switch (flags) {
        case GA_ROOT:
        case GA_ROOTOWNER:
            return hwnd;
        case GA_PARENT:
            // The desktop window is not modelled.
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return nullptr;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}
