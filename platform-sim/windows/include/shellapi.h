// Shell command-line parsing.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

WINBASEAPI LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
