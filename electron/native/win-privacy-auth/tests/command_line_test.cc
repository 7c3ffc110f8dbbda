// The helper's command-line reader: which mode a raw command line selects and the process id
// that restore on exit waits for.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

TEST(CommandLine, ModesComeFromTheWholeTextExactly) {
    struct {
        const wchar_t* text;
        Mode mode;
    } cases[] = {
        {L"", Mode::LockAndWait},
        {L"--lock-only", Mode::LockOnly},
        {L"--lock-only ", Mode::LockAndWait},
        {L"--lock-only x", Mode::LockAndWait},
        {L"--LOCK-ONLY", Mode::LockAndWait},
        {L"--restore-on-exit", Mode::LockAndWait},
        {L"--restore-on-exit12", Mode::LockAndWait},
        {L"--Restore-on-exit 12", Mode::LockAndWait},
        {L"--restore-on-exit ", Mode::RestoreOnExit},
        {L"--restore-on-exit 12", Mode::RestoreOnExit},
        {L"anything else", Mode::LockAndWait},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCommandLine(c.text).mode, c.mode) << c.text;
    EXPECT_EQ(parseCommandLine(nullptr).mode, Mode::LockAndWait);
}

TEST(CommandLine, ProcessIdsAreUnsigned32BitDecimalAndAnythingElseIsNone) {
    struct {
        const wchar_t* text;
        DWORD id;
    } cases[] = {
        {L"1234", 1234},
        {L"  \t42", 42},
        {L"+42", 42},
        {L"42abc", 42},
        {L"42 17", 42},
        {L"007", 7},
        {L"4294967295", 4294967295u},
        {L"-1", 4294967295u},       // a minus negates modulo 2^32
        {L"-4294967295", 1},
        {L"-0", 0},
        {L"0", 0},
        {L"", 0},
        {L"abc", 0},
        {L"+", 0},
        {L"- 5", 0},
        {L"0x10", 0},
        {L"4294967296", 0},          // past 32 bits: no process, not a wrapped or clamped one
        {L"99999999999999999999999", 0},
        {L"-4294967296", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseProcessId(c.text), c.id) << c.text;
        std::wstring line = std::wstring(L"--restore-on-exit ") + c.text;
        EXPECT_EQ(parseCommandLine(line.c_str()).processId, c.id) << line;
    }
}

}  // namespace
