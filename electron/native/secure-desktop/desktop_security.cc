// Which desktops are secure: those the system made and keeps from users, as Winlogon's is. A
// program of the user can make a desktop of its own, switch to it and show a sign-in screen of
// its own making there; the name tells nothing, so the desktop's security decides.
#include <windows.h>

#include <sddl.h>
#include <wtsapi32.h>

#include <algorithm>
#include <vector>

#include "agent.h"
#include "install_layout.h"
#include "pipe_protocol.h"

namespace {

// The console user's SID (the session's user, who does not change while the agent lives); empty
// when it cannot be read, and the well-known groups below still count.
const std::vector<uint8_t>& consoleUser() {
    static const std::vector<uint8_t> user = [] {
        std::vector<uint8_t> out;
        UniqueHandle token;
        if (!WTSQueryUserToken(agentSessionId, token.put())) return out;
        std::vector<uint8_t> bytes = readTokenUser(token.get());
        if (bytes.empty()) return out;
        PSID sid = reinterpret_cast<TOKEN_USER*>(bytes.data())->User.Sid;
        auto* first = static_cast<const uint8_t*>(sid);
        out.assign(first, first + GetLengthSid(sid));
        return out;
    }();
    return user;
}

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
    const auto& user = consoleUser();
    if (!user.empty() && EqualSid(sid, const_cast<uint8_t*>(user.data()))) return true;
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
// anything to the user or one of its groups. Deny entries are not weighed: a desktop whose
// DACL allows users anything at all is not the system's alone.
bool keptFromUsers(PACL dacl) {
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return false;
        auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        // Object and callback entries name their trustee in other places: none is expected on a
        // system desktop.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (ace->Mask != 0 && reachesConsoleUser(&ace->SidStart)) return false;
    }
    return true;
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
