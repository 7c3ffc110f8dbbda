// The process's command line.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

WINBASEAPI LPWSTR WINAPI GetCommandLineW(void);

// The standard handles: what the process was started with (the parent's pipes, a file, the
// console), read and written with ReadFile and WriteFile, byte for byte.
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
WINBASEAPI HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
