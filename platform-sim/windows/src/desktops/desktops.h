// The desktops of the window station as other families see them: which desktop a thread is on
// and which one receives input.
#pragma once

#include <windows.h>

#include <string>

namespace sim::desktops {

// The name of the desktop the calling thread is attached to.
std::wstring threadDesktopName();
// The name of the desktop that receives input now.
std::wstring inputDesktopName();
// A thread that owns windows or hooks can no longer change its desktop; the families that create
// them tell this one.
void noteThreadOwnsUserObjects(DWORD threadId);

}  // namespace sim::desktops
