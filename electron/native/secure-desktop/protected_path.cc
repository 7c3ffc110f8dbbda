// isProtectedPath: the path exists, is no reparse point, is owned by a trusted principal, and
// only trusted principals hold write rights in its DACL.
#include "protected_path.h"

#include <aclapi.h>
#include <sddl.h>

namespace {
constexpr const wchar_t* kTrustedInstallerSid =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}  // namespace

bool isTrustedSid(PSID sid) {
    if (IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
    PSID trustedInstaller = nullptr;
    if (!ConvertStringSidToSidW(kTrustedInstallerSid, &trustedInstaller)) return false;
    bool equal = EqualSid(sid, trustedInstaller) != FALSE;
    LocalFree(trustedInstaller);
    return equal;
}

bool everyAllowEntry(PACL dacl,
                     const std::function<bool(ACCESS_MASK rights, PSID trustee)>& allowed) {
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return false;
        auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (!allowed(ace->Mask, &ace->SidStart)) return false;
    }
    return true;
}

bool isProtectedPath(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A junction or symbolic link is never protected, whatever it points to.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool trusted = dacl && owner && isTrustedSid(owner) &&
                   everyAllowEntry(dacl, [](ACCESS_MASK rights, PSID trustee) {
                       return !(rights & kWriteRightsMask) || isTrustedSid(trustee);
                   });
    LocalFree(descriptor);
    return trusted;
}
