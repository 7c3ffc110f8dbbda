// The magnify gesture event that Quartz has no public constructor for: built by editing the
// serialised form of a plain event. Exported from the arm64 build of macinput.node.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <array>
#include <cstdint>

// Gesture phases as the gesture data carries them.
enum : int32_t { kGesturePhaseBegin = 1, kGesturePhaseChange = 2, kGesturePhaseEnd = 4 };

// The gesture records that replace the closing 24 bytes of a serialised event: a gesture
// header, two sub-blocks and eight field items, all stamped with the event's time.
using GestureTail = std::array<uint8_t, 260>;
GestureTail makeGestureTail(uint64_t timestamp, int32_t phase, float magnification);

// A new magnify gesture event at (x, y), or null. The caller posts and releases it.
extern "C" __attribute__((visibility("default"))) CGEventRef OVCreateMagnifyGestureEvent(
    int32_t phase, double x, double y, float magnification);
