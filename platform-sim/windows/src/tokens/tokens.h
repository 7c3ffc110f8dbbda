// Access tokens of the machine's processes, shared with the families that take a token (known
// folders for a user).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "../kernel/objects.h"

namespace sim::tokens {

struct TokenObject : kernel::Object {
    ProcessIdentity identity;  // user, session and integrity of the process it came from
    DWORD access = 0;
    const char* typeName() const override { return "Token"; }
};

// The identity of the process behind a process handle (GetCurrentProcess included) opened with
// any of `needed`; null with the last error set otherwise.
std::unique_ptr<ProcessIdentity> processBehind(HANDLE process, DWORD needed);

// The command line Windows keeps for a process: its identity's, else its image path (quoted
// when it holds a blank) and the host's arguments.
std::wstring commandLineOf(const ProcessIdentity& who);

}  // namespace sim::tokens
