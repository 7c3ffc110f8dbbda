#include "command_line.h"

#include <cstdint>
#include <cwchar>

namespace {
constexpr wchar_t kRestorePrefix[] = L"--restore-on-exit ";
constexpr size_t kRestorePrefixLength = sizeof kRestorePrefix / sizeof kRestorePrefix[0] - 1;
}  // namespace

DWORD parseProcessId(const wchar_t* text) {
    const wchar_t* p = text;
    while (*p == L' ' || *p == L'\t') p++;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    uint64_t value = 0;
    bool digits = false;
    for (; *p >= L'0' && *p <= L'9'; p++) {
        digits = true;
        value = value * 10 + uint64_t(*p - L'0');
        // A number that does not fit 32 bits names no process; wrapping or clamping it would name
        // one the shell never meant.
        if (value > UINT32_MAX) return 0;
    }
    if (!digits) return 0;
    uint32_t id = uint32_t(value);
    return negative ? DWORD(0u - id) : DWORD(id);
}

Invocation parseCommandLine(const wchar_t* text) {
    Invocation inv;
    if (!text) return inv;
    if (std::wcsncmp(text, kRestorePrefix, kRestorePrefixLength) == 0) {
        inv.mode = Mode::RestoreOnExit;
        inv.processId = parseProcessId(text + kRestorePrefixLength);
    } else if (std::wcscmp(text, L"--lock-only") == 0) {
        inv.mode = Mode::LockOnly;
    }
    return inv;
}
