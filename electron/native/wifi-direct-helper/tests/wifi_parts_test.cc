// The helper's pure parts: JSON escaping of every byte, the line shape, stop commands.
#include <gtest/gtest.h>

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
