// The desktops of the window station as other families see them: which desktop a thread is on
// and which one receives input.
#pragma once

#include <windows.h>

#include <string>

#include "platform_sim/machine.h"

namespace sim::desktops {

// The name of the desktop the calling thread is attached to.
std::wstring threadDesktopName();
// The name of the desktop that receives input now.
std::wstring inputDesktopName();
// What a desktop shows on every monitor; null when it shows each monitor's own picture.
sim::Json desktopPicture(const std::wstring& name);
// Whether the calling process may read what the desktop shows (its DACL grants it
// DESKTOP_READOBJECTS).
bool processMayRead(const std::wstring& name);
// A thread that owns windows or hooks can no longer change its desktop; the families that create
// them tell this one.
void noteThreadOwnsUserObjects(DWORD threadId);

}  // namespace sim::desktops
