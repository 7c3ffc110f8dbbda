// The helper's parts: JSON escaping of every byte, the line shape, stop commands, the last line.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "advertisement.h"
#include "wifi_events.h"

TEST(EscapeJsonControl, EveryByte) {
    for (int b = 0; b < 256; b++) {
        std::string in(1, char(b));
        std::string want;
        switch (b) {
            case '"':
                want = "\\\"";
                break;
            case '\\':
                want = "\\\\";
                break;
            case '\n':
                want = "\\n";
                break;
            case '\r':
                want = "\\r";
                break;
            case '\t':
                want = "\\t";
                break;
            default: {
                if (b < 0x20 || b == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", b);
                    want = buf;
                } else {
                    want = in;
                }
            }
        }
        EXPECT_EQ(EscapeJsonControl(in), want) << "byte " << b;
    }
    EXPECT_EQ(EscapeJsonControl("a\bb\fc\"\x01"), "a\\u0008b\\u000cc\\\"\\u0001");
}

TEST(WifiEventLine, DetailOnlyWhenNotEmpty) {
    EXPECT_EQ(WifiEventLine("stopped", ""), "{\"event\":\"stopped\"}\n");
    EXPECT_EQ(WifiEventLine("aborted", "-1"), "{\"event\":\"aborted\",\"detail\":\"-1\"}\n");
}

TEST(IsStopCommand, Lines) {
    const std::pair<const char*, bool> cases[] = {
        {"stop", true},       {"quit", true},   {"stop\r", true}, {"quit   ", true},
        {"stop \r \r", true}, {" stop", false}, {"STOP", false},  {"stop\t", false},
        {"stopp", false},     {"", false},      {"st op", false}, {"quit\n", false},
    };
    for (const auto& [text, stop] : cases) EXPECT_EQ(IsStopCommand(text), stop) << text;
}

// The last line stays last while another thread keeps writing: ending the process (which journals
// its exit first) takes long enough for many lines to slip in after it otherwise.
TEST(EndWithWifiEvent, NothingIsWrittenAfterTheLastLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = testing::TempDir() + "wifi_last_line.txt";
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout)) std::abort();
            static std::atomic<int> written{0};
            std::thread([] {
                for (;;) {
                    EmitWifiEvent("connection-failed", "late");
                    written++;
                }
            }).detach();
            while (written < 100) std::this_thread::yield();
            EndWithWifiEvent("fatal", "boom", 1);
        },
        testing::ExitedWithCode(1), "");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string out = text.str();
    const std::string last = WifiEventLine("fatal", "boom");
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    EXPECT_EQ(out.find(last), out.size() - last.size());
}
