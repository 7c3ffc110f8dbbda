// Event taps across the machine's processes. A tap is registered in the machine root
// (state/mac-taps/) with its location, placement, options and mask, and receives events on a
// socket of its own that its run-loop source reads. An event entering the system is offered to
// every enabled tap in its way, one after the other, each answering with the event to pass on
// (possibly changed) or none to swallow it. A tap that does not answer within the machine's tap
// time-out (machine time) is disabled and told so with kCGEventTapDisabledByTimeout.
//
// Description section "eventTaps" (optional): { "timeoutMs": 1000 }.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

struct __CGEvent;

namespace sim::eventtap {

// Offers `event` (changed in place by the taps that change it) to the taps at `location` and
// after it; false when a tap swallowed it.
bool offer(__CGEvent& event, CGEventTapLocation location);

// Sends every tap of the machine the notice of `type` (kCGEventTapDisabledByUserInput or
// ...ByTimeout) and disables it, as the system does.
void noticeAll(CGEventType type);

}  // namespace sim::eventtap
