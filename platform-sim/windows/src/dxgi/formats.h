// The sizes of the pixel formats the platform's surfaces use, defined once for Direct3D, Media
// Foundation and capture.
#pragma once

#include <dxgiformat.h>

#include <cstdint>

namespace sim::dxgi {

// The formats of four 8-bit channels (RGBA or BGRA order, any colour space).
constexpr bool eightBitColour(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8X8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            return true;
        default:
            return false;
    }
}

// Bytes of one pixel of a packed format; 0 for a planar (NV12) or unknown one.
constexpr uint32_t bytesPerPixel(DXGI_FORMAT format) {
    if (eightBitColour(format)) return 4;
    switch (format) {
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
            return 16;
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            return 8;
        case DXGI_FORMAT_R10G10B10A2_UNORM:
            return 4;
        default:
            return 0;
    }
}

// Bytes of one row without padding (for NV12 a row of either plane); 0 for an unknown format.
constexpr uint32_t rowBytes(DXGI_FORMAT format, uint32_t width) {
    return format == DXGI_FORMAT_NV12 ? width : width * bytesPerPixel(format);
}

// Rows of a surface `height` pixels high: NV12's interleaved chroma plane (height / 2 rows)
// follows its luma plane with the same pitch.
constexpr uint32_t surfaceRows(DXGI_FORMAT format, uint32_t height) {
    return format == DXGI_FORMAT_NV12 ? height + height / 2 : height;
}

// Bytes of a whole surface whose rows are `rowPitch` apart.
constexpr uint64_t surfaceBytes(DXGI_FORMAT format, uint32_t rowPitch, uint32_t height) {
    return uint64_t(rowPitch) * surfaceRows(format, height);
}

}  // namespace sim::dxgi
