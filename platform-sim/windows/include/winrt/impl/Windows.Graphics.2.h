// Windows.Graphics' declarations: its structures are whole wherever they are declared.
#pragma once
#pragma GCC system_header

#include <cstdint>

#include "../base.h"

namespace winrt::Windows::Graphics {
struct SizeInt32 {
    int32_t Width = 0;
    int32_t Height = 0;
    friend bool operator==(const SizeInt32& a, const SizeInt32& b) {
        return a.Width == b.Width && a.Height == b.Height;
    }
};
}  // namespace winrt::Windows::Graphics
