// 2-D textures: the descriptions the runtime accepts, CPU memory behind each, and the DXGI
// surface every texture also is.
#include "device.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "../dxgi/formats.h"
#include "../kernel/objects.h"

namespace {
const sim::FaultPointOf<HRESULT> kID3D11DeviceCreateTexture2D{"ID3D11Device::CreateTexture2D",
                                                              sim::FailsWith::HResult};
}  // namespace

namespace sim::d3d11 {
namespace {

constexpr UINT kTextureBinds = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET |
                               D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_DECODER |
                               D3D11_BIND_VIDEO_ENCODER;
constexpr UINT kCpuAccess = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;

// Bytes per pixel of the packed formats, 0 for NV12 and formats this machine does not offer.
// The formats a texture may have here: the 8-bit colour formats and NV12.
bool modelledFormat(DXGI_FORMAT format) {
    return dxgi::eightBitColour(format) || format == DXGI_FORMAT_NV12;
}

bool validUsage(const D3D11_TEXTURE2D_DESC& d, const D3D11_SUBRESOURCE_DATA* initial) {
    if (d.CPUAccessFlags & ~kCpuAccess) return false;
    switch (d.Usage) {
        case D3D11_USAGE_DEFAULT:
            return d.CPUAccessFlags == 0;
        case D3D11_USAGE_IMMUTABLE:
            return d.CPUAccessFlags == 0 && initial != nullptr;
        case D3D11_USAGE_DYNAMIC:
            return d.CPUAccessFlags == D3D11_CPU_ACCESS_WRITE &&
                   (d.BindFlags & D3D11_BIND_SHADER_RESOURCE);
        case D3D11_USAGE_STAGING:
            return d.BindFlags == 0 && d.CPUAccessFlags != 0;
    }
    return false;
}

}  // namespace

Texture::Texture(Device* device, const D3D11_TEXTURE2D_DESC& desc, uint32_t rowPitch,
                 std::shared_ptr<model::SurfaceMemory> memory)
    : device_(device), desc_(desc), rowPitch_(rowPitch), memory_(std::move(memory)) {
    device_->AddRef();
    IUnknown* identity = nullptr;
    static_cast<ID3D11Device*>(device_)->QueryInterface(IID_IUnknown,
                                                        reinterpret_cast<void**>(&identity));
    if (identity) identity->Release();  // only the identity is kept; the texture holds the device
    // Kept under the texture's COM identity, which gpu::findSurface reaches from any interface.
    model::registerSurface(
        static_cast<IUnknown*>(static_cast<ID3D11Texture2D*>(this)),
        model::Surface{desc.Width, desc.Height, desc.Format, rowPitch, memory_, identity});
}

Texture::~Texture() {
    model::unregisterSurface(static_cast<IUnknown*>(static_cast<ID3D11Texture2D*>(this)));
    device_->Release();
}

void Texture::GetDevice(ID3D11Device** device) {
    if (!device) return;
    device_->AddRef();
    *device = device_;
}

void Texture::GetType(D3D11_RESOURCE_DIMENSION* dimension) {
    if (dimension) *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
}

void Texture::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    if (desc) *desc = desc_;
}

// A surface's parent is the device that made it.
HRESULT Texture::GetParent(REFIID riid, void** parent) {
    return device_->QueryInterface(riid, parent);
}

HRESULT Texture::GetDevice(REFIID riid, void** device) {
    return device_->QueryInterface(riid, device);
}

HRESULT Texture::GetDesc(DXGI_SURFACE_DESC* desc) {
    if (!desc) return E_INVALIDARG;
    desc->Width = desc_.Width;
    desc->Height = desc_.Height;
    desc->Format = desc_.Format;
    desc->SampleDesc = desc_.SampleDesc;
    return S_OK;
}

Texture* textureOf(IUnknown* resource) {
    if (!resource) return nullptr;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(resource->QueryInterface(IID_PPV_ARGS(&texture)))) return nullptr;
    auto* ours = dynamic_cast<Texture*>(texture);
    texture->Release();
    return ours;
}

HRESULT createTexture2D(Device* device, const D3D11_TEXTURE2D_DESC* desc,
                        const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** texture) {
    if (texture) *texture = nullptr;
    SIM_FAULT(kID3D11DeviceCreateTexture2D);
    if (!desc) return E_INVALIDARG;
    const D3D11_TEXTURE2D_DESC& d = *desc;
    bool nv12 = d.Format == DXGI_FORMAT_NV12;
    if (!modelledFormat(d.Format)) return E_INVALIDARG;
    if (d.Width == 0 || d.Height == 0 || d.Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
        d.Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION) {
        return E_INVALIDARG;
    }
    // NV12 subsamples chroma 2 x 2: both sizes must be even.
    if (nv12 && ((d.Width & 1) || (d.Height & 1))) return E_INVALIDARG;
    // Mip chains, arrays and multisampling are not modelled: one subresource per texture.
    bool single = d.MipLevels == 1 || (d.MipLevels == 0 && d.Width == 1 && d.Height == 1);
    if (!single || d.ArraySize != 1 || d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0)
        return E_INVALIDARG;
    if ((d.BindFlags & ~kTextureBinds) || !validUsage(d, initial)) return E_INVALIDARG;
    if (initial && (!initial->pSysMem || initial->SysMemPitch == 0)) return E_INVALIDARG;

    // Rows are aligned as drivers align them, so readers must honour the row pitch.
    uint32_t rowBytes = dxgi::rowBytes(d.Format, d.Width);
    uint32_t rowPitch = (rowBytes + 63) & ~63u;
    uint32_t rows = dxgi::surfaceRows(d.Format, d.Height);
    if (!texture) return S_FALSE;  // the description is valid

    auto memory = std::make_shared<model::SurfaceMemory>();
    try {
        memory->bytes.assign(size_t(dxgi::surfaceBytes(d.Format, rowPitch, d.Height)), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (initial) {
        const auto* src = static_cast<const uint8_t*>(initial->pSysMem);
        uint32_t copy = std::min(rowBytes, initial->SysMemPitch);
        for (uint32_t row = 0; row < rows; row++) {
            std::memcpy(memory->bytes.data() + size_t(rowPitch) * row,
                        src + size_t(initial->SysMemPitch) * row, copy);
        }
    }
    D3D11_TEXTURE2D_DESC stored = d;
    stored.MipLevels = 1;
    *texture = com::make<Texture>(device, stored, rowPitch, std::move(memory));
    return S_OK;
}

}  // namespace sim::d3d11
