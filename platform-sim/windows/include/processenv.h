// The process's command line.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

WINBASEAPI LPWSTR WINAPI GetCommandLineW(void);
