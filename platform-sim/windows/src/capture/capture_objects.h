// What the capture family's objects share: the ABI namespace, the runtime object base and the
// one pixel format capture produces.
#pragma once

#include <dxgiformat.h>
#include <winrt/Windows.Graphics.Capture.h>

#include "../winrt/runtime_object.h"

namespace sim::capture {

namespace abi = ABI::Windows::Graphics::Capture;
using ::winrt::com_ptr;

template <typename... I>
using Inspectable = winrt::RuntimeObject<I...>;

// Frame pools take DirectXPixelFormat values, which are DXGI_FORMAT's; only BGRA is captured.
constexpr int32_t kFormatBgra = DXGI_FORMAT_B8G8R8A8_UNORM;

// Whether this process has been allowed capture without the border: until it has, a session
// draws the border whatever IsBorderRequired says.
bool borderlessCaptureAllowed();

}  // namespace sim::capture
