#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(toUtf8(std::wstring{wchar_t(0x1F600)}, 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(toUtf8(std::wstring{wchar_t(0xDC00), L'x'}, 2), "\xEF\xBF\xBDx");
    EXPECT_EQ(toUtf8(L"ab", -1), std::string("ab\0", 3));  // -1 counts the terminating null

    char small[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 1, L"abc", 3, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
    wchar_t lone[] = {wchar_t(0xD800), 0};
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 1, nullptr, 0, nullptr, nullptr),
        0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

}  // namespace
