// Windows.Storage.Streams' declarations: IBuffer, its properties defined in
// Windows.Storage.Streams.h. Its data() is whole here, as the projection gives it wherever
// IBuffer is declared.
#pragma once
#pragma GCC system_header

#include <cstdint>

#include "../base.h"

#include "../../sim/interfaces_begin.h"

namespace ABI::Windows::Storage::Streams {

struct IBuffer : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x905A0FE0, 0xBC53, 0x11DF, 0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6,
                  0x86, 0xDA);
    virtual HRESULT STDMETHODCALLTYPE get_Capacity(uint32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Length(uint32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Length(uint32_t value) = 0;
};

}  // namespace ABI::Windows::Storage::Streams

namespace winrt::impl {

// The classic COM interface behind IBuffer's bytes, through which the projection's data() reads
// them. The SDK declares it in robuffer.h, which the projection's headers do not give.
struct IBufferByteAccess : ::IUnknown {
    SIM_INTERFACE(::IUnknown, 0x905A0FEF, 0xBC53, 0x11DF, 0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86,
                  0xDA);
    virtual HRESULT STDMETHODCALLTYPE Buffer(uint8_t** value) = 0;
};

}  // namespace winrt::impl

namespace winrt::Windows::Storage::Streams {

class IBuffer : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = ::ABI::Windows::Storage::Streams::IBuffer;

  public:
    using IInspectable::IInspectable;

    auto Capacity() const;
    auto Length() const;
    auto Length(uint32_t value) const;
    uint8_t* data() const {
        auto access = as<impl::IBufferByteAccess>();
        uint8_t* bytes = nullptr;
        check_hresult(access->Buffer(&bytes));
        return bytes;
    }
};

}  // namespace winrt::Windows::Storage::Streams

#include "../../sim/interfaces_end.h"
