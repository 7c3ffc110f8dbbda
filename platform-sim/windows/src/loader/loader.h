// The loader as the platform's own components use it (the simulated frame server loads camera
// sources through it without consuming the faults meant for the system's calls).
#pragma once

#include <windows.h>

#include <string>

namespace sim::loader {

// LoadLibraryExW without the fault check; null with the Win32 error in `error`.
HMODULE load(const std::wstring& path, DWORD& error);
void* symbol(HMODULE module, const char* name);
bool unload(HMODULE module);
// Number of libraries this process has loaded and not yet freed.
size_t loadedCount();

}  // namespace sim::loader
