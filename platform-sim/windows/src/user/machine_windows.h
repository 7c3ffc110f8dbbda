// The machine's top-level windows (model/windows.h) as Win32 sees them: HWND values derived from
// the index, wide class names and titles, RECTs and DPI awareness constants.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "model/windows.h"

namespace sim::user {

struct Window {
    int index = 0;
    HWND handle = nullptr;
    std::wstring className;
    std::wstring title;
    uint32_t pid = 0;
    uint32_t tid = 0;
    uint32_t sessionId = 0;  // the session of the window's desktop: its process's
    RECT rect{};
    RECT frame{};  // the extended frame bounds: the rectangle without its invisible borders
    bool visible = true;
    bool minimised = false;
    bool closed = false;            // closed, or its process has ended
    int64_t closeAtNs = INT64_MAX;  // when its thread gets to a posted WM_CLOSE
    bool foreground = false;        // the user works in it (GetForegroundWindow)
    intptr_t dpiAwareness = -1;     // the DPI_AWARENESS_CONTEXT constant's value (-1 to -5)
    Json picture;
};

// Every window, the closed ones included, topmost first.
std::vector<Window> windows();
// The window behind a handle while it is open.
std::optional<Window> openWindow(HWND handle);

}  // namespace sim::user
