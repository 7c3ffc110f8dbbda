// Pointer records as absolute mouse positions on the virtual desktop (0 to 65535 across it).
#pragma once

#include <windows.h>

#include <cstdint>

// Kind 1: x and y (0 to 1) on `monitor`, the captured monitor; kind 6: virtual-screen pixels,
// clamped to it. False when the record is skipped: a virtual screen under 2 x 2 pixels, or (kind
// 1) no captured monitor yet.
bool absolutePointer(uint32_t kind, double x, double y, const RECT& monitor,
                     const RECT& virtualScreen, LONG& dx, LONG& dy);
