// The Windows version of the machine, as RtlGetVersion reports it.
#pragma once

#include <cstdint>

namespace sim::version {

struct WindowsVersion {
    uint32_t major = 10, minor = 0, build = 22631;
};
// From the description section "version": {"major": 10, "minor": 0, "build": 22631}.
const WindowsVersion& windowsVersion();

}  // namespace sim::version
