// Quartz events: creation from an event source or none, fields, flags, text, and the
// serialised form that CGEventCreateData writes and CGEventCreateFromData reads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "event.h"
#include "../machine_model.h"

using sim::cf::as;

namespace {

// Every serialised event starts with these four bytes; deserialise rejects anything else.
constexpr char kMagic[4] = {'C', 'G', 'E', 'V'};
// The closing record is this 8-byte marker, the body length and a zero word: 24 bytes in all.
constexpr char kTrailer[8] = {'C', 'G', 'E', 'V', 'E', 'N', 'D', '\0'};
constexpr size_t kTrailerSize = 24;

// The const_cast lets the setters below write through a CGEventRef.
__CGEvent* eventOf(CGEventRef e, const char* function) {
    return const_cast<__CGEvent*>(static_cast<const __CGEvent*>(sim::cf::object(e, function)));
}

// A new event as the window server makes one: the time of creation, the pointer's location,
// the source's state, not coalesced.
__CGEvent* newEvent(CGEventSourceRef source, CGEventType type) {
    auto* e = new __CGEvent;
    e->type = type;
    e->timestamp = uint64_t(sim::clockNowNs());
    auto cursor = sim::macos::cursorPosition();
    e->location = {double(cursor.first), double(cursor.second)};
    e->flags = kCGEventFlagMaskNonCoalesced;
    if (auto* s = as<__CGEventSource>(source, sim::cf::kEventSourceType)) {
        e->sourceState = s->state;
        e->suppressionInterval = s->suppressionInterval;
        // The state is also stored as the kCGEventSourceStateID field, so
        // CGEventGetIntegerValueField can read it back.
        e->integers[kCGEventSourceStateID] = s->state;
    }
    return e;
}

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

template <typename T>
bool take(const uint8_t*& p, const uint8_t* end, T& value) {
    // Fails without moving p when fewer than sizeof(T) bytes remain, so every truncated input ends
    // in a null result.
    if (size_t(end - p) < sizeof(T)) return false;
    std::memcpy(&value, p, sizeof(T));
    p += sizeof(T);
    return true;
}

}  // namespace

namespace sim::quartz {

// Covers the left, right, move and drag types and the three other-button types; scroll wheel
// events are not included.
bool isMouseEvent(CGEventType t) {
    return (t >= kCGEventLeftMouseDown && t <= kCGEventRightMouseDragged) ||
           (t >= kCGEventOtherMouseDown && t <= kCGEventOtherMouseDragged);
}

// The layout is magic, type, flags, timestamp, x, y and source state, then counted lists of
// integer fields, double fields and UTF-16 units, then extra, then the closing record. An event
// with no fields, text or extra takes 56 body bytes plus 24, 80 in all.
std::vector<uint8_t> serialise(const __CGEvent& e) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    put<uint32_t>(out, e.type);
    put<uint64_t>(out, e.flags);
    put<uint64_t>(out, e.timestamp);
    put<double>(out, e.location.x);
    put<double>(out, e.location.y);
    // INT32_MIN stands for no source.
    put<int32_t>(out, e.sourceState ? *e.sourceState : INT32_MIN);
    put<uint32_t>(out, uint32_t(e.integers.size()));
    for (auto& [f, v] : e.integers) {
        put<uint32_t>(out, f);
        put<int64_t>(out, v);
    }
    put<uint32_t>(out, uint32_t(e.doubles.size()));
    for (auto& [f, v] : e.doubles) {
        put<uint32_t>(out, f);
        put<double>(out, v);
    }
    put<uint32_t>(out, uint32_t(e.unicode.size()));
    for (UniChar c : e.unicode) put<uint16_t>(out, c);
    out.insert(out.end(), e.extra.begin(), e.extra.end());
    // The closing record: its marker and the length of everything before it.
    size_t body = out.size();
    out.insert(out.end(), kTrailer, kTrailer + 8);
    put<uint64_t>(out, body);
    put<uint64_t>(out, 0);
    return out;
}

__CGEvent* deserialise(const uint8_t* bytes, size_t size) {
    const uint8_t* p = bytes;
    const uint8_t* end = bytes + size;
    // 28 bytes is the least that can hold the magic and a closing record.
    if (size < 4 + kTrailerSize || std::memcmp(p, kMagic, 4) != 0) return nullptr;
    p += 4;
    // Held by unique_ptr so every early return frees the partial event.
    auto e = std::make_unique<__CGEvent>();
    int32_t state;
    uint32_t count;
    if (!take(p, end, e->type) || !take(p, end, e->flags) || !take(p, end, e->timestamp) ||
        !take(p, end, e->location.x) || !take(p, end, e->location.y) || !take(p, end, state) ||
        !take(p, end, count)) {
        return nullptr;
    }
    if (state != INT32_MIN) e->sourceState = state;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t f;
        int64_t v;
        if (!take(p, end, f) || !take(p, end, v)) return nullptr;
        // A repeated field number keeps the later value.
        e->integers[f] = v;
    }
    if (!take(p, end, count)) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t f;
        double v;
        if (!take(p, end, f) || !take(p, end, v)) return nullptr;
        e->doubles[f] = v;
    }
    if (!take(p, end, count)) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t c;
        if (!take(p, end, c)) return nullptr;
        e->unicode.push_back(c);
    }
    // What follows is kept as it is, less the closing record when it is still there.
    size_t rest = size_t(end - p);
    // The closing record is recognised by its marker in the last 24 bytes; without it, all
    // remaining bytes become extra.
    if (rest >= kTrailerSize && std::memcmp(end - kTrailerSize, kTrailer, 8) == 0) {
        rest -= kTrailerSize;
    }
    // Extra records therefore survive a round trip, and serialising again builds a new closing
    // record from the new body length.
    e->extra.assign(p, p + rest);
    return e.release();
}

Json describe(const __CGEvent& e) {
    Json r = {{"type", e.type},
              {"x", e.location.x},
              {"y", e.location.y},
              {"flags", e.flags},
              {"timestamp", e.timestamp}};
    // JSON has no NaN or infinity, so such coordinates and double fields are written as their
    // text.
    if (!std::isfinite(e.location.x)) r["x"] = std::to_string(e.location.x);
    if (!std::isfinite(e.location.y)) r["y"] = std::to_string(e.location.y);
    Json fields = Json::object();
    for (auto& [f, v] : e.integers) fields[std::to_string(f)] = v;
    r["fields"] = fields;
    Json doubles = Json::object();
    for (auto& [f, v] : e.doubles) {
        doubles[std::to_string(f)] = std::isfinite(v) ? Json(v) : Json(std::to_string(v));
    }
    r["doubleFields"] = doubles;
    if (!e.unicode.empty()) r["unicode"] = e.unicode;
    r["source"] = e.sourceState ? Json(*e.sourceState) : Json(nullptr);
    if (!e.extra.empty()) {
        // Extra bytes become lowercase hex, two characters per byte: 0x3a gives "3a".
        static const char* hex = "0123456789abcdef";
        std::string h;
        for (uint8_t b : e.extra) {
            h.push_back(hex[b >> 4]);
            h.push_back(hex[b & 15]);
        }
        r["extra"] = h;
    }
    return r;
}

// The type must be an integer from 0 to 0xFFFFFFFF. The position defaults to the cursor, flags
// default to 0, and the timestamp is always the current machine time. Field keys are decimal field
// numbers, and the event has no source.
__CGEvent* fromDescription(const Json& d) {
    if (!d.is_object() || !d.contains("type") || !d["type"].is_number_integer() ||
        d["type"].get<int64_t>() < 0 || d["type"].get<int64_t>() > 0xFFFFFFFF) {
        return nullptr;
    }
    auto* e = new __CGEvent;
    e->type = d["type"].get<uint32_t>();
    auto cursor = sim::macos::cursorPosition();
    e->location = {d.value("x", double(cursor.first)), d.value("y", double(cursor.second))};
    e->flags = d.value("flags", uint64_t(0));
    e->timestamp = uint64_t(sim::clockNowNs());
    if (d.contains("fields") && d["fields"].is_object()) {
        for (auto& [k, v] : d["fields"].items())
            e->integers[uint32_t(std::stoul(k))] = v.get<int64_t>();
    }
    if (d.contains("doubleFields") && d["doubleFields"].is_object()) {
        for (auto& [k, v] : d["doubleFields"].items())
            e->doubles[uint32_t(std::stoul(k))] = v.get<double>();
    }
    return e;
}

}  // namespace sim::quartz

namespace {
const sim::FaultPointOf<CGEventRef> kCGEventCreate{"CGEventCreate", sim::FailsWith::Value, nullptr,
                                                   "returns NULL"};
const sim::FaultPointOf<CGEventRef> kCGEventCreateCopy{"CGEventCreateCopy", sim::FailsWith::Value,
                                                       nullptr, "returns NULL"};
const sim::FaultPointOf<CFDataRef> kCGEventCreateData{"CGEventCreateData", sim::FailsWith::Value,
                                                      nullptr, "returns NULL"};
const sim::FaultPointOf<CGEventRef> kCGEventCreateFromData{
    "CGEventCreateFromData", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<CGEventRef> kCGEventCreateKeyboardEvent{
    "CGEventCreateKeyboardEvent", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<CGEventRef> kCGEventCreateMouseEvent{
    "CGEventCreateMouseEvent", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<CGEventRef> kCGEventCreateScrollWheelEvent2{
    "CGEventCreateScrollWheelEvent2", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<CGEventSourceRef> kCGEventSourceCreate{
    "CGEventSourceCreate", sim::FailsWith::Value, nullptr, "returns NULL"};
}  // namespace

extern "C" {

CFTypeID CGEventGetTypeID(void) {
    return sim::cf::kEventType;
}

CFTypeID CGEventSourceGetTypeID(void) {
    return sim::cf::kEventSourceType;
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) {
    SIM_FAULT(kCGEventSourceCreate);
    // Only these three state IDs are accepted; a new source starts with a 0.25 s suppression
    // interval.
    if (state != kCGEventSourceStatePrivate && state != kCGEventSourceStateCombinedSessionState &&
        state != kCGEventSourceStateHIDSystemState) {
        return nullptr;
    }
    return new __CGEventSource(state);
}

void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source, CFTimeInterval s) {
    if (auto* src = as<__CGEventSource>(source, sim::cf::kEventSourceType))
        src->suppressionInterval = s;
}

CFTimeInterval CGEventSourceGetLocalEventsSuppressionInterval(CGEventSourceRef source) {
    auto* src = as<__CGEventSource>(source, sim::cf::kEventSourceType);
    return src ? src->suppressionInterval : 0;
}

CGEventRef CGEventCreate(CGEventSourceRef source) {
    SIM_FAULT(kCGEventCreate);
    return newEvent(source, kCGEventNull);
}

CGEventRef CGEventCreateCopy(CGEventRef event) {
    SIM_FAULT(kCGEventCreateCopy);
    auto* from = eventOf(event, "CGEventCreateCopy");
    // A round trip through the serialised form: the copy keeps extra bytes but has a
    // suppressionInterval of 0, which that form does not carry.
    auto bytes = sim::quartz::serialise(*from);
    return sim::quartz::deserialise(bytes.data(), bytes.size());
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint position,
                                   CGMouseButton button) {
    SIM_FAULT(kCGEventCreateMouseEvent);
    // Types that are not mouse types, scroll wheel included, give NULL.
    if (!sim::quartz::isMouseEvent(type)) return nullptr;
    auto* e = newEvent(source, type);
    e->location = position;
    // The button argument counts only for the other-button types; the left and right types name
    // their own button, and a move has none (the left one's number).
    bool other = type == kCGEventOtherMouseDown || type == kCGEventOtherMouseUp ||
                 type == kCGEventOtherMouseDragged;
    bool right = type == kCGEventRightMouseDown || type == kCGEventRightMouseUp ||
                 type == kCGEventRightMouseDragged;
    // For example, kCGEventOtherMouseDown with button 2 stores 2, while kCGEventRightMouseUp
    // stores kCGMouseButtonRight whatever the argument.
    e->integers[kCGMouseEventButtonNumber] = other   ? int64_t(button)
                                             : right ? int64_t(kCGMouseButtonRight)
                                                     : int64_t(kCGMouseButtonLeft);
    return e;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool down) {
    SIM_FAULT(kCGEventCreateKeyboardEvent);
    auto* e = newEvent(source, down ? kCGEventKeyDown : kCGEventKeyUp);
    e->integers[kCGKeyboardEventKeycode] = key;
    return e;
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units,
                                          uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                          int32_t wheel3) {
    SIM_FAULT(kCGEventCreateScrollWheelEvent2);
    // Only 1 to 3 wheels and pixel or line units are accepted.
    if (wheelCount < 1 || wheelCount > 3 ||
        (units != kCGScrollEventUnitPixel && units != kCGScrollEventUnitLine)) {
        return nullptr;
    }
    auto* e = newEvent(source, kCGEventScrollWheel);
    const int32_t wheels[3] = {wheel1, wheel2, wheel3};
    bool pixel = units == kCGScrollEventUnitPixel;
    e->integers[kCGScrollWheelEventIsContinuous] = pixel ? 1 : 0;
    // Wheels beyond wheelCount are ignored, and the axis fields are numbered consecutively, so
    // wheel i goes to axis i+1. Line units with 2 wheels, 3 and -1, set DeltaAxis1 to 3 and
    // DeltaAxis2 to -1 as integers. Pixel units set the point-delta fields as doubles instead.
    for (uint32_t i = 0; i < wheelCount; ++i) {
        if (pixel) {
            e->doubles[kCGScrollWheelEventPointDeltaAxis1 + i] = wheels[i];
        } else {
            e->integers[kCGScrollWheelEventDeltaAxis1 + i] = wheels[i];
        }
    }
    return e;
}

CFDataRef CGEventCreateData(CFAllocatorRef allocator, CGEventRef event) {
    SIM_FAULT(kCGEventCreateData);
    // A null event gives NULL.
    if (event == nullptr) return nullptr;
    sim::InternalCall internal;
    auto bytes = sim::quartz::serialise(*eventOf(event, "CGEventCreateData"));
    return CFDataCreate(allocator, bytes.data(), CFIndex(bytes.size()));
}

CGEventRef CGEventCreateFromData(CFAllocatorRef, CFDataRef data) {
    SIM_FAULT(kCGEventCreateFromData);
    if (data == nullptr) return nullptr;
    // Data that is not a serialised event gives NULL.
    return sim::quartz::deserialise(CFDataGetBytePtr(data), size_t(CFDataGetLength(data)));
}

CGEventType CGEventGetType(CGEventRef e) {
    // A null event reads as kCGEventNull, and the setters ignore a null event; location, flags and
    // timestamp behave the same way.
    return e ? eventOf(e, "CGEventGetType")->type : kCGEventNull;
}
void CGEventSetType(CGEventRef e, CGEventType type) {
    if (e) eventOf(e, "CGEventSetType")->type = type;
}
CGPoint CGEventGetLocation(CGEventRef e) {
    return e ? eventOf(e, "CGEventGetLocation")->location : CGPoint{};
}
void CGEventSetLocation(CGEventRef e, CGPoint location) {
    if (e) eventOf(e, "CGEventSetLocation")->location = location;
}
CGEventFlags CGEventGetFlags(CGEventRef e) {
    return e ? eventOf(e, "CGEventGetFlags")->flags : 0;
}
void CGEventSetFlags(CGEventRef e, CGEventFlags flags) {
    if (e) eventOf(e, "CGEventSetFlags")->flags = flags;
}
CGEventTimestamp CGEventGetTimestamp(CGEventRef e) {
    return e ? eventOf(e, "CGEventGetTimestamp")->timestamp : 0;
}
void CGEventSetTimestamp(CGEventRef e, CGEventTimestamp t) {
    if (e) eventOf(e, "CGEventSetTimestamp")->timestamp = t;
}

// A field holds one value: setting it as an integer or as a double replaces the other form,
// and reading it in the other form converts.
int64_t CGEventGetIntegerValueField(CGEventRef e, CGEventField field) {
    if (e == nullptr) return 0;
    auto* ev = eventOf(e, "CGEventGetIntegerValueField");
    if (auto it = ev->integers.find(field); it != ev->integers.end()) return it->second;
    if (auto it = ev->doubles.find(field); it != ev->doubles.end()) {
        double d = it->second;
        // A double is truncated toward zero when it fits in int64: 2.9 gives 2 and -2.9 gives -2.
        // NaN, infinity and magnitudes of about 9.2e18 or more give 0.
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? int64_t(d) : 0;
    }
    return 0;
}
void CGEventSetIntegerValueField(CGEventRef e, CGEventField field, int64_t value) {
    if (e == nullptr) return;
    auto* ev = eventOf(e, "CGEventSetIntegerValueField");
    // Erasing the double form keeps one value per field, so a later double read converts this
    // integer.
    ev->doubles.erase(field);
    ev->integers[field] = value;
}
double CGEventGetDoubleValueField(CGEventRef e, CGEventField field) {
    if (e == nullptr) return 0;
    auto* ev = eventOf(e, "CGEventGetDoubleValueField");
    if (auto it = ev->doubles.find(field); it != ev->doubles.end()) return it->second;
    if (auto it = ev->integers.find(field); it != ev->integers.end()) return double(it->second);
    return 0;
}
void CGEventSetDoubleValueField(CGEventRef e, CGEventField field, double value) {
    if (e == nullptr) return;
    auto* ev = eventOf(e, "CGEventSetDoubleValueField");
    ev->integers.erase(field);
    ev->doubles[field] = value;
}

void CGEventKeyboardSetUnicodeString(CGEventRef e, UniCharCount length, const UniChar* text) {
    if (e == nullptr) return;
    auto* ev = eventOf(e, "CGEventKeyboardSetUnicodeString");
    // Quartz keeps at most 20 units and drops the rest without a word.
    size_t kept = text ? std::min<size_t>(length, sim::quartz::kMaxUnicodeString) : 0;
    ev->unicode.assign(text, text + kept);
}

void CGEventKeyboardGetUnicodeString(CGEventRef e, UniCharCount max, UniCharCount* actual,
                                     UniChar* text) {
    if (e == nullptr) return;
    auto* ev = eventOf(e, "CGEventKeyboardGetUnicodeString");
    // Copies at most max units but reports the full stored length: with 5 stored and max 3, three
    // are copied and actual is 5.
    UniCharCount n = std::min<UniCharCount>(max, ev->unicode.size());
    if (text) std::copy(ev->unicode.begin(), ev->unicode.begin() + long(n), text);
    if (actual) *actual = ev->unicode.size();
}

}  // extern "C"
