// Debugger output and event-log records carry UTF-16 text: a character beyond U+FFFF is a pair
// that the journals show as its UTF-8, and text holding a unit above 0xFFFF is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

TEST(Diagnostics, TextIsUtf16) {
    simctl::ScopedMachine machine;
    const std::string emoji = kEmojiUtf8;
    const std::wstring text = L"face " + kWideEmoji;
    const std::wstring bad = L"face " + kNotUtf16;

    OutputDebugStringW(text.c_str());
    OutputDebugStringW(bad.c_str());
    auto debugger = simctl::journal("debugger");
    ASSERT_EQ(debugger.size(), 1u);
    EXPECT_EQ(debugger[0]["text"], "face " + emoji);

    EXPECT_FAILS_WITH(RegisterEventSourceW(nullptr, bad.c_str()), HANDLE(nullptr),
                      ERROR_INVALID_PARAMETER);
    HANDLE source = RegisterEventSourceW(nullptr, text.c_str());
    ASSERT_NE(source, nullptr);
    LPCWSTR good[] = {text.c_str()};
    LPCWSTR mixed[] = {text.c_str(), bad.c_str()};
    EXPECT_TRUE(
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, good, nullptr));
    EXPECT_FAILS_WITH(
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 2, nullptr, 2, 0, mixed, nullptr), FALSE,
        ERROR_INVALID_PARAMETER);
    DeregisterEventSource(source);
    auto log = simctl::journal("eventlog");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["source"], "face " + emoji);
    EXPECT_EQ(log[0]["strings"], simctl::Json::array({"face " + emoji}));
}

}  // namespace
