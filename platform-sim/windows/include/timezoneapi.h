// Conversions of file times.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

WINBASEAPI BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
