// What pushFrame makes of its options, once JavaScript has given them: the picture's size,
// rotation, mirroring, format and plane layouts, and whether the frame can go. Plain rules of
// the feeder, with nothing of the system in them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame_conversion.h"

// What a frame's arguments come to: go on, drop it (counted) or refuse it (not counted).
enum class PushOutcome { Ready, Dropped, Refused };

// The options of one pushFrame as JavaScript gave them, read before anything else is done, so
// that no JavaScript (a getter, a Proxy trap) runs once the picture's bytes are taken.
struct FrameOptions {
    int32_t width = 0, height = 0, rotation = 0;  // rotation as given
    bool mirror = false;
    bool formatGiven = false;  // `format` was a string
    bool formatRead = true;    // and its text could be read
    std::string format;        // at most 7 characters of it
    bool layoutGiven = false;  // `layout` was an array with at least one element
    // Its elements 0 to 3 in order, as far as they could be fetched: offset and stride, -1 where
    // missing or not a number.
    std::vector<std::pair<int32_t, int32_t>> layouts;
};

// One frame, once its arguments have been read: the planes in `bytes`, the normalised rotation.
struct FrameRequest {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    int32_t width = 0, height = 0, rotation = 0;
    bool mirror = false;
    PlanarFormat format = PlanarFormat::I420;
    std::vector<PlaneLayout> layouts;
};

// The picture's bytes as the buffer argument gave them, or why there are none.
struct FrameBytes {
    PushOutcome outcome = PushOutcome::Refused;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
};

// Fills the request from the options: the format and the layouts decide whether the frame can
// go (an unknown format or a negative layout value: refused; a layout count that does not match
// the format: dropped).
PushOutcome ReadFrameOptions(const FrameOptions& options, FrameRequest& request);

// The rotation normalised to 0, 90, 180 or 270 (anything else: 0).
int32_t NormaliseRotation(int32_t rotation);
