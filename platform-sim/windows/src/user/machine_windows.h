// The machine's top-level windows, as the description declares them and the live state changes
// them. Read by the window functions and by the families that show windows (screen capture).
//
// Description section "windows", topmost first:
//   [{ "class": "Notepad", "title": "Untitled - Notepad", "process": 5000300, "thread": 5000304,
//      "rect": [left, top, right, bottom], "frame": [left, top, right, bottom], "visible": true,
//      "minimised": false, "foreground": false, "picture": { ... } }]
// "process" names a process of the machine ("processes" section or a real one); a window whose
// process is not running is closed. "thread" defaults to the process's main thread. "picture"
// is what the window shows, for the families that draw it. "rect" is the window's rectangle with
// its invisible resize borders, "frame" what is drawn of it (the rectangle when absent). Live state
// may override a window's entry under /windows/<index> ({"closed": true}, "closeAt": ns, "rect",
// "minimised", "title", "picture") or add windows after the described ones. HWND values derive from
// the index.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform_sim/machine.h"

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
    Json picture;
};

// Every window, the closed ones included, topmost first.
std::vector<Window> windows();
// The window behind a handle while it is open.
std::optional<Window> openWindow(HWND handle);
void markClosed(int index);
// The window closes at machine time `atNs` (an earlier close stays).
void closeAt(int index, int64_t atNs);

}  // namespace sim::user
