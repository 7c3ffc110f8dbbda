// Event queues (MFCreateEventQueue), the helper that media sources and streams put their events
// through. GetEvent blocks until an event arrives; BeginGetEvent asks for the next event through
// a callback on the standard work queue, and EndGetEvent hands it over. One request at a time:
// a second GetEvent or BeginGetEvent while one waits gets MF_E_MULTIPLE_SUBSCRIBERS or
// MF_E_MULTIPLE_BEGIN. Shutdown drops what is queued and fails every waiting and later call
// with MF_E_SHUTDOWN.
#include <mfapi.h>
#include <mferror.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "attributes.h"
#include "events.h"
#include "platform_sim/machine.h"
#include "shared_fault.h"
#include "work_queues.h"

namespace {
// Each fault point is checked by SIM_FAULT as the first statement of the method of the same name,
// before any argument check, and fails with an HRESULT.
const sim::FaultPointOf<HRESULT> kIMFMediaEventQueueBeginGetEvent{
    "IMFMediaEventQueue::BeginGetEvent", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventQueueEndGetEvent{"IMFMediaEventQueue::EndGetEvent",
                                                                sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventQueueGetEvent{"IMFMediaEventQueue::GetEvent",
                                                             sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventQueueQueueEvent{"IMFMediaEventQueue::QueueEvent",
                                                               sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventQueueQueueEventParamUnk{
    "IMFMediaEventQueue::QueueEventParamUnk", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventQueueQueueEventParamVar{
    "IMFMediaEventQueue::QueueEventParamVar", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFMediaEventQueueShutdown{"IMFMediaEventQueue::Shutdown",
                                                             sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateEventQueue{"MFCreateEventQueue", sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

// Frees what a variant owns for the pointer-carrying types that copyVariant can produce (CoTaskMem
// blocks for CLSID, string and byte vector; one reference for VT_UNKNOWN). The scalar types
// copyVariant accepts own nothing, so the default branch has nothing to free.
void clearVariant(PROPVARIANT& v) {
    switch (v.vt) {
        case VT_CLSID:
            CoTaskMemFree(v.puuid);
            break;
        case VT_LPWSTR:
            CoTaskMemFree(v.pwszVal);
            break;
        case VT_VECTOR | VT_UI1:
            CoTaskMemFree(v.caub.pElems);
            break;
        case VT_UNKNOWN:
            if (v.punkVal) v.punkVal->Release();
            break;
        default:
            break;
    }
    // Resetting to VT_EMPTY means a second clear of the same variant frees nothing twice.
    PropVariantInit(&v);
}

// Gives `out` its own copy: scalars by plain copy, VT_UNKNOWN with one more reference, and the
// pointer-owning types rebuilt through Value so `out` does not alias `in`'s memory. Any other type
// gets MF_E_INVALIDTYPE.
HRESULT copyVariant(const PROPVARIANT& in, PROPVARIANT& out) {
    // Initialising first leaves `out` VT_EMPTY on the unsupported-type and toValue failure paths
    // rather than holding stale data.
    PropVariantInit(&out);
    switch (in.vt) {
        case VT_EMPTY:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_BOOL:
            out = in;
            return S_OK;
        case VT_UNKNOWN:
            out = in;
            // The extra reference pairs with the Release in clearVariant, so source and copy can
            // each be cleared on their own.
            if (out.punkVal) out.punkVal->AddRef();
            return S_OK;
        case VT_CLSID:
        case VT_LPWSTR:
        case VT_VECTOR | VT_UI1: {
            Value v;
            if (HRESULT hr = toValue(in, v); FAILED(hr)) return hr;
            return toPropVariant(v, &out);
        }
        default:
            return MF_E_INVALIDTYPE;
    }
}

// The event that QueueEventParamVar and QueueEventParamUnk build. It owns its value as a
// PROPVARIANT, freed in the destructor, and every getter hands out copies, so the event never
// changes after it is queued.
class Event : public sim::com::Object<AttributesOf<IMFMediaEvent>> {
  public:
    Event(MediaEventType type, REFGUID extended, HRESULT status)
        : type_(type), extended_(extended), status_(status) {
        PropVariantInit(&value_);
    }
    ~Event() override { clearVariant(value_); }
    // A null value leaves value_ VT_EMPTY and succeeds; an unsupported type fails with
    // MF_E_INVALIDTYPE, which QueueEventParamVar returns without queueing anything.
    HRESULT setValue(const PROPVARIANT* value) {
        return value ? copyVariant(*value, value_) : S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) override {
        // The fault name is the same string events.cc declares for its own MediaEvent::GetType.
        SIM_SHARED_FAULT("IMFMediaEvent::GetType");
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extended) override {
        SIM_SHARED_FAULT("IMFMediaEvent::GetExtendedType");
        if (!extended) return E_POINTER;
        *extended = extended_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
        SIM_SHARED_FAULT("IMFMediaEvent::GetStatus");
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) override {
        SIM_SHARED_FAULT("IMFMediaEvent::GetValue");
        if (!value) return E_POINTER;
        // Each call returns a fresh copy the caller must clear; for a VT_UNKNOWN value every call
        // adds one reference.
        return copyVariant(value_, *value);
    }

    // Machine-clock time stamped by push when the queue accepted the event, 0 before that; read by
    // eventQueuedNs. Atomic because push writes it under the queue's lock while readers take no
    // lock.
    std::atomic<int64_t> queuedNs{0};

  private:
    MediaEventType type_;
    GUID extended_;
    HRESULT status_;
    PROPVARIANT value_;
};

// The asynchronous result of BeginGetEvent carries the event to EndGetEvent.
class EventResult : public AsyncResult {
  public:
    // The callback and state come from BeginGetEvent; `queue` identifies the queue that began the
    // request.
    EventResult(IMFAsyncCallback* cb, IUnknown* state, const void* queue)
        : AsyncResult(nullptr, cb, state), queue_(queue) {}

    // Called once per result, before its callback is scheduled: by deliverLocked with the event
    // and S_OK, or by Shutdown with no event and MF_E_SHUTDOWN. Locked because EndGetEvent may
    // read it from a pool thread.
    void complete(com::Ref<IMFMediaEvent> event, HRESULT status) {
        std::lock_guard<std::mutex> guard(mutex_);
        event_ = std::move(event);
        status_ = status;
    }
    // Moves the event out, so a second EndGetEvent on the same result finds none and, with a
    // succeeded status, fails with E_INVALIDARG.
    com::Ref<IMFMediaEvent> take(HRESULT& status) {
        std::lock_guard<std::mutex> guard(mutex_);
        status = status_;
        return std::move(event_);
    }
    // Which queue began the request (compared only, never called).
    const void* queue() const { return queue_; }

  private:
    const void* queue_;
    com::Ref<IMFMediaEvent> event_;
};

// mutex_ guards every field below; changed_ wakes a blocked GetEvent. While the lock is held,
// pending_ is set only when events_ is empty, because BeginGetEvent and every push call
// deliverLocked.
class EventQueueObject : public sim::com::Object<IMFMediaEventQueue> {
  public:
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** out) override {
        SIM_FAULT(kIMFMediaEventQueueGetEvent);
        if (!out) return E_POINTER;
        *out = nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        // A waiting BeginGetEvent request also blocks GetEvent, so at most one consumer is ever
        // waiting for the next event.
        if (waiting_ || pending_) return MF_E_MULTIPLE_SUBSCRIBERS;
        if (events_.empty()) {
            if (flags & MF_EVENT_FLAG_NO_WAIT) return MF_E_NO_EVENTS_AVAILABLE;
            waiting_ = true;
            // push and Shutdown both notify changed_; the predicate rechecks after every wake.
            // waiting_ stays true while blocked, which makes BeginGetEvent and another GetEvent
            // refuse.
            changed_.wait(lock, [&] { return shutdown_ || !events_.empty(); });
            waiting_ = false;
            // Shutdown swapped events_ out, so after a shutdown wake there is nothing to return.
            if (shutdown_) return MF_E_SHUTDOWN;
        }
        *out = events_.front().detach();
        events_.pop_front();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        SIM_FAULT(kIMFMediaEventQueueBeginGetEvent);
        // A null callback gives E_INVALIDARG, not E_POINTER as in the other methods.
        if (!callback) return E_INVALIDARG;
        std::unique_lock<std::mutex> lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        if (waiting_) return MF_E_MULTIPLE_SUBSCRIBERS;
        if (pending_) return MF_E_MULTIPLE_BEGIN;
        // If an event is already queued, deliverLocked hands it over and schedules the callback
        // before BeginGetEvent returns; otherwise the request waits for the next push.
        pending_ = com::Ref<EventResult>::adopt(
            sim::com::make<EventResult>(callback, state, static_cast<const void*>(this)));
        deliverLocked(lock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** out) override {
        SIM_FAULT(kIMFMediaEventQueueEndGetEvent);
        if (!result || !out) return E_POINTER;
        *out = nullptr;
        // Only results this queue made are accepted; a result from another queue made by
        // MFCreateEventQueue fails with E_INVALIDARG.
        auto* ours = dynamic_cast<EventResult*>(result);
        if (!ours || ours->queue() != static_cast<const void*>(this)) return E_INVALIDARG;
        HRESULT status = S_OK;
        com::Ref<IMFMediaEvent> event = ours->take(status);
        // After Shutdown the result carries MF_E_SHUTDOWN and no event, which is returned here.
        if (FAILED(status)) return status;
        if (!event) return E_INVALIDARG;
        *out = event.detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) override {
        SIM_FAULT(kIMFMediaEventQueueQueueEvent);
        if (!event) return E_POINTER;
        return push(com::Ref<IMFMediaEvent>(event));
    }
    HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extended,
                                                 HRESULT status,
                                                 const PROPVARIANT* value) override {
        SIM_FAULT(kIMFMediaEventQueueQueueEventParamVar);
        auto event = com::Ref<Event>::adopt(sim::com::make<Event>(type, extended, status));
        // On a failed copy the adopted reference destroys the event and nothing is queued.
        if (HRESULT hr = event->setValue(value); FAILED(hr)) return hr;
        return push(com::Ref<IMFMediaEvent>(event.get()));
    }
    HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extended,
                                                 HRESULT status, IUnknown* object) override {
        SIM_FAULT(kIMFMediaEventQueueQueueEventParamUnk);
        // v borrows `object` without its own reference and is never cleared; setValue's copy takes
        // the event's one reference. Its result can go unchecked because copyVariant accepts both
        // VT_EMPTY and VT_UNKNOWN.
        PROPVARIANT v;
        PropVariantInit(&v);
        if (object) {
            v.vt = VT_UNKNOWN;
            v.punkVal = object;
        }
        auto event = com::Ref<Event>::adopt(sim::com::make<Event>(type, extended, status));
        event->setValue(&v);
        return push(com::Ref<IMFMediaEvent>(event.get()));
    }
    HRESULT STDMETHODCALLTYPE Shutdown() override {
        SIM_FAULT(kIMFMediaEventQueueShutdown);
        // Queued events and the pending request are moved out under the lock and released after
        // it, so event destructors and the callback scheduling run without mutex_ held. A repeated
        // Shutdown returns S_OK and does nothing.
        std::deque<com::Ref<IMFMediaEvent>> dropped;
        com::Ref<EventResult> waiter;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (shutdown_) return S_OK;
            shutdown_ = true;
            dropped.swap(events_);
            waiter = std::move(pending_);
        }
        // Wakes a blocked GetEvent; a pending BeginGetEvent is completed with MF_E_SHUTDOWN and
        // its callback scheduled, so its EndGetEvent reports the shutdown.
        changed_.notify_all();
        if (waiter) {
            waiter->complete(com::Ref<IMFMediaEvent>(), MF_E_SHUTDOWN);
            invokeOnQueue(MFASYNC_CALLBACK_QUEUE_STANDARD, waiter.get());
        }
        return S_OK;
    }

  private:
    // Refuses after shutdown; otherwise stamps the time, queues, hands the oldest event to a
    // pending request if there is one, and wakes a blocked GetEvent.
    HRESULT push(com::Ref<IMFMediaEvent> event) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        // Only this file's Event gets a timestamp; another IMFMediaEvent queued through QueueEvent
        // keeps none, and eventQueuedNs gives 0 for it.
        if (auto* ours = dynamic_cast<Event*>(event.get())) ours->queuedNs = sim::clockNowNs();
        events_.push_back(std::move(event));
        deliverLocked(lock);
        changed_.notify_all();
        return S_OK;
    }
    // Hands the oldest event to a pending BeginGetEvent, whose callback runs on a pool thread.
    void deliverLocked(std::unique_lock<std::mutex>& lock) {
        if (!pending_ || events_.empty()) return;
        com::Ref<EventResult> waiter = std::move(pending_);
        waiter->complete(std::move(events_.front()), S_OK);
        events_.pop_front();
        // pending_ is already cleared and the event popped, so the state is consistent while the
        // lock is dropped and the callback is handed to the work queue without mutex_ held.
        lock.unlock();
        invokeOnQueue(MFASYNC_CALLBACK_QUEUE_STANDARD, waiter.get());
        lock.lock();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<com::Ref<IMFMediaEvent>> events_;
    com::Ref<EventResult> pending_;
    bool waiting_ = false;
    bool shutdown_ = false;
};

}  // namespace

// 0 for events this file did not make, and for its own events not yet pushed.
int64_t eventQueuedNs(IMFMediaEvent* event) {
    auto* ours = dynamic_cast<Event*>(event);
    return ours ? ours->queuedNs.load() : 0;
}

}  // namespace sim::mf

// Each call makes a separate queue, empty and not shut down.
HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue) {
    SIM_FAULT(kMFCreateEventQueue);
    if (!queue) return E_POINTER;
    *queue = sim::com::make<sim::mf::EventQueueObject>();
    return S_OK;
}
