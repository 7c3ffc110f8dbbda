// Conversions between the Windows API's wide text, UTF-16 code units one per wchar_t, and UTF-8.
#include "platform_sim/machine.h"

namespace sim {
namespace {

bool isHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::wstring& out, uint32_t cp) {
    if (cp < 0x10000) {
        out += wchar_t(cp);
        return;
    }
    cp -= 0x10000;
    out += wchar_t(0xD800 + (cp >> 10));
    out += wchar_t(0xDC00 + (cp & 0x3FF));
}

// The UTF-8 of the units into `out`; false at a unit above 0xFFFF, which stops the decoding unless
// `lenient` makes it U+FFFD.
bool decode(std::wstring_view text, std::string& out, bool lenient) {
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t u = uint32_t(text[i]);
        uint32_t cp = u;
        if (u > 0xFFFF) {
            if (!lenient) return false;
            cp = 0xFFFD;
        } else if (isHighSurrogate(u) && i + 1 < text.size() &&
                   isLowSurrogate(uint32_t(text[i + 1]))) {
            cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            i++;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return true;
}

}  // namespace

bool isUtf16(std::wstring_view text) {
    for (wchar_t c : text) {
        if (uint32_t(c) > 0xFFFF) return false;
    }
    return true;
}

bool isUtf16(const wchar_t* text) {
    return !text || isUtf16(std::wstring_view(text));
}

std::optional<std::string> utf8FromUtf16(std::wstring_view text) {
    std::string out;
    if (!decode(text, out, false)) return std::nullopt;
    return out;
}

std::string toUtf8(std::wstring_view text) {
    std::string out;
    decode(text, out, true);
    return out;
}

std::wstring fromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b >> 5) == 0x6) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b >> 4) == 0xE) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b >> 3) == 0x1E) {
            len = 4;
            cp = b & 0x07;
        } else {
            out += wchar_t(0xFFFD);
            i++;
            continue;
        }
        if (i + len > text.size()) {
            out += wchar_t(0xFFFD);
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; k++) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c >> 6) != 0x2) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out += wchar_t(0xFFFD);
            i++;
            continue;
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        appendUtf16(out, cp);
        i += len;
    }
    return out;
}

}  // namespace sim
