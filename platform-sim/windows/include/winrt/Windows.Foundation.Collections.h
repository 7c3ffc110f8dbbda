// Windows.Foundation.Collections: IVector of runtime objects, declared in
// impl/Windows.Foundation.Collections.2.h.
#pragma once
#pragma GCC system_header

#include "base.h"
#include "Windows.Foundation.h"
#include "impl/Windows.Foundation.2.h"
#include "impl/Windows.Foundation.Collections.2.h"

namespace winrt::Windows::Foundation::Collections {

template <typename T>
auto IVector<T>::GetAt(uint32_t index) const {
    T item{nullptr};
    check_hresult(sim_abi_as<sim_abi>()->GetAt(index, put_abi(item)));
    return item;
}
template <typename T>
auto IVector<T>::Size() const {
    uint32_t n = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_Size(&n));
    return n;
}
template <typename T>
auto IVector<T>::Append(const T& item) const {
    check_hresult(sim_abi_as<sim_abi>()->Append(get_abi(item)));
}
template <typename T>
auto IVector<T>::Clear() const {
    check_hresult(sim_abi_as<sim_abi>()->Clear());
}

}  // namespace winrt::Windows::Foundation::Collections
