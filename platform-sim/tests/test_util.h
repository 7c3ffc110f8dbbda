// Small helpers for the platform's own tests: running a program and capturing its bytes.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>

struct RunResult {
    std::string out;
    int exitCode = -1;
};

// Runs a shell command line, returning its standard output bytes and exit code.
inline RunResult RunCommand(const std::string& command) {
    RunResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Polls `ready` until it holds, for at most `ms` milliseconds (what another process does).
inline bool eventually(const std::function<bool()>& ready, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A Win32 call that fails returns `failure` and sets `code` as its last error. The last error is
// set to a sentinel first, so that a code left over from an earlier call cannot pass for the
// call's own: the value and the code are checked together.
inline constexpr unsigned long kLastErrorSentinel = 0xDEADBEEF;
#define EXPECT_FAILS_WITH(call, failure, code)                            \
    do {                                                                  \
        SetLastError(DWORD(kLastErrorSentinel));                          \
        auto simResult_ = (call);                                         \
        EXPECT_EQ(simResult_, (failure)) << #call;                        \
        EXPECT_EQ(GetLastError(), DWORD(code)) << #call << " last error"; \
    } while (0)

// Wide text as Windows holds it is UTF-16 whatever the width of wchar_t. A character beyond
// U+FFFF is two units (a wide literal of one is a single wchar_t here, so these spell the units
// out); one wchar_t above 0xFFFF is text that no Windows function can ever receive.
inline const std::wstring kWideEmoji{wchar_t(0xD83D), wchar_t(0xDE00)};  // U+1F600
inline constexpr const char kEmojiUtf8[] = "\xF0\x9F\x98\x80";
inline const std::wstring kNotUtf16{wchar_t(0x1F600)};
