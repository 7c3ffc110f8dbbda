#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

std::string toUtf8(const std::wstring& text, int units) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), units, out.data(), n, nullptr, nullptr);
    return out;
}

TEST(WideCharToMultiByte, Utf8WithSurrogatesAndReplacement) {
    EXPECT_EQ(toUtf8(L"Winlogon", 8), "Winlogon");
    EXPECT_EQ(toUtf8(std::wstring{L'a', wchar_t(0xE9)}, 2), "a\xC3\xA9");
    EXPECT_EQ(toUtf8(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, 2), "\xF0\x9F\x98\x80");
    EXPECT_EQ(toUtf8(std::wstring{wchar_t(0xDC00), L'x'}, 2), "\xEF\xBF\xBDx");
    EXPECT_EQ(toUtf8(L"ab", -1), std::string("ab\0", 3));  // -1 counts the terminating null

    char small[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 1, L"abc", 3, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
    // With WC_ERR_INVALID_CHARS a pair is still a character and a lone surrogate, anywhere, fails.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, kWideEmoji.c_str(), -1, nullptr, 0,
                                  nullptr, nullptr),
              5);
    for (const std::wstring& lone :
         {std::wstring{wchar_t(0xD800)}, std::wstring{wchar_t(0xDC00), L'x'},
          std::wstring{L'x', wchar_t(0xD83D), L'y', wchar_t(0xDE00)}}) {
        EXPECT_FAILS_WITH(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.c_str(), -1,
                                              nullptr, 0, nullptr, nullptr),
                          0, ERROR_NO_UNICODE_TRANSLATION);
    }
}

// Each wchar_t is one UTF-16 unit: a pair is one character, and a unit above 0xFFFF, which no
// Windows caller can pass, is refused whatever the flags.
TEST(WideCharToMultiByte, ReadsUtf16UnitsAndRefusesUnitsAboveFFFF) {
    EXPECT_EQ(toUtf8(L"a" + kWideEmoji, 3), std::string("a") + kEmojiUtf8);
    EXPECT_EQ(toUtf8(kWideEmoji.substr(0, 1), 1), "\xEF\xBF\xBD");
    for (DWORD flags : {DWORD(0), DWORD(WC_ERR_INVALID_CHARS)}) {
        std::wstring text = L"a" + kNotUtf16;
        char out[8];
        EXPECT_FAILS_WITH(
            WideCharToMultiByte(CP_UTF8, flags, text.c_str(), -1, nullptr, 0, nullptr, nullptr), 0,
            ERROR_INVALID_PARAMETER);
        EXPECT_FAILS_WITH(
            WideCharToMultiByte(CP_UTF8, flags, text.c_str(), 2, out, sizeof out, nullptr, nullptr),
            0, ERROR_INVALID_PARAMETER);
    }
}

}  // namespace
