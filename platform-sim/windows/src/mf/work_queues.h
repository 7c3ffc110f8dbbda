// The platform's multithreaded work queue and the serial queues on top of it, as the family's
// own objects use them (an event queue's BeginGetEvent answers through them).
#pragma once

#include <mfapi.h>

#include <functional>
#include <mutex>

#include "attributes.h"

namespace sim::mf {

// The callback an asynchronous result of this family calls.
struct HasCallback {
    virtual ~HasCallback() = default;
    com::Ref<IMFAsyncCallback> callback;
};

// An asynchronous result of this family: the object and state it carries, its status and the
// callback it goes to.
class AsyncResult : public sim::com::Object<IMFAsyncResult>, public HasCallback {
  public:
    AsyncResult(IUnknown* object, IMFAsyncCallback* cb, IUnknown* state);
    HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) override;
    HRESULT STDMETHODCALLTYPE GetStatus() override;
    HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) override;
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override;
    IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return state_.get(); }

  protected:
    com::Ref<IUnknown> object_;
    com::Ref<IUnknown> state_;
    std::mutex mutex_;
    HRESULT status_ = S_OK;
};

// Runs `work` on a thread of the platform's pool.
void postToPool(std::function<void()> work);

// An asynchronous result as the work queues hand it to a callback.
com::Ref<IMFAsyncResult> makeAsyncResult(IUnknown* object, IMFAsyncCallback* callback,
                                         IUnknown* state);
// Calls the result's callback with it on the given queue (a platform queue or a serial one).
HRESULT invokeOnQueue(DWORD queue, IMFAsyncResult* result);

}  // namespace sim::mf
