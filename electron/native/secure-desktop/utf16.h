// UTF-16LE bytes of wide text, for the Windows byte formats (the log file) whatever the width of
// wchar_t.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline std::string toUtf16Le(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto unit = [&](uint32_t u) {
        out.push_back(char(u & 0xFF));
        out.push_back(char((u >> 8) & 0xFF));
    };
    for (wchar_t c : text) {
        uint32_t cp = uint32_t(c);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp & 0xFFFF);
        }
    }
    return out;
}
