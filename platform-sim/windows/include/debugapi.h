// Debugger output.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

WINBASEAPI void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
