// WideCharToMultiByte for UTF-8. Each WCHAR is one UTF-16 code unit, surrogate pairs are joined.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<int> kWideCharToMultiByte{"WideCharToMultiByte", sim::FailsWith::LastError,
                                                  0};
}  // namespace

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int units, LPSTR out,
                               int outSize, LPCSTR defaultChar, LPBOOL usedDefault) {
    SIM_FAULT(kWideCharToMultiByte);
    if (codePage != CP_UTF8) {
        // Only UTF-8 is modelled; nothing here converts to an ANSI code page.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~DWORD(WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (!text || units == 0 || units < -1 || outSize < 0 || defaultChar || usedDefault ||
        (out && static_cast<const void*>(out) == static_cast<const void*>(text))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t count = units == -1 ? std::char_traits<wchar_t>::length(text) + 1 : size_t(units);
    std::wstring_view wide(text, count);
    // Unpaired surrogates become U+FFFD, as Windows does without WC_ERR_INVALID_CHARS; a unit
    // above 0xFFFF is no UTF-16 text at all.
    std::optional<std::string> decoded = sim::utf8FromUtf16(wide);
    if (!decoded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string& utf8 = *decoded;
    // The decoder turns only a lone surrogate into something other than itself: text that does
    // not come back unchanged held one.
    if ((flags & WC_ERR_INVALID_CHARS) && sim::fromUtf8(utf8) != wide) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (outSize == 0) return int(utf8.size());
    if (utf8.size() > size_t(outSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    utf8.copy(out, utf8.size());
    return int(utf8.size());
}
