// The rule that decides whether a file-system path can be changed only by the system, the
// administrators and the TrustedInstaller service. The service and the input addon's pipe
// client compile this file too, so one rule holds everywhere.
#pragma once

#include <windows.h>

#include <string>

// Write, delete, permission and ownership rights.
inline constexpr DWORD kWriteRightsMask = 0x500D0156;

// LocalSystem, the built-in Administrators group or the TrustedInstaller service.
bool isTrustedSid(PSID sid);
bool isProtectedPath(const std::wstring& path);
