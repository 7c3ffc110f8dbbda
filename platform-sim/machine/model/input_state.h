// The machine's pointer and keyboard as every process of the machine sees them: where the
// cursor is and which keys and buttons are down, kept in a page that all processes map. Also the
// screen layout that positions are measured against.
//
// Keys and buttons are numbered as Windows virtual keys (VK_LBUTTON 1, ...); the macOS families
// map their button and key numbers onto them.
//
// Description section "input" (optional): { "cursor": [x, y], "mouse": {...} }. "cursor" is
// the cursor at boot (without it, the centre of the primary monitor); "mouse" the pointer
// settings that relative moves follow ("speed" 1 to 20, "threshold1", "threshold2",
// "acceleration" 0 to 2; Windows' defaults 10, 6, 10 and 1 when absent).
#pragma once

#include <cstdint>

#include "model/geometry.h"

namespace sim::model {

// The mouse buttons' virtual-key numbers.
enum ButtonKey : int {
    kLeftButton = 1,
    kRightButton = 2,
    kMiddleButton = 4,
    kXButton1 = 5,
    kXButton2 = 6
};

// The screen as the system metrics report it, re-read when the display layout changes.
struct ScreenLayout {
    Rect virtualScreen;  // bounding rectangle of all monitors
    Rect primary;        // the primary monitor (the first one when none is marked)
    int monitorCount = 0;
};
const ScreenLayout& screenLayout();
// The same for a caller that has read the machine's hot stamp already.
const ScreenLayout& screenLayout(uint64_t hotStamp);

// How the user set the pointer up: the speed slider and the two thresholds with the
// acceleration level that the mouse settings keep.
struct PointerSettings {
    int speed = 10;
    int threshold1 = 6;
    int threshold2 = 10;
    int acceleration = 1;
};
const PointerSettings& pointerSettings();
// How far the pointer goes for a relative motion of (dx, dy): doubled when the motion along
// either axis is beyond the first threshold and the acceleration is not 0, doubled once more
// beyond the second threshold at acceleration 2, then scaled by the speed (10 leaves it).
Point relativeMove(int32_t dx, int32_t dy);

Point cursorPosition();
// Moves the cursor to `to`, or onto the nearest monitor when `to` lies on none. Returns where
// the cursor is now. With no monitor at all the cursor stays where it is.
Point moveCursor(Point to);
// Where moveCursor(to) would put the cursor, without moving it.
Point confineToScreen(Point to);

bool keyDown(int vk);
void setKeyDown(int vk, bool down);

}  // namespace sim::model
