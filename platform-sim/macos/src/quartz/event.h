// The objects behind CGEventRef and CGEventSourceRef, shared by event creation, posting and
// the event taps (which hand events between processes in their serialised form).
#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "../corefoundation/cf_object.h"
#include "platform_sim/machine.h"

struct __CGEventSource : sim::cf::Object {
    explicit __CGEventSource(CGEventSourceStateID s)
        : Object(sim::cf::kEventSourceType), state(s) {}
    CGEventSourceStateID state;
    double suppressionInterval = 0.25;  // the documented default
};

struct __CGEvent : sim::cf::Object {
    __CGEvent() : Object(sim::cf::kEventType) {}
    CGEventType type = kCGEventNull;
    CGEventFlags flags = 0;
    CGEventTimestamp timestamp = 0;
    CGPoint location{};
    std::optional<CGEventSourceStateID> sourceState;  // none: created with no source
    // The local-events suppression interval of the source it was created from (seconds); 0
    // without a source. Not part of the serialised form: a posted copy is posted by its caller.
    double suppressionInterval = 0;
    std::map<CGEventField, int64_t> integers;
    std::map<CGEventField, double> doubles;
    std::vector<UniChar> unicode;
    // Bytes of a serialised form beyond the fields above (records appended to a serialised
    // event, such as gesture data), kept as they are.
    std::vector<uint8_t> extra;
};

namespace sim::quartz {

// The serialised form (CGEventCreateData) and back; null for bytes that are not an event.
std::vector<uint8_t> serialise(const __CGEvent& event);
__CGEvent* deserialise(const uint8_t* bytes, size_t size);

// The event as a journal record: type, location, flags, timestamp, fields, text.
Json describe(const __CGEvent& event);
// An event from such a record (local input given by tests), null for a bad record.
__CGEvent* fromDescription(const Json& record);

// Event types that move the pointer or change a button.
bool isMouseEvent(CGEventType type);

// The longest Unicode string a keyboard event keeps; what is set beyond it is dropped.
inline constexpr size_t kMaxUnicodeString = 20;

// Offers an event entering the system at `location` to the event taps in the way, then lets
// it reach the machine (cursor and buttons) unless a tap swallowed it; journals it as "events"
// with its origin ("post" or "local"). Local keyboard and mouse events that come within the
// suppression interval of a post from a source are held back before any tap sees them. Takes
// no reference; returns whether it was delivered.
bool dispatch(__CGEvent* event, CGEventTapLocation location, const char* origin);

}  // namespace sim::quartz
