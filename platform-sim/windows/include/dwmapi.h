// Desktop Window Manager: the attributes of a window as composed on the desktop.
#pragma once
#pragma GCC system_header

#include "windows.h"

enum DWMWINDOWATTRIBUTE {
    DWMWA_EXTENDED_FRAME_BOUNDS = 9,
};

HRESULT WINAPI DwmGetWindowAttribute(HWND hwnd, DWORD dwAttribute, PVOID pvAttribute,
                                     DWORD cbAttribute);
