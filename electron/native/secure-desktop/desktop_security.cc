// Which desktops are secure: those the system made and keeps from users, as Winlogon's is. A
// program of the user can make a desktop of its own, switch to it and show a sign-in screen of
// its own making there; the name tells nothing, so the desktop's security decides.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <vector>

#include "agent.h"
#include "protected_path.h"

std::vector<uint8_t> consoleUserSid;

namespace {

bool sidIs(PSID sid, const wchar_t* text) {
    PSID known = nullptr;
    if (!ConvertStringSidToSidW(text, &known)) return false;
    bool same = EqualSid(sid, known) != FALSE;
    LocalFree(known);
    return same;
}

// Whether an entry naming `sid` reaches the console user: the user, or a group that every
// interactive logon holds (Interactive, Everyone, Authenticated Users, Users, Local, Console
// Logon, its logon session's SID).
bool reachesConsoleUser(PSID sid) {
    if (!consoleUserSid.empty() && EqualSid(sid, consoleUserSid.data())) return true;
    static constexpr const wchar_t* kGroups[] = {L"S-1-5-4",      L"S-1-1-0", L"S-1-5-11",
                                                 L"S-1-5-32-545", L"S-1-2-0", L"S-1-2-1"};
    for (const wchar_t* group : kGroups) {
        if (sidIs(sid, group)) return true;
    }
    // Logon session SIDs: S-1-5-5-X-Y.
    auto* s = static_cast<const SID*>(sid);
    static constexpr BYTE kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
    return s->SubAuthorityCount == 3 &&
           std::equal(kNtAuthority, kNtAuthority + 6, s->IdentifierAuthority.Value) &&
           s->SubAuthority[0] == 5;
}

// A DACL that gives the console user nothing: no entry that applies to the desktop allows
// anything to the user or one of its groups. Deny entries are not weighed: a desktop whose DACL
// allows users anything at all is not the system's alone. Object and callback entries are not
// expected on a system desktop.
bool keptFromUsers(PACL dacl) {
    return everyAllowEntry(dacl, [](ACCESS_MASK rights, PSID trustee) {
        return rights == 0 || !reachesConsoleUser(trustee);
    });
}

}  // namespace

bool isSecureDesktop(HDESK desktop) {
    if (!desktop || !isSecureDesktopName(desktopName(desktop))) return false;
    SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetUserObjectSecurity(desktop, &info, nullptr, 0, &needed);
    if (needed == 0) return false;
    std::vector<uint8_t> descriptor(needed);
    if (!GetUserObjectSecurity(desktop, &info, descriptor.data(), needed, &needed)) return false;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE, daclPresent = FALSE, daclDefaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor.data(), &owner, &ownerDefaulted) || !owner ||
        !IsWellKnownSid(owner, WinLocalSystemSid))
        return false;
    if (!GetSecurityDescriptorDacl(descriptor.data(), &daclPresent, &dacl, &daclDefaulted) ||
        !daclPresent || !dacl)
        return false;
    return keptFromUsers(dacl);
}

InputDesktop readInputDesktop() {
    // One handle for both, so that the name and the security are those of one desktop.
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS | READ_CONTROL);
    if (!input) return {inputDesktopName(), false};
    InputDesktop out{desktopName(input), isSecureDesktop(input)};
    CloseDesktop(input);
    return out;
}
