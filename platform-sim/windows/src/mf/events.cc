// Media events and the event queue.
#include "events.h"

#include <mferror.h>

namespace {
// One fault point per MediaEvent getter, checked before the argument check.
const sim::FaultPointOf<HRESULT> kIMFMediaEventGetType{"IMFMediaEvent::GetType",
                                                       sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventGetExtendedType{"IMFMediaEvent::GetExtendedType",
                                                               sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventGetStatus{"IMFMediaEvent::GetStatus",
                                                         sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventGetValue{"IMFMediaEvent::GetValue",
                                                        sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

// Made only through makeEvent. The value is kept as an optional Value and converted on each
// GetValue, so every caller gets its own PROPVARIANT.
class MediaEvent : public sim::com::Object<AttributesOf<IMFMediaEvent>> {
  public:
    MediaEvent(MediaEventType type, REFGUID extended, HRESULT status, std::optional<Value> value)
        : type_(type), extended_(extended), status_(status), value_(std::move(value)) {}

    HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) override {
        SIM_FAULT(kIMFMediaEventGetType);
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extended) override {
        SIM_FAULT(kIMFMediaEventGetExtendedType);
        if (!extended) return E_POINTER;
        *extended = extended_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
        SIM_FAULT(kIMFMediaEventGetStatus);
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) override {
        SIM_FAULT(kIMFMediaEventGetValue);
        if (!value) return E_POINTER;
        // An absent value is reported as VT_EMPTY with S_OK.
        if (!value_) {
            PropVariantInit(value);
            return S_OK;
        }
        return toPropVariant(*value_, value);
    }

  private:
    MediaEventType type_;
    GUID extended_;
    HRESULT status_;
    std::optional<Value> value_;
};

}  // namespace

// The attributes are copied into the event's store before anyone else sees it; adopt takes over
// the reference make returned.
com::Ref<IMFMediaEvent> makeEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                  std::optional<Value> value, const Store& attributes) {
    auto* event = sim::com::make<MediaEvent>(type, extendedType, status, std::move(value));
    event->store = attributes;
    return com::Ref<IMFMediaEvent>::adopt(event);
}

HRESULT EventQueue::queue(com::Ref<IMFMediaEvent> event) {
    com::Ref<IMFMediaEvent> dropped;  // released outside the wait lock
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        if (shutdown_) {
            // Release can run the event's destructor, which then happens after the wait lock is
            // let go.
            dropped = std::move(event);
            return MF_E_SHUTDOWN;
        }
        events_.push_back(std::move(event));
    }
    // Wakes a get() blocked in waitUntil, which rechecks its predicate under the lock.
    sim::notifyWaiters();
    return S_OK;
}

HRESULT EventQueue::get(DWORD flags, IMFMediaEvent** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    if (shutdown_) return MF_E_SHUTDOWN;
    // Unlike IMFMediaEventQueue there is no asynchronous request here, so only a blocked get()
    // counts as another subscriber.
    if (waiting_) return MF_E_MULTIPLE_SUBSCRIBERS;
    if (events_.empty()) {
        if (flags & MF_EVENT_FLAG_NO_WAIT) return MF_E_NO_EVENTS_AVAILABLE;
        waiting_ = true;
        // The INT64_MAX deadline means no timeout: it returns only on an event or a shutdown.
        sim::waitUntil(lock, INT64_MAX, [&] { return shutdown_ || !events_.empty(); });
        waiting_ = false;
        sim::notifyWaiters();  // close() may be waiting for this caller to leave
        if (shutdown_) return MF_E_SHUTDOWN;
    }
    *out = events_.front().detach();
    events_.pop_front();
    return S_OK;
}

// Can be called more than once; dropped events are released after the wait lock is let go.
void EventQueue::shutdown() {
    std::deque<com::Ref<IMFMediaEvent>> dropped;
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        shutdown_ = true;
        dropped.swap(events_);
    }
    sim::notifyWaiters();
}

// Relies on get() clearing waiting_ and notifying on its way out; only after that wake can the
// owner be destroyed without a caller still inside get().
void EventQueue::close() {
    shutdown();
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    sim::waitUntil(lock, INT64_MAX, [&] { return !waiting_; });
}

bool EventQueue::isShutdown() const {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    return shutdown_;
}

}  // namespace sim::mf
