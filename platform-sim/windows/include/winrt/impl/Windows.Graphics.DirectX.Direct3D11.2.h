// The declarations of Direct3D devices and surfaces as the Windows Runtime sees them; their
// members are defined in Windows.Graphics.DirectX.Direct3D11.h.
#pragma once
#pragma GCC system_header

#include <cstdint>

#include "../base.h"
#include "Windows.Graphics.DirectX.2.h"

#include "../../sim/interfaces_begin.h"

namespace ABI::Windows::Graphics::DirectX::Direct3D11 {
struct IDirect3DDevice : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xA37624AB, 0x8D5F, 0x4650, 0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B,
                  0xC6, 0x70);
    virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};
struct Direct3DSurfaceDescription {
    int32_t Format;
    int32_t Width;
    int32_t Height;
};
struct IDirect3DSurface : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x0BF4A146, 0x13C1, 0x4694, 0xBE, 0xE3, 0x7A, 0xBF, 0x15, 0xEA,
                  0xF5, 0x86);
    virtual HRESULT STDMETHODCALLTYPE get_Description(Direct3DSurfaceDescription* value) = 0;
};
}  // namespace ABI::Windows::Graphics::DirectX::Direct3D11

namespace winrt::Windows::Graphics::DirectX::Direct3D11 {

struct Direct3DSurfaceDescription {
    DirectXPixelFormat Format = DirectXPixelFormat::Unknown;
    int32_t Width = 0;
    int32_t Height = 0;
};

class IDirect3DDevice : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice;

  public:
    using IInspectable::IInspectable;
    auto Trim() const;
};

class IDirect3DSurface : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = ABI::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface;

  public:
    using IInspectable::IInspectable;
    auto Description() const;
};

}  // namespace winrt::Windows::Graphics::DirectX::Direct3D11

#include "../../sim/interfaces_end.h"
