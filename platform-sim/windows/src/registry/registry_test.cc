// Key names, value names and string data are UTF-16: a character beyond U+FFFF is a surrogate
// pair, kept in the hives as its UTF-8 and given back as the pair; a unit above 0xFFFF is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

// A string value's bytes as RegQueryValueExW gives them: the WCHARs and their terminator.
std::wstring queryString(HKEY key, const std::wstring& name, LSTATUS* status) {
    wchar_t data[64] = {};
    DWORD type = 0, size = sizeof data;
    *status =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    return std::wstring(data, size / sizeof(wchar_t));
}

LSTATUS setString(HKEY key, const std::wstring& name, const std::wstring& text) {
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          DWORD((text.size() + 1) * sizeof(wchar_t)));
}

TEST(Registry, NamesAndStringsAreUtf16) {
    simctl::Json description = simctl::defaultDescription();
    const std::string emoji = kEmojiUtf8;
    description["registry"]["HKEY_LOCAL_MACHINE"]["subkeys"]["Seeded " + emoji] = {
        {"subkeys", simctl::Json::object()},
        {"values", {{"face " + emoji, {{"type", REG_SZ}, {"data", "smile " + emoji}}}}}};
    simctl::ScopedMachine machine(description);

    HKEY seeded = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"Seeded " + kWideEmoji).c_str(), 0,
                            KEY_QUERY_VALUE, &seeded),
              ERROR_SUCCESS);
    LSTATUS status = 0;
    EXPECT_EQ(queryString(seeded, L"face " + kWideEmoji, &status), L"smile " + kWideEmoji + L'\0');
    EXPECT_EQ(status, ERROR_SUCCESS);
    RegCloseKey(seeded);

    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"Made " + kWideEmoji).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(setString(made, L"v " + kWideEmoji, L"w " + kWideEmoji), ERROR_SUCCESS);
    // A lone surrogate is a unit like any other: the value keeps it.
    const std::wstring lone{L'x', wchar_t(0xD83D)};
    EXPECT_EQ(setString(made, L"lone", lone), ERROR_SUCCESS);
    EXPECT_EQ(queryString(made, L"lone", &status), lone + L'\0');
    EXPECT_EQ(queryString(made, L"v " + kWideEmoji, &status), L"w " + kWideEmoji + L'\0');
    simctl::Json users = simctl::registryHive("HKEY_USERS");
    bool stored = false;
    for (const auto& [sid, user] : users["subkeys"].items()) {
        if (user["subkeys"].contains("Made " + emoji))
            stored =
                user["subkeys"]["Made " + emoji]["values"]["v " + emoji]["data"] == "w " + emoji;
    }
    EXPECT_TRUE(stored) << users.dump();

    const std::wstring bad = L"Made " + kNotUtf16;
    HKEY none = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, bad.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &none, nullptr),
              ERROR_INVALID_NAME);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, bad.c_str(), 0, KEY_READ, &none),
              ERROR_INVALID_NAME);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, bad.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(setString(made, bad, L"w"), ERROR_INVALID_NAME);
    EXPECT_EQ(setString(made, L"w", bad), ERROR_INVALID_PARAMETER);
    queryString(made, bad, &status);
    EXPECT_EQ(status, ERROR_INVALID_NAME);
    RegCloseKey(made);
}

}  // namespace
