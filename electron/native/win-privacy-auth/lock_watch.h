// Lock and wait, and lock only: on the shell's go-ahead the workstation is locked, then the
// program's own session is watched until it was seen locked (lock only) or locked and then
// unlocked again (lock and wait), within the time limit.
#pragma once

#include <windows.h>

// Returns the exit code: 0 when the session was seen in the asked states in time, else 1.
int runLockWatch(HINSTANCE instance, bool lockOnly);
