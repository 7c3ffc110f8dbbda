// Restore on exit: waits until a process has ended, then has Windows re-apply the display
// configuration its database holds for the displays connected now.
#pragma once

#include <windows.h>

// Returns the exit code: 0 when the configuration was applied, else 1.
int restoreOnExit(HINSTANCE instance, DWORD processId);
