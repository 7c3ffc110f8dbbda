// The clipboard of the window station, shared by every process of the machine.
#pragma once
#pragma GCC system_header

#include "../minwindef.h"
#include "winbase_globalmem.h"

#define CF_TEXT 1
#define CF_UNICODETEXT 13
#define CF_HDROP 15

WINUSERAPI BOOL WINAPI OpenClipboard(HWND hWndNewOwner);
WINUSERAPI BOOL WINAPI CloseClipboard(void);
WINUSERAPI BOOL WINAPI EmptyClipboard(void);
WINUSERAPI HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem);
WINUSERAPI HANDLE WINAPI GetClipboardData(UINT uFormat);
WINUSERAPI BOOL WINAPI IsClipboardFormatAvailable(UINT format);
WINUSERAPI UINT WINAPI EnumClipboardFormats(UINT format);
WINUSERAPI DWORD WINAPI GetClipboardSequenceNumber(void);
WINUSERAPI HWND WINAPI GetClipboardOwner(void);
