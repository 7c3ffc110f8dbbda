// Posting Quartz events, shared by every family of the addon: events are posted at the HID tap
// unless a caller names another and released at once. The arm64 build also keeps the shared HID
// event source and marks the events of its main paths with InjectedEventTag.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <cstdint>

#include "functions.h"

namespace macinput {

// Posts and releases `event`; nothing for a null event (one that could not be created).
void postAndRelease(CGEventRef event, CGEventTapLocation tap = kCGHIDEventTap);

// Where the pointer is: the location of a new event with no source; (0, 0) without one.
CGPoint currentPointerPosition();

// A left-button mouse event of `type` with no source and no field set.
void postPlainMouse(CGEventType type, CGPoint at);

#if MACINPUT_BUILD_ARM64
// The shared source, made on first use; null (events without a source) until it can be made.
CGEventSourceRef hidSource();

// Marks the event as the addon's own (the event tap lets it through unreported), posts and
// releases it.
void tagAndPost(CGEventRef e);

// A left-button event from the shared source with the given click state (untagged).
void postLeftMouseEventWithClickState(CGEventType type, int64_t clickState, CGPoint at);
#endif

}  // namespace macinput
