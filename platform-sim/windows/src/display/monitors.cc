#include "monitors.h"

namespace sim::display {
namespace {
// Real HMONITOR values are small tagged numbers too; 0x10001 keeps index 0 away from null.
constexpr uintptr_t kHandleBase = 0x10001;
}  // namespace

HMONITOR monitorHandle(int index) {
    return reinterpret_cast<HMONITOR>(kHandleBase + uintptr_t(index));
}

std::optional<model::Monitor> monitorFromHandle(HMONITOR monitor) {
    auto value = reinterpret_cast<uintptr_t>(monitor);
    if (value < kHandleBase || value - kHandleBase > uintptr_t(INT32_MAX)) return std::nullopt;
    return model::monitor(int(value - kHandleBase));
}

}  // namespace sim::display
