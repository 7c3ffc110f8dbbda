// The machine's pointer and keyboard as every process of the machine sees them: where the
// cursor is and which keys and buttons are down, kept in a page that all processes map. Also the
// screen layout that positions are measured against.
//
// Description section "input" (optional): { "cursor": [x, y] }, the cursor at boot. Without
// it the cursor starts at the centre of the primary monitor.
#pragma once

#include <windows.h>

#include <cstdint>

namespace sim::input {

// The screen as the system metrics report it, re-read when the display layout changes.
struct ScreenLayout {
    RECT virtualScreen{};  // bounding rectangle of all monitors
    RECT primary{};        // the primary monitor (the first one when none is marked)
    int monitorCount = 0;
};
const ScreenLayout& screenLayout();
// The same for a caller that has read the machine's hot stamp already.
const ScreenLayout& screenLayout(uint64_t hotStamp);

POINT cursorPosition();
// Moves the cursor to `to`, or onto the nearest monitor when `to` lies on none. Returns where
// the cursor is now. With no monitor at all the cursor stays where it is.
POINT moveCursor(POINT to);
// Where moveCursor(to) would put the cursor, without moving it.
POINT confineToScreen(POINT to);

bool keyDown(int vk);
void setKeyDown(int vk, bool down);

}  // namespace sim::input
