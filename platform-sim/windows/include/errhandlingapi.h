// The calling thread's last error.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);
