// The machine's monitors, as the description and the live state give them. Read by every family
// that needs the display layout: the virtual screen metrics, MonitorFromPoint, DXGI outputs,
// screen capture, and the macOS displays.
//
// Description section "monitors" (the default machine has one 1920 x 1200 monitor at 0,0):
//   [{ "name": "\\\\.\\DISPLAY1", "rect": [left, top, right, bottom], "primary": true,
//      "adapter": 0, "picture": { ... } }]
// Optional keys: "work" (the work area, the whole rectangle when absent), "refreshHz" (60),
// "rotation" (degrees clockwise: 0, 90, 180 or 270).
// Live state area `monitors` (an array by monitor index) may override a monitor's entry (for
// example {"removed": true}) or add monitors after the described ones; display configuration
// writes it. A live entry that does not read as a monitor leaves the described one as it is.
// A monitor that is connected but not part of the desktop (the display configuration turned it
// off) has "active": false: only the display configuration sees it.
#pragma once

#include <string>
#include <vector>

#include "model/geometry.h"
#include "platform_sim/machine.h"

namespace sim::model {

struct Monitor {
    int index = 0;     // position in the machine's list; HMONITOR and display ids derive from it
    std::string name;  // the device name, "\\.\DISPLAY1"
    Rect rect;
    Rect work;  // the work area: the rectangle less the task bar
    bool primary = false;
    int refreshHz = 60;
    int rotation = 0;  // degrees clockwise
    int adapter = 0;   // index into the description's "adapters"
    Json picture;      // what the monitor shows; model/pictures draws it
    bool active = true;  // part of the desktop; false: connected, but turned off
};

// The monitors of the desktop now, in order.
std::vector<Monitor> monitors();
// Every connected monitor, the inactive ones too (what the display configuration works on).
std::vector<Monitor> connectedMonitors();
// The monitor with this index, if it exists now.
std::optional<Monitor> monitor(int index);

// The bounding rectangle of all monitors (the virtual screen); empty when there are none.
Rect virtualScreen();

}  // namespace sim::model
