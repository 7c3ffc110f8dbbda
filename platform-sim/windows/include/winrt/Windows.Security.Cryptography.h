// Windows.Security.Cryptography: CryptographicBuffer, the part that makes buffers from bytes.
#pragma once
#pragma GCC system_header

#include "base.h"
#include "impl/Windows.Storage.Streams.2.h"

#include "../sim/interfaces_begin.h"

namespace ABI::Windows::Security::Cryptography {

struct ICryptographicBufferStatics : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x320B7E22, 0x3CB0, 0x4CDF, 0x86, 0x63, 0x1D, 0x28, 0x91, 0x00,
                  0x65, 0xEB);
    virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(uint32_t length, const uint8_t* value,
                                                          void** buffer) = 0;
};

}  // namespace ABI::Windows::Security::Cryptography

namespace winrt::Windows::Security::Cryptography {

class CryptographicBuffer {
  private:
    friend struct impl::projection;
    static constexpr const wchar_t* sim_class_name =
        L"Windows.Security.Cryptography.CryptographicBuffer";

  public:
    static Storage::Streams::IBuffer CreateFromByteArray(array_view<const uint8_t> value) {
        Storage::Streams::IBuffer buffer{nullptr};
        check_hresult(get_activation_factory<
                          CryptographicBuffer,
                          ::ABI::Windows::Security::Cryptography::ICryptographicBufferStatics>()
                          ->CreateFromByteArray(value.size(), value.data(), put_abi(buffer)));
        return buffer;
    }
};

}  // namespace winrt::Windows::Security::Cryptography

#include "../sim/interfaces_end.h"
