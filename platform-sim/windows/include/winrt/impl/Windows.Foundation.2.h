// Windows.Foundation's declarations, as the headers of the namespaces that use its types give
// them: typed event handlers, asynchronous operations and IClosable, with their members declared
// and their return types left to be deduced. The members are defined in Windows.Foundation.h, so
// code that calls one without including that header is refused, as the SDK's projection refuses
// it.
#pragma once
#pragma GCC system_header

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "../base.h"

#include "../../sim/interfaces_begin.h"

namespace winrt::impl {

// The ABI of every delegate: Invoke with borrowed ABI pointers, the failure as the result.
struct delegate_abi : ::IUnknown {
    SIM_INTERFACE(::IUnknown, 0x9DE1C534, 0x6AE1, 0x11E0, 0x84, 0xE1, 0x18, 0xA9, 0x05, 0xBC, 0xC5,
                  0x3F);
    virtual HRESULT STDMETHODCALLTYPE Invoke(void* sender, void* args) = 0;
};

// The state of an asynchronous operation, completed by whoever runs it (Windows.Foundation.h).
template <typename T>
class async_state;

// IClosable's Close, on every runtime class that has it: through the class's default ABI
// interface, whose last method it is.
template <typename D>
struct consume_Windows_Foundation_IClosable {
    auto Close() const;
};

}  // namespace winrt::impl

namespace winrt::Windows::Foundation {

template <typename S, typename A>
class TypedEventHandler {
  public:
    TypedEventHandler(std::nullptr_t = nullptr) noexcept {}
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TypedEventHandler> &&
             std::is_invocable_v<F, const S&, const A&>) TypedEventHandler(F f)
        : TypedEventHandler(std::function<void(const S&, const A&)>(std::move(f)), std::in_place) {}
    template <typename O, typename M>
    TypedEventHandler(O* object, M method);
    explicit operator bool() const noexcept { return bool(abi_); }
    auto operator()(const S& sender, const A& args) const;

  private:
    friend struct impl::projection;
    TypedEventHandler(std::function<void(const S&, const A&)> f, std::in_place_t);
    impl::delegate_abi* sim_get() const noexcept { return abi_.get(); }
    com_ptr<impl::delegate_abi> abi_;
};

enum class AsyncStatus : int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

template <typename T>
class IAsyncOperation {
  public:
    IAsyncOperation(std::nullptr_t = nullptr) noexcept {}
    explicit IAsyncOperation(std::shared_ptr<impl::async_state<T>> state) noexcept
        : state_(std::move(state)) {}
    explicit operator bool() const noexcept { return bool(state_); }
    // Blocks until the operation ends; its failure is raised.
    auto get() const;
    auto Status() const;
    // Waits at most `timeout` for the operation to end and gives its status then.
    auto wait_for(const TimeSpan& timeout) const;
    auto Cancel() const;

  private:
    std::shared_ptr<impl::async_state<T>> state_;
};

}  // namespace winrt::Windows::Foundation

namespace winrt::impl {
// A projected event's add and remove, over the ABI's add_X and remove_X.
template <typename Abi, typename Handler>
event_token add_event(Abi* abi, HRESULT (STDMETHODCALLTYPE Abi::*add)(delegate_abi*, int64_t*),
                      const Handler& handler) {
    event_token token;
    check_hresult((abi->*add)(projection::get(handler), &token.value));
    return token;
}
template <typename Abi>
void remove_event(::IUnknown* object, HRESULT (STDMETHODCALLTYPE Abi::*remove)(int64_t),
                  const event_token& token) noexcept {
    if (auto* abi = static_cast<Abi*>(static_cast<void*>(object))) (abi->*remove)(token.value);
}
}  // namespace winrt::impl

#include "../../sim/interfaces_end.h"
