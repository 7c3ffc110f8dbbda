// The stuck-button watchdog: it releases the mouse buttons that mouseButton pressed when the
// shell's heartbeat (aliveTick) has been silent for 600 ms or more, once it has been heard at all.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace hostinput {

// Held-button bits of the buttons that mouseButton pressed and has not released.
inline constexpr uint32_t kHeldLeft = 0x1;
inline constexpr uint32_t kHeldRight = 0x2;
inline constexpr uint32_t kHeldMiddle = 0x4;

// A change to the held-button mask, made by the queue in the same step as queueing the batch that
// carries the press or release, so that the watchdog's release can never be ordered before a
// press it clears.
struct HeldButtonChange {
    uint32_t bit = 0;  // 0: no change
    bool pressed = false;
};

// For the queue, with its lock held: the mask changes, and the release of every held button is
// taken (the mask emptied and the button-up records written, at most three) or put back.
void ApplyHeldButtonChange(HeldButtonChange change);
size_t TakeHeldButtonReleases(INPUT (&releases)[3], uint32_t* taken);
void RestoreHeldButtons(uint32_t taken);

// Starts the watchdog thread unless it runs already.
void EnsureWatchdogRunning();

// The performance counter in whole milliseconds.
int64_t MonotonicMs();

}  // namespace hostinput
