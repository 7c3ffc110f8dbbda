// The display configuration: which connected displays are part of the desktop, where, and in
// which mode, and the configuration database that a later "use the database" re-applies. It
// works on the one monitor list (a change moves what GetMonitorInfo, DXGI, capture and the
// screen metrics see); the Windows display-configuration and display-settings functions are its
// entry points.
//
// Keys of a monitor in the description's "monitors" section that only the display
// configuration reads (all optional):
//   "friendlyName": "DELL U2720Q"        the monitor's name (the default names the machine)
//   "devicePath": "\\\\?\\DISPLAY#..."   its device interface path (a default from its target)
//   "outputTechnology": "hdmi"           hd15, dvi, hdmi, lvds, displayport, displayportEmbedded,
//                                        miracast, indirectWired, indirectVirtual, internal,
//                                        other, or the number
//   "targetId", "sourceId": numbers      ids on its adapter (defaults: 0x1100 + index; the
//                                        count of earlier monitors of the adapter)
//   "bitsPerPixel": 32                   of its current mode
//   "modes": [{"width", "height", "refreshHz", "bitsPerPixel"}]  what it can show, unrotated
//                                        (default: its own size and the common smaller ones)
//   "active": false                      connected but not part of the desktop at boot
// Live state: the monitors area (/monitors/<index>: "active", "rect", "work", "primary",
// "refreshHz", "rotation"); the database in the displayDatabase area
// ({"layouts": [{"displays": [device paths], "layout": [...]}]}).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/geometry.h"

namespace sim::model {

struct DisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshHz = 0;
    uint32_t bitsPerPixel = 0;
};

// One connected display.
struct DisplayTarget {
    int monitor = 0;  // its index in the monitor list
    int adapter = 0;  // index into the description's "adapters"
    uint32_t sourceId = 0;
    uint32_t targetId = 0;
    std::wstring gdiName;  // its source's device name, \\.\DISPLAYn
    std::wstring friendlyName;
    std::wstring devicePath;
    int32_t outputTechnology = 0;  // a DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY value
    uint16_t edidManufactureId = 0;
    uint16_t edidProductCodeId = 0;
    std::vector<DisplayMode> modes;
    DisplayMode bootMode;  // its mode when the machine started: the stored mode until changed
    // Now:
    bool active = false;
    Rect rect;  // on the desktop (rotated), meaningful while active
    uint32_t refreshHz = 60;
    uint32_t bitsPerPixel = 32;
    int rotation = 0;  // degrees clockwise
};

// Every connected display, in monitor order.
std::vector<DisplayTarget> displayTargets();
std::optional<DisplayTarget> displayTarget(int monitor);

// One display of the desktop in a layout; the displays a layout leaves out are turned off.
struct DisplaySetting {
    int monitor = 0;
    Rect rect;
    uint32_t refreshHz = 60;
    int rotation = 0;
};
using DisplayLayout = std::vector<DisplaySetting>;

DisplayLayout currentLayout();
// [{"monitor", "rect": [l, t, r, b], "refreshHz", "rotation"}], as journals and the database
// hold it.
nlohmann::json layoutJson(const DisplayLayout& layout);

enum class LayoutProblem {
    none,
    noDisplay,       // nothing left on the desktop
    unknownMonitor,  // not connected
    sameMonitorTwice,
    overlap,          // two displays share pixels
    noPrimary,        // no display at (0, 0)
    unsupportedMode,  // a size or rate the display cannot show
    badRotation,
};
LayoutProblem checkLayout(const DisplayLayout& layout);

// Makes `layout` the desktop (it must pass checkLayout): its displays active at their places,
// the one at (0, 0) primary, every other connected display off.
void applyLayout(const DisplayLayout& layout);

// The database: what a later re-apply from it gives. It holds one layout for each set of
// connected displays (by their device paths), the one saved last while that set was connected;
// for a set with nothing saved, the layout the machine booted with, of the displays connected.
void saveLayout(const DisplayLayout& layout);
DisplayLayout savedLayout();

// The stored mode of a display (its registry mode): what a display-settings change without a
// mode returns it to. Until a change is stored it is the mode the display booted with. Held in
// the displayDatabase area ({"storedModes": {"<monitor>": {...}}}).
struct StoredMode {
    uint32_t width = 0, height = 0;  // on the desktop (rotated)
    uint32_t refreshHz = 60;
    int rotation = 0;
};
StoredMode storedMode(const DisplayTarget& target);
void storeMode(int monitor, const StoredMode& mode);

// `layout` with the display `monitor` given `rect` (and rate and rotation); when `moveOthers`,
// the displays right of it or below it move along by the change of its right or bottom edge,
// as the system keeps a row of displays touching when one of them changes size.
DisplayLayout withDisplayChanged(const DisplayLayout& layout, const DisplaySetting& changed,
                                 bool moveOthers);

// Whether `target` can show a `width` x `height` desktop at `refreshHz` (0: any rate) with its
// rotation (90 and 270 swap the mode's sides).
bool supportsSize(const DisplayTarget& target, uint32_t width, uint32_t height, uint32_t refreshHz,
                  int rotation);

}  // namespace sim::model
