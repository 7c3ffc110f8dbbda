// Work queues: the platform's multithreaded queue is a pool of threads; a serial queue runs its
// items one at a time, in the order they were put, on threads of that pool. A serial queue
// lives until it is unlocked as often as it was allocated and locked; items already put still
// run after that.
#include "work_queues.h"

#include <mferror.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform.h"

namespace {
const sim::FaultPointOf<HRESULT> kIMFAsyncResultGetObject{"IMFAsyncResult::GetObject",
                                                          sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIMFAsyncResultGetState{"IMFAsyncResult::GetState",
                                                         sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFAllocateSerialWorkQueue{"MFAllocateSerialWorkQueue",
                                                            sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFCreateAsyncResult{"MFCreateAsyncResult",
                                                      sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFLockWorkQueue{"MFLockWorkQueue", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFPutWorkItem{"MFPutWorkItem", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kMFUnlockWorkQueue{"MFUnlockWorkQueue", sim::FailsWith::HResult};
}  // namespace

namespace sim::mf {
namespace {

constexpr int kPoolThreads = 4;
constexpr DWORD kFirstSerialQueue = 0x100;

class Pool {
  public:
    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!started_) {
                started_ = true;
                // The threads live as long as the process: the platform's pool is never torn
                // down while the process runs.
                for (int i = 0; i < kPoolThreads; i++) std::thread([this] { run(); }).detach();
            }
            work_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !work_.empty(); });
                work = std::move(work_.front());
                work_.pop_front();
            }
            work();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
    bool started_ = false;
};

Pool& pool() {
    static auto* p = new Pool();
    return *p;
}

struct SerialQueue {
    std::mutex mutex;
    std::deque<com::Ref<IMFAsyncResult>> items;
    bool running = false;
    int locks = 1;
};

std::mutex& queuesMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<DWORD, std::shared_ptr<SerialQueue>>& queues() {
    static auto* q = new std::map<DWORD, std::shared_ptr<SerialQueue>>();
    return *q;
}
DWORD nextQueue = kFirstSerialQueue;

bool isPlatformQueue(DWORD id) {
    return id >= MFASYNC_CALLBACK_QUEUE_STANDARD && id <= MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION &&
           id != 6;
}

std::shared_ptr<SerialQueue> findQueue(DWORD id) {
    std::lock_guard<std::mutex> guard(queuesMutex());
    auto it = queues().find(id);
    return it == queues().end() ? nullptr : it->second;
}

void invokeNow(IMFAsyncResult* result) {
    com::Ref<IMFAsyncCallback> callback;
    if (auto* ours = dynamic_cast<HasCallback*>(result)) callback = ours->callback;
    if (callback) callback->Invoke(result);
}

void drain(std::shared_ptr<SerialQueue> q) {
    com::Ref<IMFAsyncResult> item;
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        item = std::move(q->items.front());
        q->items.pop_front();
    }
    invokeNow(item.get());
    item.reset();
    std::lock_guard<std::mutex> guard(q->mutex);
    if (q->items.empty()) {
        q->running = false;
    } else {
        pool().post([q] { drain(q); });
    }
}

}  // namespace

void postToPool(std::function<void()> work) {
    pool().post(std::move(work));
}

AsyncResult::AsyncResult(IUnknown* object, IMFAsyncCallback* cb, IUnknown* state)
    : object_(object), state_(state) {
    callback = cb;
}

HRESULT AsyncResult::GetState(IUnknown** state) {
    SIM_FAULT(kIMFAsyncResultGetState);
    if (!state) return E_POINTER;
    *state = nullptr;
    if (!state_) return E_POINTER;
    *state = com::Ref<IUnknown>(state_).detach();
    return S_OK;
}

HRESULT AsyncResult::GetStatus() {
    std::lock_guard<std::mutex> guard(mutex_);
    return status_;
}

HRESULT AsyncResult::SetStatus(HRESULT status) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = status;
    return S_OK;
}

HRESULT AsyncResult::GetObject(IUnknown** object) {
    SIM_FAULT(kIMFAsyncResultGetObject);
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!object_) return E_POINTER;
    *object = com::Ref<IUnknown>(object_).detach();
    return S_OK;
}

com::Ref<IMFAsyncResult> makeAsyncResult(IUnknown* object, IMFAsyncCallback* callback,
                                         IUnknown* state) {
    return com::Ref<IMFAsyncResult>::adopt(sim::com::make<AsyncResult>(object, callback, state));
}

HRESULT invokeOnQueue(DWORD queue, IMFAsyncResult* result) {
    com::Ref<IMFAsyncResult> item(result);
    if (isPlatformQueue(queue)) {
        pool().post([item]() mutable {
            invokeNow(item.get());
            item.reset();
        });
        return S_OK;
    }
    auto q = findQueue(queue);
    if (!q) return MF_E_INVALID_WORKQUEUE;
    std::lock_guard<std::mutex> guard(q->mutex);
    q->items.push_back(std::move(item));
    if (!q->running) {
        q->running = true;
        pool().post([q] { drain(q); });
    }
    return S_OK;
}

}  // namespace sim::mf

using sim::com::Ref;

HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result) {
    SIM_FAULT(kMFCreateAsyncResult);
    if (!result) return E_POINTER;
    *result = sim::mf::makeAsyncResult(object, callback, state).detach();
    return S_OK;
}

HRESULT MFAllocateSerialWorkQueue(DWORD base, DWORD* queue) {
    SIM_FAULT(kMFAllocateSerialWorkQueue);
    if (!queue) return E_POINTER;
    if (!sim::mf::platformStarted()) return MF_E_SHUTDOWN;
    if (!sim::mf::isPlatformQueue(base) && !sim::mf::findQueue(base)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(sim::mf::queuesMutex());
    DWORD id = sim::mf::nextQueue++;
    sim::mf::queues()[id] = std::make_shared<sim::mf::SerialQueue>();
    *queue = id;
    return S_OK;
}

HRESULT MFLockWorkQueue(DWORD queue) {
    SIM_FAULT(kMFLockWorkQueue);
    if (sim::mf::isPlatformQueue(queue)) return S_OK;
    auto q = sim::mf::findQueue(queue);
    if (!q) return MF_E_INVALID_WORKQUEUE;
    std::lock_guard<std::mutex> guard(q->mutex);
    q->locks++;
    return S_OK;
}

HRESULT MFUnlockWorkQueue(DWORD queue) {
    SIM_FAULT(kMFUnlockWorkQueue);
    if (sim::mf::isPlatformQueue(queue)) return S_OK;
    auto q = sim::mf::findQueue(queue);
    if (!q) return MF_E_INVALID_WORKQUEUE;
    bool gone = false;
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        gone = --q->locks == 0;
    }
    if (gone) {
        std::lock_guard<std::mutex> guard(sim::mf::queuesMutex());
        sim::mf::queues().erase(queue);
    }
    return S_OK;
}

HRESULT MFPutWorkItem(DWORD queue, IMFAsyncCallback* callback, IUnknown* state) {
    SIM_FAULT(kMFPutWorkItem);
    if (!callback) return E_POINTER;
    if (!sim::mf::platformStarted()) return MF_E_SHUTDOWN;
    auto result = sim::mf::makeAsyncResult(nullptr, callback, state);
    return sim::mf::invokeOnQueue(queue, result.get());
}
