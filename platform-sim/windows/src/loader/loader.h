// The loader as the platform's own components use it: libraries loaded from the machine's drives
// (the simulated frame server loads camera sources through it without consuming the faults meant
// for the system's calls), and the exports of the system libraries that GetProcAddress finds.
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

// A family that stands in for a system library's export looked up at run time registers it at
// load:
//   static const sim::loader::Export e{"ntdll.dll", "NtQueryInformationProcess", FARPROC(&fn)};
// An export that only some Windows versions have names the test of the machine's version
// (`present`); on a machine where it answers false, GetProcAddress does not find the export. An
// export with an ordinal (non-zero) is found by it too (GetProcAddress with MAKEINTRESOURCEA),
// also on a machine whose description removes its name (loader.missingExports).
struct Export {
    Export(const char* module, const char* name, FARPROC function, bool (*present)() = nullptr,
           WORD ordinal = 0);
};

}  // namespace sim::loader
