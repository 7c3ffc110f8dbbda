// The lock state of the program's own session, as Remote Desktop Services reports it.
#pragma once

// Whether the session is locked (wantLocked) or unlocked (!wantLocked). A failed or unclear
// answer is neither.
bool isSessionInLockState(bool wantLocked);
