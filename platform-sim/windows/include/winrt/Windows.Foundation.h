// Windows.Foundation: typed event handlers, event sources, asynchronous operations and IClosable.
// Their declarations are in impl/Windows.Foundation.2.h, which the headers of the namespaces that
// use them include; their members are defined here.
#pragma once
#pragma GCC system_header

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base.h"
#include "impl/Windows.Foundation.Collections.2.h"
#include "impl/Windows.Foundation.2.h"

namespace winrt {
namespace impl {

// Wraps a borrowed ABI pointer as a projected value without taking its reference.
template <typename T>
T borrow(void* abi) {
    if constexpr (is_projected<T>) {
        T value{nullptr};
        if (abi) {
            static_cast<::IUnknown*>(abi)->AddRef();
            *put_abi(value) = abi;
        }
        return value;
    } else {
        return *static_cast<T*>(abi);
    }
}

template <typename S, typename A>
class delegate_object final : public delegate_abi {
  public:
    explicit delegate_object(std::function<void(const S&, const A&)> f) : f_(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(delegate_abi)) {
            AddRef();
            *out = static_cast<delegate_abi*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(void* sender, void* args) override {
        try {
            f_(borrow<S>(sender), borrow<A>(args));
            return S_OK;
        } catch (...) {
            return to_hresult();
        }
    }

  private:
    std::function<void(const S&, const A&)> f_;
    std::atomic<ULONG> refs_{1};
};

template <typename D>
auto consume_Windows_Foundation_IClosable<D>::Close() const {
    check_hresult(projection::default_abi(static_cast<const D&>(*this))->Close());
}

}  // namespace impl

namespace Windows::Foundation {

template <typename S, typename A>
TypedEventHandler<S, A>::TypedEventHandler(std::function<void(const S&, const A&)> f,
                                           std::in_place_t)
    : abi_(new impl::delegate_object<S, A>(std::move(f)), take_ownership_from_abi) {}

template <typename S, typename A>
template <typename O, typename M>
TypedEventHandler<S, A>::TypedEventHandler(O* object, M method)
    : TypedEventHandler([object, method](const S& s, const A& a) { (object->*method)(s, a); }) {}

template <typename S, typename A>
auto TypedEventHandler<S, A>::operator()(const S& sender, const A& args) const {
    if (!abi_) impl::null_object_call();
    check_hresult(abi_->Invoke(get_abi(sender), get_abi(args)));
}

}  // namespace Windows::Foundation

namespace impl {

// An event of a runtime object: handlers in registration order, each call's failure handed back
// to the raising object. Handlers run outside the lock, so they may run on several threads at
// once and may add or remove handlers.
class event_source {
  public:
    event_token add(delegate_abi* handler) {
        if (!handler) throw_hresult(E_INVALIDARG);
        std::lock_guard<std::mutex> lock(mutex_);
        com_ptr<delegate_abi> ref;
        ref.copy_from(handler);
        int64_t token = ++next_;
        handlers_.emplace(token, std::move(ref));
        return event_token{token};
    }
    void remove(event_token token) {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_.erase(token.value);
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return handlers_.empty();
    }
    // The handlers registered now, for a raise that must see exactly them.
    std::vector<com_ptr<delegate_abi>> handlers() const {
        std::vector<com_ptr<delegate_abi>> current;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [token, handler] : handlers_) current.push_back(handler);
        return current;
    }
    // Calls every handler; returns the first failure, or S_OK.
    HRESULT invoke(void* sender, void* args) const { return invoke(handlers(), sender, args); }
    static HRESULT invoke(const std::vector<com_ptr<delegate_abi>>& current, void* sender,
                          void* args) {
        HRESULT result = S_OK;
        for (const auto& handler : current) {
            HRESULT hr = handler->Invoke(sender, args);
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        return result;
    }

  private:
    mutable std::mutex mutex_;
    std::map<int64_t, com_ptr<delegate_abi>> handlers_;
    int64_t next_ = 0;
};

// Timed waits on asynchronous operations run on the machine clock, as every timed wait does;
// a finished operation wakes them.
__attribute__((visibility("default"))) void sim_wait_machine(int64_t timeoutNs,
                                                             const std::function<bool()>& done);
__attribute__((visibility("default"))) void sim_wake_machine();

template <typename T>
class async_state {
  public:
    void complete(T value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (status_ != Windows::Foundation::AsyncStatus::Started) return;
            value_ = std::move(value);
            status_ = Windows::Foundation::AsyncStatus::Completed;
        }
        done_.notify_all();
        sim_wake_machine();
    }
    void fail(hresult code, hstring message = {}) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (status_ != Windows::Foundation::AsyncStatus::Started) return;
            error_ = message.empty() ? hresult_error(code) : hresult_error(code, message);
            status_ = Windows::Foundation::AsyncStatus::Error;
        }
        done_.notify_all();
        sim_wake_machine();
    }
    void cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (status_ != Windows::Foundation::AsyncStatus::Started) return;
            status_ = Windows::Foundation::AsyncStatus::Canceled;
        }
        done_.notify_all();
        sim_wake_machine();
    }
    Windows::Foundation::AsyncStatus status() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }
    T get() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return status_ != Windows::Foundation::AsyncStatus::Started; });
        if (status_ == Windows::Foundation::AsyncStatus::Error) throw *error_;
        if (status_ == Windows::Foundation::AsyncStatus::Canceled) {
            throw hresult_error(HRESULT(0x800704C7));  // HRESULT_FROM_WIN32(ERROR_CANCELLED)
        }
        return *value_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    Windows::Foundation::AsyncStatus status_ = Windows::Foundation::AsyncStatus::Started;
    std::optional<T> value_;
    std::optional<hresult_error> error_;
};

}  // namespace impl

namespace Windows::Foundation {

template <typename T>
auto IAsyncOperation<T>::get() const {
    if (!state_) impl::null_object_call();
    return state_->get();
}
template <typename T>
auto IAsyncOperation<T>::Status() const {
    if (!state_) impl::null_object_call();
    return state_->status();
}
template <typename T>
auto IAsyncOperation<T>::wait_for(const TimeSpan& timeout) const {
    if (!state_) impl::null_object_call();
    auto state = state_;
    impl::sim_wait_machine(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count(),
                           [state] { return state->status() != AsyncStatus::Started; });
    return state_->status();
}
template <typename T>
auto IAsyncOperation<T>::Cancel() const {
    if (!state_) impl::null_object_call();
    state_->cancel();
}

}  // namespace Windows::Foundation
}  // namespace winrt
