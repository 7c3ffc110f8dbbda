// Shell command-line parsing.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

WINBASEAPI LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

// Dropped files: a CF_HDROP block (DROPFILES, shlobj_core.h).
typedef struct HDROP__* HDROP;
WINBASEAPI UINT WINAPI DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);
