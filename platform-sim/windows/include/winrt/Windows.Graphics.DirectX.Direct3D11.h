// Direct3D devices and surfaces as the Windows Runtime sees them, declared in
// impl/Windows.Graphics.DirectX.Direct3D11.2.h.
#pragma once
#pragma GCC system_header

#include "base.h"
#include "Windows.Graphics.DirectX.h"
#include "impl/Windows.Graphics.DirectX.Direct3D11.2.h"

namespace winrt::Windows::Graphics::DirectX::Direct3D11 {

inline auto IDirect3DDevice::Trim() const {
    check_hresult(sim_abi_as<sim_abi>()->Trim());
}

inline auto IDirect3DSurface::Description() const {
    ABI::Windows::Graphics::DirectX::Direct3D11::Direct3DSurfaceDescription d{};
    check_hresult(sim_abi_as<sim_abi>()->get_Description(&d));
    return Direct3DSurfaceDescription{DirectXPixelFormat(d.Format), d.Width, d.Height};
}

}  // namespace winrt::Windows::Graphics::DirectX::Direct3D11
