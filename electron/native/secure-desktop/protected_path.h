// The rule that decides whether a file-system path can be changed only by the system, the
// administrators and the TrustedInstaller service. The service and the input addon's pipe
// client compile this file too, so one rule holds everywhere.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Write, delete, permission and ownership rights.
inline constexpr DWORD kWriteRightsMask = 0x500D0156;

// LocalSystem, the built-in Administrators group or the TrustedInstaller service.
bool isTrustedSid(PSID sid);
// Whether `allowed` accepts every allow entry of `dacl` that applies to the object itself (its
// rights and trustee). Inherit-only entries do not apply, and a deny entry takes nothing away
// from what the allow entries give, so both are passed over; an entry of any other type names its
// trustee elsewhere and fails the walk, as does one that cannot be read.
bool everyAllowEntry(PACL dacl,
                     const std::function<bool(ACCESS_MASK rights, PSID trustee)>& allowed);
bool isProtectedPath(const std::wstring& path);
