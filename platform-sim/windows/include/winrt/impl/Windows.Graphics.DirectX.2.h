// Windows.Graphics.DirectX's declarations: its enumerations are whole wherever they are declared.
#pragma once
#pragma GCC system_header

#include <cstdint>

#include "../base.h"

namespace winrt::Windows::Graphics::DirectX {
enum class DirectXPixelFormat : int32_t {
    Unknown = 0,
    R8G8B8A8UIntNormalized = 28,
    B8G8R8A8UIntNormalized = 87,
    NV12 = 103,
};
}  // namespace winrt::Windows::Graphics::DirectX
