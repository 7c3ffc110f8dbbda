#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "platform_sim/control.h"
#include "platform_sim/machine.h"
#include "test_util.h"

namespace {
namespace fs = std::filesystem;

std::string Simhost(const simctl::ScopedMachine& m, const std::string& args) {
    return std::string(SIMHOST) + " --root=" + m.root().string() + " " + args;
}

TEST(Machine, RootHoldsTheDescriptionAndItsDrives) {
    simctl::Json d = simctl::defaultDescription();
    d["drives"] = {"C", "D"};
    simctl::ScopedMachine m(d);
    EXPECT_TRUE(fs::exists(m.root() / "machine.json"));
    EXPECT_EQ(sim::description()["drives"], d["drives"]);
    EXPECT_TRUE(fs::is_directory(m.root() / "drives" / "D"));
}

TEST(Machine, WindowsPathsMapOntoDrivesWithoutRegardToCase) {
    simctl::ScopedMachine m;
    fs::path file = m.root() / "drives" / "C" / "Program Files" / "Orvendelia" / "Agent.exe";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    EXPECT_EQ(sim::hostPath(L"c:\\PROGRAM FILES\\orvendelia\\agent.EXE"), file);
    EXPECT_EQ(sim::hostPath(L"C:/Program Files/Orvendelia/../Orvendelia/Agent.exe"), file);
    // A missing component keeps its spelling, so files can be created there.
    EXPECT_EQ(sim::hostPath(L"C:\\program files\\New Folder"),
              file.parent_path().parent_path() / "New Folder");
    EXPECT_EQ(sim::hostPath(L"Q:\\x"), fs::path());
    EXPECT_EQ(sim::hostPath(L"relative\\x"), fs::path());
}

// Creates an event and reports the last error of a failure (0 on success).
DWORD CreateEventError(bool extended) {
    SetLastError(0xDEADu);
    HANDLE h = extended ? CreateEventExW(nullptr, nullptr, 0, EVENT_ALL_ACCESS)
                        : CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!h) return GetLastError();
    CloseHandle(h);
    return 0;
}

TEST(Machine, FaultsFailTheNextCallsOnlyOfTheirFunction) {
    simctl::ScopedMachine m;
    simctl::injectFault("CreateEventW", 2, 5);
    EXPECT_EQ(CreateEventError(true), 0u);  // CreateEventExW has a point of its own
    EXPECT_EQ(CreateEventError(false), 5u);
    EXPECT_EQ(CreateEventError(false), 5u);
    EXPECT_EQ(CreateEventError(false), 0u);
    // Injected by another process.
    ASSERT_EQ(RunCommand(Simhost(m, "fault CreateEventExW 1 6")).exitCode, 0);
    EXPECT_EQ(CreateEventError(true), 6u);
    EXPECT_EQ(CreateEventError(true), 0u);
}

TEST(Machine, InjectingAgainReplacesAPendingFault) {
    simctl::ScopedMachine m;
    simctl::injectFault("CreateEventW", 5, 1);
    simctl::injectFault("CreateEventW", 1, 2);
    EXPECT_EQ(CreateEventError(false), 2u);
    EXPECT_EQ(CreateEventError(false), 0u);
    simctl::injectFault("CreateEventExW", 3, 1);
    simctl::clearFaults();
    EXPECT_EQ(CreateEventError(true), 0u);
}

TEST(Machine, FaultsRefuseNamesThatAreNoPoint) {
    simctl::ScopedMachine m;
    EXPECT_THROW(simctl::injectFault("CreateEvent", 1, 5), std::invalid_argument);
    EXPECT_THROW(simctl::injectFault("", 1, 5), std::invalid_argument);
    RunResult r = RunCommand(Simhost(m, "fault SendInputs 1 5") + " 2>&1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("no fault point named \"SendInputs\""), std::string::npos) << r.out;
    // Every stand-in of the machine is listed with how it fails.
    r = RunCommand(Simhost(m, "faults"));
    EXPECT_NE(r.out.find("CancelWaitableTimer\tlast-error\t"), std::string::npos);
    EXPECT_NE(r.out.find("IMFAttributes::GetItem\thresult\t"), std::string::npos);
}

TEST(Machine, JournalsKeepRecordsInOrderAcrossProcesses) {
    simctl::ScopedMachine m;
    sim::journal("input", {{"n", 1}});
    sim::journal("input", {{"n", 2}});
    sim::journal("../escape", {{"n", 3}});  // not a journal name: dropped
    auto records = simctl::journal("input");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["n"], 1);
    EXPECT_EQ(records[1]["n"], 2);
    EXPECT_EQ(records[0]["pid"], getpid());
    EXPECT_LE(records[0]["t"].get<int64_t>(), records[1]["t"].get<int64_t>());
    RunResult r = RunCommand(Simhost(m, "journal input"));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    simctl::clearJournal("input");
    EXPECT_TRUE(simctl::journal("input").empty());
}

TEST(Machine, LiveStateChangedByAnotherProcessIsSeen) {
    simctl::ScopedMachine m;
    simctl::updateLive([](simctl::Json& s) { s["windows"]["0x10010"]["closed"] = false; });
    EXPECT_EQ(sim::liveState()["windows"]["0x10010"]["closed"], false);
    uint32_t before = sim::liveGeneration();
    ASSERT_EQ(RunCommand(Simhost(m, "live /windows/0x10010/closed true")).exitCode, 0);
    EXPECT_NE(sim::liveGeneration(), before);
    EXPECT_EQ(sim::liveState()["windows"]["0x10010"]["closed"], true);
}

TEST(Machine, ProcessesStartedFromOutsideRunAsTheConsoleUser) {
    simctl::ScopedMachine m;
    simctl::Json id = simctl::processIdentity(uint32_t(getpid()));
    EXPECT_EQ(id["userSid"], "S-1-5-21-1004336348-1177238915-682003330-1001");
    EXPECT_EQ(id["sessionId"], 1);
    EXPECT_EQ(id["integrity"], "medium");
    simctl::setProcessIdentity(
        4242, {{"userSid", "S-1-5-18"}, {"sessionId", 0}, {"integrity", "system"}});
    EXPECT_EQ(simctl::processIdentity(4242)["userSid"], "S-1-5-18");
    EXPECT_EQ(simctl::processIdentity(4242)["integrity"], "system");
}

TEST(Machine, Utf8RoundTripsAndRepairsBadInput) {
    std::wstring text = L"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(sim::fromUtf8(sim::toUtf8(text)), text);
    EXPECT_EQ(sim::fromUtf8("\xC3"), L"\uFFFD");
    EXPECT_EQ(sim::fromUtf8("\xC0\x80"), L"\uFFFD");  // overlong NUL
    // A UTF-16 surrogate pair carried in wide text becomes one code point.
    EXPECT_EQ(sim::toUtf8(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}), "\xF0\x9F\x98\x80");
}

}  // namespace
