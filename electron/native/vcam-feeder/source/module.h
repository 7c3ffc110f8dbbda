// The library's process-wide records: its module handle and the count of live objects and
// server locks that DllCanUnloadNow reports.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

std::atomic<uint32_t>& ModuleObjectCount();
HMODULE CameraModuleHandle();
