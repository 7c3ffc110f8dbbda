// A BGRA texture of the GPU device filled with given pixels, for tests and benchmarks that feed
// the converter and the encoder pictures of their own.
#pragma once

#include <d3d11.h>
#include <winrt/base.h>

#include <cstdint>
#include <vector>

// `pixels` holds width x height values 0xAARRGGBB, row after row. Raises winrt::hresult_error.
inline winrt::com_ptr<ID3D11Texture2D> BgraTexture(ID3D11Device* device, uint32_t width,
                                                   uint32_t height,
                                                   const std::vector<uint32_t>& pixels) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA data{pixels.data(), width * 4, 0};
    winrt::com_ptr<ID3D11Texture2D> texture;
    winrt::check_hresult(device->CreateTexture2D(&desc, &data, texture.put()));
    return texture;
}
