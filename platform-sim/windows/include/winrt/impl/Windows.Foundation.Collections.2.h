// Windows.Foundation.Collections' declarations: IVector, its members defined in
// Windows.Foundation.Collections.h.
#pragma once
#pragma GCC system_header

#include <cstdint>

#include "../base.h"
#include "Windows.Foundation.2.h"

#include "../../sim/interfaces_begin.h"

namespace winrt::impl {

// The ABI of every vector here, IVector<IInspectable*>'s: elements go in and out as IInspectable
// pointers.
struct IVectorOfObjects : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x913337E9, 0x11A1, 0x4345, 0xA3, 0xA2, 0x4E, 0x7F, 0x95, 0x6E,
                  0x22, 0x2D);
    virtual HRESULT STDMETHODCALLTYPE GetAt(uint32_t index, void** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(uint32_t* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Append(void* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
};

}  // namespace winrt::impl

namespace winrt::Windows::Foundation::Collections {

template <typename T>
class IVector : public IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::IVectorOfObjects;

  public:
    using IInspectable::IInspectable;

    auto GetAt(uint32_t index) const;
    auto Size() const;
    auto Append(const T& item) const;
    auto Clear() const;
};

}  // namespace winrt::Windows::Foundation::Collections

#include "../../sim/interfaces_end.h"
