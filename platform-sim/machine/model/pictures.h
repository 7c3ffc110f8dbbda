// What monitors, windows and desktops show. A picture is drawn from the machine clock into a BGRA
// buffer of any size, so that screen capture and desktop duplication see deterministic content
// under a manual clock, and it tells when it changes, so that they produce frames only when the
// content does.
//
// A picture is the "picture" object of a monitor, window or desktop in the description:
//   { "kind": "animated" }  (the default) a gradient that drifts and a white block that moves,
//                           a new picture every refresh; along the bottom-left edge sixteen
//                           squares show the refresh number in binary (white is 1, lowest first)
//   { "kind": "solid", "color": "#RRGGBB" }      (or [r, g, b]) one colour
//   { "kind": "image", "path": "C:\\Users\\user\\desk.ppm" }
//                           a binary PPM (P6) file on the machine's drives (or an absolute host
//                           path), stretched to the buffer
//   { "kind": "static" }    the animated picture's first refresh, drawn once and never changing
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform_sim/machine.h"

namespace sim::model {

// Draws `picture` as it is at machine time `timeNs` (alpha 255). `refreshHz` is the refresh
// rate of the monitor it is on. False, with the buffer black and `error` set, when the picture
// cannot be drawn (an unknown kind, a bad colour, an unreadable image).
bool drawPicture(const Json& picture, int refreshHz, int64_t timeNs, uint8_t* bgra, uint32_t width,
                 uint32_t height, size_t pitch, std::string* error = nullptr);

// Names what the picture shows at `timeNs`: two times with the same number show the same
// picture. A changed description (or image file) gives another number.
uint64_t pictureContentId(const Json& picture, int refreshHz, int64_t timeNs);

// Whether the picture at `toNs` differs from the one at `fromNs`.
bool pictureChanged(const Json& picture, int refreshHz, int64_t fromNs, int64_t toNs);

// The first machine time after `timeNs` at which the picture changes by itself; INT64_MAX when
// it never does.
int64_t pictureNextChangeNs(const Json& picture, int refreshHz, int64_t timeNs);

}  // namespace sim::model
