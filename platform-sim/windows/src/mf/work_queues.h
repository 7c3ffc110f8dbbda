// The platform's multithreaded work queue and the serial queues on top of it, as the family's
// own objects use them (an event queue's BeginGetEvent answers through them).
#pragma once

#include <mfapi.h>

#include <functional>

#include "attributes.h"

namespace sim::mf {

// The callback an asynchronous result of this family calls.
struct HasCallback {
    virtual ~HasCallback() = default;
    Ref<IMFAsyncCallback> callback;
};

// Runs `work` on a thread of the platform's pool.
void postToPool(std::function<void()> work);

// An asynchronous result as the work queues hand it to a callback.
Ref<IMFAsyncResult> makeAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state);
// Calls the result's callback with it on the given queue (a platform queue or a serial one).
HRESULT invokeOnQueue(DWORD queue, IMFAsyncResult* result);

}  // namespace sim::mf
