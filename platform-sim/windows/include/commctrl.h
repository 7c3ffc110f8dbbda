// Common controls (comctl32.dll): the window subclass functions. Both versions of the library,
// 5.82 (what a process gets whose manifest does not ask for Common Controls 6) and 6, export
// them as ordinals 410 to 413: SetWindowSubclass 410, GetWindowSubclass 411,
// RemoveWindowSubclass 412, DefSubclassProc 413. Since Windows XP SP1 SetWindowSubclass,
// RemoveWindowSubclass and DefSubclassProc are exported by name as well, in both versions;
// GetWindowSubclass has a name in version 6 only (5.82 exports it as ordinal 411 alone; Microsoft
// documents it from version 6, the other three from 5.8), so code that must load in either
// process finds it by ordinal (GetProcAddress with MAKEINTRESOURCEA(411)).
#pragma once
#pragma GCC system_header

#include "minwindef.h"

typedef LRESULT(CALLBACK* SUBCLASSPROC)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR uIdSubclass, DWORD_PTR dwRefData);

WINUSERAPI BOOL WINAPI SetWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass,
                                         DWORD_PTR dwRefData);
WINUSERAPI BOOL WINAPI GetWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass,
                                         DWORD_PTR* pdwRefData);
WINUSERAPI BOOL WINAPI RemoveWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass,
                                            UINT_PTR uIdSubclass);
WINUSERAPI LRESULT WINAPI DefSubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
