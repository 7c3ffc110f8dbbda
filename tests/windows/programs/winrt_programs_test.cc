// The two programs built on Windows Runtime classes, started as the shell starts them, on a
// Windows without those classes: Wine has neither Windows.Graphics.Capture nor
// Windows.Devices.WiFiDirect, so both take the way out that such a Windows must give. Each ends
// by itself, with its standard input still open, as the shell keeps it.
//
// winrt_programs_test [GoogleTest options] BIN_DIR   (BIN_DIR: the build's programs, Windows form)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "child_process.h"

namespace {

std::wstring binDir;

std::wstring program(const wchar_t* name) {
    return binDir + L"\\" + name + L".exe";
}

// Long enough for a program's start under a loaded Wine; one that waits for its input instead
// of ending never gets there.
constexpr DWORD kEndsWithin = 30000;

// As runToEnd, but with the program's standard input open until it ended.
Finished RunWithInputOpen(const wchar_t* name, const wchar_t* arguments) {
    ChildProcess child(commandLine(program(name), arguments));
    EXPECT_TRUE(child.started());
    Finished outcome;
    outcome.ended = child.wait(kEndsWithin);
    outcome.exitCode = child.exitCode();
    outcome.out = child.out();
    outcome.err = child.err();
    child.closeInput();
    return outcome;
}

class Capture : public testing::TestWithParam<const wchar_t*> {};

// No standard output at all (it carries only packets), one event line on standard error in text
// mode, and the exit code that tells the shell capture is not supported here.
TEST_P(Capture, WithoutTheCaptureClassesSaysNotSupportedAndEndsAtOnce) {
    Finished run = RunWithInputOpen(L"OrvendeliaCapture", GetParam());
    ASSERT_TRUE(run.ended) << "still running with its input open; standard error: " << run.err;
    EXPECT_EQ(run.exitCode, 2u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "{\"event\":\"error\",\"detail\":\"Windows.Graphics.Capture is not supported on this "
              "system\"}\r\n");
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Capture,
                         testing::Values(L"", L"--monitor-point=0,0", L"--hwnd=0x10010",
                                         L"--monitor-point=-1920,0 --width=1280 --height=720 "
                                         L"--fps=240 --bitrate=8000000 --codec=hevc --cursor=0",
                                         L"--adapter=low --profile=main"));

class WifiDirect : public testing::TestWithParam<const wchar_t*> {};

// One `fatal` line on standard output (CR LF, text mode), nothing on standard error, exit 1. Its
// detail is the system's message for the failure, whatever this system has for it.
TEST_P(WifiDirect, WithoutWifiDirectEndsWithFatal) {
    Finished run = RunWithInputOpen(L"OrvendeliaWifiDirect", GetParam());
    ASSERT_TRUE(run.ended) << "still running with its input open; standard output: " << run.out;
    EXPECT_EQ(run.exitCode, 1u) << run.out;
    static const std::regex kFatalLine(
        R"(\{"event":"fatal"(,"detail":"([^"\\\x00-\x1f]|\\["\\nrt]|\\u00[0-9a-f]{2})+")?\}\r\n)");
    EXPECT_TRUE(std::regex_match(run.out, kFatalLine)) << run.out;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(CommandLines, WifiDirect,
                         testing::Values(L"", L"--signed-in=1 --machine-id=host-1",
                                         L"--machine-id=x --unknown=1"));

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Under Wine the first process that needs the desktop starts the desktop's own process,
    // which would keep a child's standard error open after the child ended: it is needed here
    // first.
    GetDesktopWindow();
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: winrt_programs_test [GoogleTest options] BIN_DIR\n");
        return 2;
    }
    binDir = argv[1];
    return RUN_ALL_TESTS();
}
