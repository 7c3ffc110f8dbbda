// Windows.Storage.Streams: IBuffer, declared in impl/Windows.Storage.Streams.2.h.
#pragma once
#pragma GCC system_header

#include "base.h"
#include "impl/Windows.Foundation.2.h"
#include "impl/Windows.Foundation.Collections.2.h"
#include "impl/Windows.Storage.Streams.2.h"

namespace winrt::Windows::Storage::Streams {

inline auto IBuffer::Capacity() const {
    uint32_t v = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_Capacity(&v));
    return v;
}
inline auto IBuffer::Length() const {
    uint32_t v = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_Length(&v));
    return v;
}
inline auto IBuffer::Length(uint32_t value) const {
    check_hresult(sim_abi_as<sim_abi>()->put_Length(value));
}

}  // namespace winrt::Windows::Storage::Streams
