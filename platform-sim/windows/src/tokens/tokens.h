// Access tokens of the machine's processes, shared with the families that take a token (known
// folders for a user).
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "../kernel/objects.h"

namespace sim::tokens {

struct TokenObject : kernel::Object {
    ProcessIdentity identity;  // user, session and integrity of the process it came from
    DWORD access = 0;
    bool primary = true;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;  // of an impersonation token
    // The process whose primary token this is (0 for a duplicate or a session's user token):
    // the token's security is kept with that process.
    uint32_t processPid = 0;
    std::wstring sddl;  // the security of a token of no process, once set (empty: the default)
    const char* typeName() const override { return "Token"; }
};

// The identity of the process behind a process handle (GetCurrentProcess included) opened with
// any of `needed`; null with the last error set otherwise.
std::unique_ptr<ProcessIdentity> processBehind(HANDLE process, DWORD needed);

// The command line Windows keeps for a process: its identity's, else its image path (quoted
// when it holds a blank) and the host's arguments.
std::wstring commandLineOf(const ProcessIdentity& who);

// The identity the calling thread impersonates (ImpersonateLoggedOnUser), else null.
const ProcessIdentity* impersonated();

// The security of a process object and of its primary token ("process" or "token"), kept in the
// live state "/processes/<pid>/security/<kind>" once SetSecurityInfo changed it. Whether its
// DACL grants `desired` to the calling process; a caller of lower integrity than the process gets
// only the rights that cross integrity levels (reading limited information, waiting, querying a
// token).
bool daclGrants(uint32_t pid, const char* kind, DWORD desired);

// GetSecurityInfo for process and token handles; nullopt for any other handle.
std::optional<DWORD> kernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION info, PSID* owner,
                                          PSID* group, PACL* dacl, PACL* sacl,
                                          PSECURITY_DESCRIPTOR* descriptor);

}  // namespace sim::tokens
