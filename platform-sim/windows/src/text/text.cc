// WideCharToMultiByte for UTF-8. A WCHAR unit here is a UTF-16 code unit (surrogate pairs are
// joined) or, as wide literals are on this platform, a whole code point.
#include <windows.h>

#include <string>

#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<int> kWideCharToMultiByte{"WideCharToMultiByte", sim::FailsWith::LastError,
                                                  0};

// Whether the text holds a surrogate without its partner (or a value past Unicode).
bool hasInvalidUnits(const wchar_t* text, size_t count) {
    for (size_t i = 0; i < count; i++) {
        uint32_t u = uint32_t(text[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && uint32_t(text[i + 1]) >= 0xDC00 &&
            uint32_t(text[i + 1]) <= 0xDFFF) {
            i++;
        } else if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
            return true;
        }
    }
    return false;
}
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
    if ((flags & WC_ERR_INVALID_CHARS) && hasInvalidUnits(text, count)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Unpaired surrogates become U+FFFD, as Windows does without WC_ERR_INVALID_CHARS.
    std::string utf8 = sim::toUtf8(std::wstring_view(text, count));
    if (outSize == 0) return int(utf8.size());
    if (utf8.size() > size_t(outSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    utf8.copy(out, utf8.size());
    return int(utf8.size());
}
