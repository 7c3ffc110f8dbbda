// What the shell asks for, read from the command-line text after the program name (the whole
// text, not split into arguments).
#pragma once

#include <windows.h>

enum class Mode { LockAndWait, LockOnly, RestoreOnExit };

struct Invocation {
    Mode mode = Mode::LockAndWait;
    DWORD processId = 0;  // restore on exit: the process to wait for; 0 when there is none
};

Invocation parseCommandLine(const wchar_t* text);

// A process id: optional leading blanks, an optional sign (a minus negates modulo 2^32), then
// decimal digits up to the first other character. No digits, or a value past 32 bits, is 0: no
// process to wait for.
DWORD parseProcessId(const wchar_t* text);
