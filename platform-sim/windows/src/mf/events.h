// Media events and the event queue behind an asynchronous transform's IMFMediaEventGenerator.
#pragma once

#include <mfobjects.h>

#include <deque>
#include <optional>

#include "attributes.h"

namespace sim::mf {

// A new event; `value` absent means VT_EMPTY.
com::Ref<IMFMediaEvent> makeEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                  std::optional<Value> value, const Store& attributes);

// When an event queue of this family (MFCreateEventQueue) took the event, on the machine clock;
// 0 for an event it did not make. The platform's own clients (the frame server) time delivery
// with it.
int64_t eventQueuedNs(IMFMediaEvent* event);

// Events in arrival order. Its state lives under the machine's wait lock, so a blocking GetEvent
// waits with the machine's wait machinery; shutting the queue down wakes it with MF_E_SHUTDOWN.
class EventQueue {
  public:
    // MF_E_SHUTDOWN once the queue is shut down.
    HRESULT queue(com::Ref<IMFMediaEvent> event);
    // GetEvent: blocks when `flags` is 0 and the queue is empty; MF_E_NO_EVENTS_AVAILABLE with
    // MF_EVENT_FLAG_NO_WAIT; MF_E_MULTIPLE_SUBSCRIBERS while another caller waits.
    HRESULT get(DWORD flags, IMFMediaEvent** out);
    // Drops the queued events and makes every present and future get() fail with MF_E_SHUTDOWN.
    void shutdown();
    // Shuts down, then waits until no caller is inside get() (the owner is about to go).
    void close();
    bool isShutdown() const;

  private:
    std::deque<com::Ref<IMFMediaEvent>> events_;
    bool shutdown_ = false;
    bool waiting_ = false;
};

}  // namespace sim::mf
