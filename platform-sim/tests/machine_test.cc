#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <optional>
#include <thread>

#include "platform_sim/control.h"
#include "platform_sim/machine.h"
#include "platform_sim/registry_store.h"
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

TEST(Machine, AFaultCanLetTheFirstCallsThrough) {
    simctl::ScopedMachine m;
    simctl::injectFault("CreateEventW", 1, 5, 2);
    EXPECT_EQ(CreateEventError(true), 0u);  // another point's calls are not counted
    EXPECT_EQ(CreateEventError(false), 0u);
    EXPECT_EQ(CreateEventError(false), 0u);
    EXPECT_EQ(CreateEventError(false), 5u);
    EXPECT_EQ(CreateEventError(false), 0u);
    // From another process; injecting again starts the count afresh.
    ASSERT_EQ(RunCommand(Simhost(m, "fault CreateEventW 2 6 1")).exitCode, 0);
    simctl::injectFault("CreateEventW", 1, 7, 1);
    EXPECT_EQ(CreateEventError(false), 0u);
    EXPECT_EQ(CreateEventError(false), 7u);
    EXPECT_EQ(CreateEventError(false), 0u);
    ASSERT_EQ(RunCommand(Simhost(m, "fault CreateEventExW 1 6 1")).exitCode, 0);
    EXPECT_EQ(CreateEventError(true), 0u);
    EXPECT_EQ(CreateEventError(true), 6u);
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
    simctl::updateLive("windows", [](simctl::Json& s) { s["0x10010"]["closed"] = false; });
    EXPECT_EQ(simctl::liveState("windows")["0x10010"]["closed"], false);
    ASSERT_EQ(RunCommand(Simhost(m, "live /windows/0x10010/closed true")).exitCode, 0);
    EXPECT_EQ(simctl::liveState("windows")["0x10010"]["closed"], true);
    EXPECT_EQ(simctl::liveState()["windows"]["0x10010"]["closed"], true);
    EXPECT_THROW(simctl::setLive("/window/0", true), std::invalid_argument);
    EXPECT_NE(RunCommand(Simhost(m, "live /nowhere/0 1") + " 2>/dev/null").exitCode, 0);
}

// Each area changes alone: a reader of one is not woken or invalidated by another.
TEST(Machine, LiveAreasKeepTheirOwnGenerations) {
    simctl::ScopedMachine m;
    sim::live::Watch layout{sim::live::Area::monitors};
    sim::live::Watch windows{sim::live::Area::windows};
    simctl::setLive("/windows/0/closed", true);
    EXPECT_FALSE(layout.changed());
    EXPECT_TRUE(windows.changed());
    windows.reset();
    EXPECT_FALSE(windows.changed());
    ASSERT_EQ(RunCommand(Simhost(m, "live /monitors/0/removed true")).exitCode, 0);
    EXPECT_TRUE(layout.changed());
    EXPECT_FALSE(windows.changed());
}

// A waiter on one area wakes when another process changes it.
TEST(Machine, AWaitOnAnAreaEndsWhenAnotherProcessChangesIt) {
    simctl::Json d = simctl::defaultDescription();
    d["clock"]["mode"] = "manual";
    simctl::ScopedMachine m(d);
    sim::live::Watch windows{sim::live::Area::windows};
    std::thread change([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RunCommand(Simhost(m, "live /windows/0/closed true"));
    });
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    EXPECT_TRUE(sim::waitUntil(lock, INT64_MAX, [&] { return windows.changed(); }));
    lock.unlock();
    change.join();
}

TEST(Machine, BadDescriptionsAreRefusedNamingTheField) {
    struct Case {
        const char* patch;
        const char* message;
    } cases[] = {
        {R"({"clock": {"mode": "fast"}})",
         "machine.json: clock.mode: expected \"real\" or \"manual\""},
        {R"({"clock": {"uptimeMs": "soon"}})", "machine.json: clock.uptimeMs: expected an integer"},
        {R"({"drives": "C"})", "machine.json: drives: expected an array, found string"},
        {R"({"users": [{"name": "u"}]})", "machine.json: users[0].sid: missing"},
        {R"({"sessions": [{"id": 1, "console": 1}]})",
         "machine.json: sessions[0].console: expected true or false"},
        {R"({"identities": {"installFolder": "Program Files"}})",
         "machine.json: identities.installFolder: expected a Windows path"},
        {R"({"registry": {"HKEY_CURRENT_USER": {}}})",
         "machine.json: registry.HKEY_CURRENT_USER: expected HKEY_LOCAL_MACHINE or HKEY_USERS"},
        {R"({"monitors": [{"rect": [0, 0, 10, 10]}, {"rect": [0, 0, 10]}]})",
         "machine.json: monitors[1].rect: expected [left, top, right, bottom]"},
        {R"({"monitors": [{"rect": [0, 0, 10, 10]}, {"primary": true}]})",
         "machine.json: monitors[1].rect: missing (expected [left, top, right, bottom])"},
        {R"({"monitors": [{"rect": [0, 0, 10, 10], "primary": "yes"}]})",
         "machine.json: monitors[0].primary: expected true or false"},
        {R"({"input": {"cursor": [10]}})", "machine.json: input.cursor: expected [x, y]"},
        {R"({"processes": [{"pid": "many"}]})",
         "machine.json: processes[0].pid: expected an integer"},
        {R"({"processes": [{"pid": 7, "integrity": "root"}]})",
         "machine.json: processes[0].integrity: expected \"low\""},
        {R"({"kernel": {"highResolutionTimers": 1}})",
         "machine.json: kernel.highResolutionTimers: expected true or false"},
        {R"({"winrt": {"absent": ["Windows.Graphics", 7]}})",
         "machine.json: winrt.absent[1]: expected a string"},
        {R"({"knownFolders": {"ProgramData": "/var/lib"}})",
         "machine.json: knownFolders.ProgramData: expected a Windows path"},
        {R"({"users": [{"name": "u", "sid": "S-1-5-21-1", "profile": 3}]})",
         "machine.json: users[0].profile: expected a string"},
        {R"({"fileSecurity": {"C:\\Data": true}})",
         "machine.json: fileSecurity.C:\\Data: expected a string"},
        {R"({"signatures": {"C:\\a.exe": {"subject": "CN=a", "revoked": "no"}}})",
         "machine.json: signatures.C:\\a.exe.revoked: expected true or false"},
        {R"({"codeSigning": {"revocationOnline": "yes"}})",
         "machine.json: codeSigning.revocationOnline: expected true or false"},
        {R"({"wifi": {"radio": "jammed"}})",
         "machine.json: wifi.radio: expected \"on\", \"off\" or \"busy\""},
        {R"({"mach": {"timebase": [125, 0]}})",
         "machine.json: mach.timebase[1]: expected a positive 32-bit count"},
        {R"({"eventTaps": {"timeoutMs": -5}})",
         "machine.json: eventTaps.timeoutMs: expected 0 to 3600000 milliseconds"},
        {R"({"accessibility": {"trusted": "node"}})",
         "machine.json: accessibility.trusted: expected true, false or a list of file names"},
        {R"({"cursors": {"shown": "wait"}})",
         "machine.json: cursors.shown: expected a cursor id, \"own\" or null"},
        {R"({"adapters": [{"vendorId": "nvidia"}]})",
         "machine.json: adapters[0].vendorId: expected an integer"},
        {R"({"adapters": [{"featureLevel": "12_0"}]})",
         "machine.json: adapters[0].featureLevel: expected a feature level"},
        {R"({"adapters": [{"outputs": [0, "1st"]}]})",
         "machine.json: adapters[0].outputs[1]: expected an integer"},
        {R"({"encoders": [{"codec": "h264", "quirks": {"synchronous": 1}}]})",
         "machine.json: encoders[0].quirks.synchronous: expected true or false"},
        {R"({"encoders": [{"codec": "h264", "latency": -1}]})",
         "machine.json: encoders[0].latency: expected a count"},
        {R"({"capture": {"supported": "no"}})",
         "machine.json: capture.supported: expected true or false"},
        {R"({"monitors": [{"rect": [0, 0, 10, 10], "rotation": "sideways"}]})",
         "machine.json: monitors[0].rotation: expected an integer"},
        {R"({"windows": [{"title": "w", "layer": "top"}]})",
         "machine.json: windows[0].layer: expected an integer"},
        {R"({"windows": {"class": "Notepad"}})",
         "machine.json: windows: expected an array, found object"},
        {R"({"windows": [{"class": "Notepad"}, 7]})",
         "machine.json: windows[1]: expected an object, found number"},
        {R"({"windows": [{"class": 7}]})", "machine.json: windows[0].class: expected a string"},
        {R"({"windows": [{"title": ["Untitled"]}]})",
         "machine.json: windows[0].title: expected a string"},
        {R"({"windows": [{"process": -1}]})",
         "machine.json: windows[0].process: expected a number from 0 to 4294967295"},
        {R"({"windows": [{"thread": "main"}]})",
         "machine.json: windows[0].thread: expected an integer"},
        {R"({"windows": [{"rect": [0, 0, 10]}]})",
         "machine.json: windows[0].rect: expected [left, top, right, bottom]"},
        {R"({"windows": [{"rect": [0, 0, 10, 10], "frame": [5, 5, 0, 0]}]})",
         "machine.json: windows[0].frame: right and bottom must not lie before left and top"},
        {R"({"windows": [{"visible": 0}]})",
         "machine.json: windows[0].visible: expected true or false"},
        {R"({"windows": [{"minimised": "yes"}]})",
         "machine.json: windows[0].minimised: expected true or false"},
        {R"({"windows": [{"foreground": 1}]})",
         "machine.json: windows[0].foreground: expected true or false"},
        {R"({"windows": [{"closed": null}, {"closed": "no"}]})",
         "machine.json: windows[1].closed: expected true or false"},
        {R"({"windows": [{"closeAt": "soon"}]})",
         "machine.json: windows[0].closeAt: expected an integer"},
        {R"({"windows": [{"layer": 4294967296}]})",
         "machine.json: windows[0].layer: expected a 32-bit window layer"},
        {R"({"windows": [{"dpiAwareness": "perMonitorV3"}]})",
         "machine.json: windows[0].dpiAwareness: expected \"unaware\", \"system\", "
         "\"perMonitor\", \"perMonitorV2\" or \"unawareGdiScaled\", found \"perMonitorV3\""},
        {R"({"windows": [{"dpiAwareness": 2}]})",
         "machine.json: windows[0].dpiAwareness: expected a string"},
        {R"({"windows": [{"picture": "animated"}]})",
         "machine.json: windows[0].picture: expected an object"},
        {R"({"input": {"hookTimeoutMs": "1s"}})",
         "machine.json: input.hookTimeoutMs: expected an integer"},
    };
    for (const auto& c : cases) {
        simctl::Json d = simctl::defaultDescription();
        d.merge_patch(simctl::Json::parse(c.patch));
        fs::path root = fs::path(testing::TempDir()) / "bad-description";
        try {
            simctl::createRoot(root, d);
            ADD_FAILURE() << c.patch << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.patch << ": " << e.what();
        }
    }
}

TEST(Machine, InstallFolderAndRegistryComeFromTheDescription) {
    simctl::Json d = simctl::defaultDescription();
    d["identities"]["installFolder"] = "D:\\Apps\\Host";
    d["registry"]["HKEY_LOCAL_MACHINE"] = {
        {"subkeys", {{"SOFTWARE", {{"values", {{"Name", {{"type", 1}, {"data", "x"}}}}}}}}}};
    simctl::ScopedMachine m(d);
    std::string image = simctl::processIdentity(uint32_t(getpid()))["imagePath"];
    EXPECT_EQ(image.rfind("D:\\Apps\\Host\\", 0), 0u) << image;
    EXPECT_EQ(
        simctl::registryHive("HKEY_LOCAL_MACHINE")["subkeys"]["SOFTWARE"]["values"]["Name"]["data"],
        "x");
    EXPECT_EQ(simctl::registryHive("HKEY_USERS"), simctl::Json::object());
    uint32_t before = sim::registry_store::generation();
    sim::live::Watch monitors{sim::live::Area::monitors};
    sim::registry_store::update("HKEY_USERS", [](simctl::Json& hive) {
        hive["subkeys"]["S-1-5-18"] = simctl::Json::object();
    });
    EXPECT_NE(sim::registry_store::generation(), before);
    EXPECT_FALSE(monitors.changed());
    EXPECT_TRUE(simctl::registryHive("HKEY_USERS")["subkeys"].contains("S-1-5-18"));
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

// Wide text is UTF-16 units whatever the width of wchar_t: a wide literal beyond U+FFFF is one
// wchar_t here and two on Windows, so these tables spell every unit out.
TEST(Machine, WideTextIsDecodedAsUtf16AndRefusesUnitsAboveFFFF) {
    struct Case {
        std::wstring units;
        std::optional<std::string> utf8;
    };
    const Case cases[] = {
        {L"a\u00e9\u20ac", "a\xC3\xA9\xE2\x82\xAC"},
        {{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        {{wchar_t(0xDBFF), wchar_t(0xDFFF)}, "\xF4\x8F\xBF\xBF"},
        // Lone surrogates, either half and at either end, are U+FFFD.
        {{wchar_t(0xD83D), L'x'}, "\xEF\xBF\xBDx"},
        {{L'x', wchar_t(0xDE00)}, "x\xEF\xBF\xBD"},
        {{wchar_t(0xDE00), wchar_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{wchar_t(0xD83D)}, "\xEF\xBF\xBD"},
        // A unit no UTF-16 text can hold, a whole code point in one wchar_t among them.
        {{wchar_t(0x1F600)}, std::nullopt},
        {{L'a', wchar_t(0x10000)}, std::nullopt},
        {{wchar_t(0x110000), L'a'}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(sim::toUtf8(c.units)));
        EXPECT_EQ(sim::utf8FromUtf16(c.units), c.utf8);
        EXPECT_EQ(sim::isUtf16(c.units), c.utf8.has_value());
        EXPECT_EQ(sim::isUtf16(c.units.c_str()), c.utf8.has_value());
        // The platform's own text never holds such a unit; if it did, it is no character.
        if (!c.utf8) {
            EXPECT_NE(sim::toUtf8(c.units).find("\xEF\xBF\xBD"), std::string::npos);
        }
    }
    EXPECT_TRUE(sim::isUtf16(static_cast<const wchar_t*>(nullptr)));
}

TEST(Machine, Utf8BecomesUtf16UnitsAndBadBytesBecomeReplacements) {
    struct Case {
        std::string utf8;
        std::wstring units;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC", L"a\u00e9\u20ac"},
        {"\xF0\x9F\x98\x80", {wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"\xF4\x8F\xBF\xBFz", {wchar_t(0xDBFF), wchar_t(0xDFFF), L'z'}},
        {"\xC3", L"\uFFFD"},
        {"\xC0\x80", L"\uFFFD"},          // overlong NUL
        {"\xED\xA0\xBD", L"\uFFFD"},      // an encoded surrogate is no character
        {"\xF4\x90\x80\x80", L"\uFFFD"},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(sim::fromUtf8(c.utf8), c.units);
    }
    std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC";
    EXPECT_EQ(sim::utf8FromUtf16(sim::fromUtf8(text)), text);
}

}  // namespace
