// Posting: an event enters the system at a tap location, passes the event taps in its way and,
// unless one swallows it, reaches the machine: mouse events move the cursor to their location
// and press or release their button. Every event that entered is journaled ("events"), with
// whether it was delivered. Delivery is complete when CGEventPost returns.
//
// Since macOS 10.14 the system drops, without a word, what a process posts unless it is trusted
// for accessibility. A post from an event source holds back local keyboard and mouse events for
// the source's suppression interval (0.25 s unless the source was told otherwise), on the machine
// clock and for the whole machine.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>

#include "../accessibility/trust.h"
#include "../eventtap/taps.h"
#include "../machine_model.h"
#include "event.h"

using sim::cf::as;

namespace sim::quartz {

namespace {

// Until when (machine time) local keyboard and mouse events are held back.
std::atomic<int64_t>& localEventsHeldUntil() {
    return *static_cast<std::atomic<int64_t>*>(
        sim::sharedPage("mac-local-suppression", sizeof(std::atomic<int64_t>)));
}

bool isKeyboardOrMouseEvent(CGEventType t) {
    return isMouseEvent(t) || t == kCGEventKeyDown || t == kCGEventKeyUp ||
           t == kCGEventFlagsChanged || t == kCGEventScrollWheel;
}

void journalEvent(const __CGEvent& event, CGEventTapLocation location, const char* origin,
                  bool delivered, const char* dropped) {
    Json r = describe(event);
    r["origin"] = origin;
    r["tap"] = location;
    r["delivered"] = delivered;
    if (dropped) r["dropped"] = dropped;
    sim::journal("events", std::move(r));
}

void apply(const __CGEvent& e) {
    if (!isMouseEvent(e.type)) return;
    sim::macos::moveCursor(e.location.x, e.location.y);
    int64_t button = 0;
    if (auto it = e.integers.find(kCGMouseEventButtonNumber); it != e.integers.end())
        button = it->second;
    switch (e.type) {
        case kCGEventLeftMouseDown:
            sim::macos::setButton(0, true);
            break;
        case kCGEventLeftMouseUp:
            sim::macos::setButton(0, false);
            break;
        case kCGEventRightMouseDown:
            sim::macos::setButton(1, true);
            break;
        case kCGEventRightMouseUp:
            sim::macos::setButton(1, false);
            break;
        case kCGEventOtherMouseDown:
            sim::macos::setButton(button, true);
            break;
        case kCGEventOtherMouseUp:
            sim::macos::setButton(button, false);
            break;
        default:
            break;
    }
}

}  // namespace

bool dispatch(__CGEvent* event, CGEventTapLocation location, const char* origin) {
    if (std::string_view(origin) == "local" && isKeyboardOrMouseEvent(event->type) &&
        sim::clockNowNs() < localEventsHeldUntil().load()) {
        journalEvent(*event, location, origin, false, "suppression interval");
        return false;
    }
    bool delivered = sim::eventtap::offer(*event, location);
    if (delivered) apply(*event);
    journalEvent(*event, location, origin, delivered, nullptr);
    return delivered;
}

namespace {

void dropUntrusted(const __CGEvent& event, CGEventTapLocation location) {
    journalEvent(event, location, "post", false, "untrusted");
}

void holdLocalEventsAfterPost(double seconds) {
    if (!(seconds > 0)) return;
    int64_t until = sim::clockNowNs() + int64_t(std::min(seconds, 3600.0) * 1e9);
    auto& held = localEventsHeldUntil();
    for (int64_t was = held.load(); was < until && !held.compare_exchange_weak(was, until);) {
    }
}

}  // namespace

}  // namespace sim::quartz

namespace {
const sim::FaultPointOf<CGError> kCGAssociateMouseAndMouseCursorPosition{
    "CGAssociateMouseAndMouseCursorPosition", sim::FailsWith::OSStatus};
const sim::FaultPoint kCGEventPost{"CGEventPost", sim::FailsWith::Value, "drops the event"};
const sim::FaultPointOf<CGError> kCGWarpMouseCursorPosition{"CGWarpMouseCursorPosition",
                                                            sim::FailsWith::OSStatus};
}  // namespace

extern "C" {

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
    auto* e = const_cast<__CGEvent*>(
        static_cast<const __CGEvent*>(sim::cf::object(event, "CGEventPost")));
    if (tap > kCGAnnotatedSessionEventTap) return;
    // The platform has no way to report a failed post: an injected failure loses the event.
    if (kCGEventPost.take()) return;
    if (!sim::macos::processTrusted()) {
        sim::quartz::dropUntrusted(*e, tap);
        return;
    }
    // The taps may change what they pass on; the caller's event stays as it was.
    auto bytes = sim::quartz::serialise(*e);
    __CGEvent* copy = sim::quartz::deserialise(bytes.data(), bytes.size());
    copy->sourceState = e->sourceState;
    sim::quartz::dispatch(copy, tap, "post");
    copy->release();
    sim::quartz::holdLocalEventsAfterPost(e->suppressionInterval);
}

CGError CGWarpMouseCursorPosition(CGPoint to) {
    SIM_FAULT(kCGWarpMouseCursorPosition);
    sim::macos::moveCursor(to.x, to.y);
    auto at = sim::macos::cursorPosition();
    sim::journal("cursor", {{"call", "CGWarpMouseCursorPosition"},
                            {"x", std::isfinite(to.x) ? sim::Json(to.x) : sim::Json(nullptr)},
                            {"y", std::isfinite(to.y) ? sim::Json(to.y) : sim::Json(nullptr)},
                            {"position", {at.first, at.second}}});
    return kCGErrorSuccess;
}

CGError CGAssociateMouseAndMouseCursorPosition(int32_t connected) {
    SIM_FAULT(kCGAssociateMouseAndMouseCursorPosition);
    sim::journal("cursor", {{"call", "CGAssociateMouseAndMouseCursorPosition"},
                            {"connected", connected != 0}});
    return kCGErrorSuccess;
}

}  // extern "C"
