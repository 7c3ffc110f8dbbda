// What the macOS families read of the machine's shared model: the cursor and buttons, the
// top-level windows and the processes, the same state the Windows families read. Quartz works
// in points; the simulated displays have one pixel per point.
//
// The windows are the machine's (model/windows.h), with their macOS window layer ("layer",
// default 0: normal windows; menus and panels lie above with positive layers, desktop elements
// below with negative ones). A window's number (kCGWindowNumber) is its index in the machine's
// list + 1.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim::macos {

std::pair<int, int> cursorPosition();
// Moves the cursor to the nearest whole pixel on the screen; a position that is not finite
// leaves it where it is.
void moveCursor(double x, double y);
// Mouse button numbers as Quartz numbers them: 0 left, 1 right, 2 centre, 3 and 4 the extra
// buttons.
void setButton(int64_t number, bool down);
bool buttonDown(int64_t number);

struct Window {
    uint32_t number = 0;
    uint32_t pid = 0;
    double x = 0, y = 0, width = 0, height = 0;
    int32_t layer = 0;
    bool onScreen = false;  // open and not minimised
    std::string title;
};
// The open windows, front to back.
std::vector<Window> windows();

bool processRunning(uint32_t pid);

}  // namespace sim::macos
