// The log line's exact bytes in the protected log file, the debugger and event-log journals, and
// the cases where the file is left alone.
#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "install_layout.h"
#include "log.h"
#include "secure_machine.h"

namespace {

using namespace securetest;

constexpr const char* kLog = "C:\\ProgramData\\Orvendelia Secure Desktop\\secure-desktop.log";

std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

class Log : public AgentMachine {
  protected:
    std::string logBytes(const char* path = kLog) {
        std::ifstream in(onDrive(*machine_, path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Log, AppendsTheStampedUtf16LineAndReportsTheBareMessage) {
    logLine(L"x");
    EXPECT_EQ(logBytes(), utf16("2026-01-05T07:08:09Z x\r\n"));
    simctl::advanceClockMs(61000);
    logLine(L"second \u00e9");
    EXPECT_EQ(logBytes(), utf16("2026-01-05T07:08:09Z x\r\n") +
                              utf16("2026-01-05T07:09:10Z second ").substr(0) +
                              std::string("\xe9\0", 2) + utf16("\r\n"));
    auto debug = simctl::journal("debugger");
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0]["text"], "x");
    auto events = simctl::journal("eventlog");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["source"], "OrvendeliaService");
    EXPECT_EQ(events[0]["log"], "Application");
    EXPECT_EQ(events[0]["type"], EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(events[0]["category"], 0);
    EXPECT_EQ(events[0]["eventId"], 1);
    EXPECT_EQ(events[0]["userSid"], nullptr);
    EXPECT_EQ(events[0]["strings"], Json::array({"x"}));
    EXPECT_EQ(events[0]["data"], "");
}

// Wide text is UTF-16 units: a pair is written as its two units, and a wide character past 0xFFFF,
// which Windows text cannot hold, as U+FFFD rather than as a character it never was.
TEST_F(Log, WritesEachUtf16UnitAsItIs) {
    logLine((std::wstring(L"a") + wchar_t(0xD83D) + wchar_t(0xDE00)).c_str());
    std::string stamp = utf16("2026-01-05T07:08:09Z a");
    EXPECT_EQ(logBytes(), stamp + std::string("\x3D\xD8\x00\xDE", 4) + utf16("\r\n"));
    EXPECT_EQ(simctl::journal("debugger").at(0)["text"], "a\xF0\x9F\x98\x80");
    logLine((std::wstring(L"a") + wchar_t(0x1F600)).c_str());
    EXPECT_EQ(logBytes().substr(stamp.size() + 8),
              stamp + std::string("\xFD\xFF", 2) + utf16("\r\n"));
}

TEST_F(Log, DevelopmentNames) {
    devMode = true;
    logLine(L"d");
    devMode = false;
    EXPECT_EQ(logBytes("C:\\ProgramData\\Orvendelia Secure Desktop Dev\\secure-desktop.log"),
              utf16("2026-01-05T07:08:09Z d\r\n"));
    EXPECT_EQ(logBytes(), "");
    EXPECT_EQ(simctl::journal("eventlog").at(0)["source"], "OrvendeliaServiceDev");
}

TEST_F(Log, NeverCreatesTheFileAndStillReports) {
    fs::remove(onDrive(*machine_, kLog));
    logLine(L"x");
    EXPECT_FALSE(fs::exists(onDrive(*machine_, kLog)));
    EXPECT_EQ(simctl::journal("eventlog").size(), 1u);
    EXPECT_EQ(simctl::journal("debugger").size(), 1u);
}

TEST_F(Log, LeavesAFileOthersCanChangeOrThatIsALink) {
    // Writable by users, or in a folder users can write to: another user could swap it.
    setFileSecurity(kLog, kUserWritable);
    logLine(L"a");
    EXPECT_EQ(logBytes(), "");
    setFileSecurity(kLog, kProtected);
    setFileSecurity("C:\\ProgramData\\Orvendelia Secure Desktop", kUserWritable);
    logLine(L"b");
    EXPECT_EQ(logBytes(), "");
    setFileSecurity("C:\\ProgramData\\Orvendelia Secure Desktop", kProtected);
    // A link, even one to a protected file, is neither followed nor written.
    fs::path link = onDrive(*machine_, kLog);
    fs::path target =
        onDrive(*machine_, "C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaService.exe");
    fs::remove(link);
    fs::create_symlink(target, link);
    logLine(L"c");
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MZ");
    EXPECT_EQ(simctl::journal("eventlog").size(), 3u);
}

TEST_F(Log, FailingStepsAreSkipped) {
    simctl::injectFault("CreateFileW", 1, ERROR_SHARING_VIOLATION);
    simctl::injectFault("RegisterEventSourceW", 1, ERROR_ACCESS_DENIED);
    logLine(L"x");
    EXPECT_EQ(logBytes(), "");
    EXPECT_TRUE(simctl::journal("eventlog").empty());
    EXPECT_EQ(simctl::journal("debugger").size(), 1u);
    simctl::injectFault("SHGetKnownFolderPath", 1, E_FAIL);
    logLine(L"y");
    EXPECT_EQ(logBytes(), "");
    logLine(L"z");
    EXPECT_EQ(logBytes(), utf16("2026-01-05T07:08:09Z z\r\n"));
}

TEST_F(Log, LinesOfSeveralThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            std::wstring message(200, wchar_t(L'a' + t));
            for (int i = 0; i < 20; i++) logLine(message.c_str());
        });
    }
    for (auto& t : threads) t.join();
    std::string bytes = logBytes();
    std::string line = utf16("2026-01-05T07:08:09Z ");
    size_t lineBytes = line.size() + 400 + 4;
    ASSERT_EQ(bytes.size(), 80 * lineBytes);
    for (size_t at = 0; at < bytes.size(); at += lineBytes) {
        std::string one = bytes.substr(at, lineBytes);
        char c = one[line.size()];
        EXPECT_EQ(one, line + utf16(std::string(200, c)) + utf16("\r\n"));
    }
}

TEST(KnownFolders, TheBufferIsFreedOnFailureToo) {
    // The stand-in hands out a block on failure as the documentation allows; ASan's leak check
    // fails this test if knownFolderPath keeps it.
    simctl::ScopedMachine m(secureDescription());
    simctl::injectFault("SHGetKnownFolderPath", 1, E_FAIL);
    EXPECT_EQ(knownFolderPath(FOLDERID_ProgramFiles, nullptr), L"");
    // A verified folder that is not there fails too.
    std::filesystem::remove_all(m.root() / "drives" / "C" / "ProgramData");
    EXPECT_EQ(knownFolderPath(FOLDERID_ProgramData, nullptr), L"");
}

}  // namespace
