// Common controls (comctl32.dll version 6): the window subclass functions. The library exports
// them by ordinal only (410 to 413); its import library binds the names to those ordinals.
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
