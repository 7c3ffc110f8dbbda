// The machine's top-level windows, as the description declares them and the live state changes
// them. Read by the window functions of both platforms and by the families that show windows
// (screen capture).
//
// Description section "windows", topmost first:
//   [{ "class": "Notepad", "title": "Untitled - Notepad", "process": 5000300, "thread": 5000304,
//      "rect": [left, top, right, bottom], "frame": [left, top, right, bottom], "visible": true,
//      "minimised": false, "foreground": false, "closed": false, "closeAt": ns, "layer": 0,
//      "dpiAwareness": "unaware", "picture": { ... } }]
// "process" names a process of the machine ("processes" section or a real one); a window whose
// process is not running is closed. "thread" defaults to the process's main thread. "rect" is the
// window's rectangle with its invisible resize borders, "frame" what is drawn of it (the rectangle
// when absent). "closeAt" is the machine time at which the window's thread gets to a posted
// WM_CLOSE (it is closed from then on). "layer" is the macOS window layer (0: normal windows;
// menus and panels lie above with positive layers, desktop elements below with negative ones).
// "dpiAwareness" is the awareness the window was made with: "unaware" (the default, that of a
// process that sets none), "system", "perMonitor", "perMonitorV2" or "unawareGdiScaled".
// "picture" is what the window shows, for the families that draw it. The default machine has
// explorer's taskbar and desktop.
//
// Live state area `windows` (an array by index) overrides a window's fields ({"closed": true},
// "closeAt", "rect", "minimised", "title", "picture", ...) or adds windows after the described
// ones; a live field that does not read as the description's would leaves the described value.
// HWND values and macOS window numbers derive from the index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "platform_sim/machine.h"

namespace sim::model {

enum class DpiAwareness { unaware, system, perMonitor, perMonitorV2, unawareGdiScaled };

struct Window {
    int index = 0;
    std::string className;  // UTF-8, as are the titles
    std::string title;
    uint32_t pid = 0;
    uint32_t tid = 0;
    uint32_t sessionId = 0;  // the session of the window's desktop: its process's
    Rect rect;
    Rect frame;  // the extended frame bounds: the rectangle without its invisible borders
    bool visible = true;
    bool minimised = false;
    bool foreground = false;        // the user works in it
    bool closed = false;            // closed, or its process has ended
    int64_t closeAtNs = INT64_MAX;  // when its thread gets to a posted WM_CLOSE
    int32_t layer = 0;
    DpiAwareness dpiAwareness = DpiAwareness::unaware;
    Json picture = Json::object();
};

// Every window, the closed ones included, topmost first.
std::vector<Window> windows();
// The window with this index while it is open.
std::optional<Window> openWindow(int index);
// The window closes at machine time `atNs` (an earlier close stays).
void closeAt(int index, int64_t atNs);

}  // namespace sim::model
