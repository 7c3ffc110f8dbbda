// The service control manager: opens checked against the service's DACL, controls delivered to
// running services only and answered by the service's handler on its dispatcher thread, the
// session changes it hears, the status it reports; and sas.dll's SendSAS.
#include <windows.h>

#include <winsvc.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <sddl.h>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

// One service that names only itself: it gets kDefaultServiceSddl and no image, so it can be
// opened and controlled through a "running" record but never started.
Json servicesMachine() {
    Json d = simctl::defaultDescription();
    d["services"] = Json::parse(R"([{"name": "OrvendeliaService"}])");
    return d;
}

// This process as a program of the console session with the given user and integrity.
void runAs(const char* sid, const char* integrity) {
    // Session 1 is the console session of every machine these tests build.
    simctl::setProcessIdentity(uint32_t(getpid()), {{"imagePath", "C:\\tool.exe"},
                                                    {"userSid", sid},
                                                    {"sessionId", 1},
                                                    {"integrity", integrity}});
}

// The administrator case reuses this SID and differs only by its high integrity.
constexpr const char* kConsoleUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

// Windows' default for a service: every interactive user may query it, interrogate it and send
// it user-defined controls; only LocalSystem and administrators may start and stop it, only
// administrators change its configuration or its DACL.
TEST(Services, TheDefaultDaclIsWindowsDefault) {
    struct Case {
        const char* who;
        const char* sid;
        const char* integrity;
        DWORD access;
        bool opens;
    };
    // GENERIC_READ | GENERIC_EXECUTE fails for the user because kServiceMapping expands
    // GENERIC_EXECUTE to start and stop among others, which the default leaves to LocalSystem and
    // administrators.
    const Case cases[] = {
        {"user", kConsoleUser, "medium", SERVICE_USER_DEFINED_CONTROL, true},
        {"user", kConsoleUser, "medium",
         SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
             SERVICE_INTERROGATE | READ_CONTROL,
         true},
        {"user", kConsoleUser, "medium", GENERIC_READ | GENERIC_EXECUTE, false},
        {"user", kConsoleUser, "medium", SERVICE_STOP, false},
        {"user", kConsoleUser, "medium", SERVICE_START, false},
        {"user", kConsoleUser, "medium", WRITE_DAC, false},
        {"administrator", kConsoleUser, "high", SERVICE_ALL_ACCESS, true},
        {"LocalSystem", "S-1-5-18", "system", SERVICE_START | SERVICE_STOP | WRITE_DAC, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.who << " asking for 0x" << std::hex << c.access);
        // A process's identity is read once: a machine of its own for each.
        simctl::ScopedMachine machine(servicesMachine());
        runAs(c.sid, c.integrity);
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(manager, nullptr);
        // A name that matches no described service fails with ERROR_SERVICE_DOES_NOT_EXIST
        // whatever the caller's rights.
        EXPECT_FAILS_WITH(OpenServiceW(manager, L"Missing", SERVICE_USER_DEFINED_CONTROL),
                          SC_HANDLE(nullptr), ERROR_SERVICE_DOES_NOT_EXIST);
        SC_HANDLE service = OpenServiceW(manager, L"OrvendeliaService", c.access);
        EXPECT_EQ(service != nullptr, c.opens) << GetLastError();
        if (service) {
            EXPECT_TRUE(CloseServiceHandle(service));
        } else {
            // A refused open must fail on access, not because the service seems missing.
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        }
        EXPECT_TRUE(CloseServiceHandle(manager));
    }
}

// The size of the service's descriptor, then the descriptor (DACL only) as SDDL.
std::wstring serviceDacl(SC_HANDLE service) {
    DWORD needed = 0;
    // The first call with no buffer must fail with ERROR_INSUFFICIENT_BUFFER and report the size
    // in needed.
    EXPECT_FAILS_WITH(
        QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, nullptr, 0, &needed), FALSE,
        ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint8_t> bytes(needed);
    if (!QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, bytes.data(), needed,
                                    &needed))
        return L"(failed " + std::to_wstring(GetLastError()) + L")";
    LPWSTR text = nullptr;
    // Only the DACL is converted, so the text starts with "D:".
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        bytes.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    std::wstring out = text ? text : L"";
    LocalFree(text);
    return out;
}

// A service may change its own DACL; the manager keeps it (in the live state every process
// reads) and checks every later open against it.
TEST(Services, AServiceDaclSetByLocalSystemHoldsForLaterOpens) {
    simctl::ScopedMachine machine(servicesMachine());
    // kDefaultServiceSddl's entries as the converter writes them back: lowercase masks and numeric
    // SIDs.
    const std::wstring defaults =
        L"D:(A;;0x201fd;;;S-1-5-18)(A;;0xf01ff;;;S-1-5-32-544)(A;;0x2018d;;;S-1-5-4)"
        L"(A;;0x2018d;;;S-1-5-6)";
    // Drops the defaults' last entry and changes the third entry's mask; the last block shows the
    // console user keeps interrogate but loses user-defined controls.
    const std::wstring narrowed =
        L"D:(A;;0x201fd;;;S-1-5-18)(A;;0xf01ff;;;S-1-5-32-544)(A;;0x2008d;;;S-1-5-4)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(narrowed.c_str(),
                                                                     SDDL_REVISION_1, &sd, nullptr));
    {
        // The console user may read the default but not change it.
        runAs(kConsoleUser, "medium");
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE asUser = OpenServiceW(manager, L"OrvendeliaService", READ_CONTROL);
        ASSERT_NE(asUser, nullptr);
        EXPECT_EQ(serviceDacl(asUser), defaults);
        // The handle was opened with READ_CONTROL only, so WRITE_DAC is missing from its granted
        // access.
        EXPECT_FAILS_WITH(SetServiceObjectSecurity(asUser, DACL_SECURITY_INFORMATION, sd), FALSE,
                          ERROR_ACCESS_DENIED);
        // A null needed fails with ERROR_INVALID_PARAMETER even though the handle may read the
        // DACL.
        EXPECT_FAILS_WITH(QueryServiceObjectSecurity(asUser, DACL_SECURITY_INFORMATION, nullptr,
                                                     0, nullptr),
                          FALSE, ERROR_INVALID_PARAMETER);
        CloseServiceHandle(asUser);
        CloseServiceHandle(manager);
    }
    {
        // The same machine as a LocalSystem process sees it.
        runAs("S-1-5-18", "system");
        // The same machine root as the first block, so the DACL this block stores in the live
        // state is the one the last block's opens are checked against.
        simctl::useRoot(machine.root());
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE asSystem = OpenServiceW(manager, L"OrvendeliaService", READ_CONTROL | WRITE_DAC);
        ASSERT_NE(asSystem, nullptr) << GetLastError();
        // A null descriptor is refused as invalid and stores nothing.
        EXPECT_FAILS_WITH(SetServiceObjectSecurity(asSystem, DACL_SECURITY_INFORMATION, nullptr),
                          FALSE, ERROR_INVALID_SECURITY_DESCR);
        ASSERT_TRUE(SetServiceObjectSecurity(asSystem, DACL_SECURITY_INFORMATION, sd));
        EXPECT_EQ(serviceDacl(asSystem), narrowed);
        // Exactly one entry: the console user's refused set and the null descriptor journal
        // nothing.
        auto set = simctl::journal("serviceSecurity");
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0]["service"], "OrvendeliaService");
        CloseServiceHandle(asSystem);
        CloseServiceHandle(manager);
    }
    LocalFree(sd);
    {
        // Later opens by the console user are held to the new DACL.
        runAs(kConsoleUser, "medium");
        simctl::useRoot(machine.root());
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        // The new DACL refuses user-defined controls that the default allowed.
        EXPECT_FAILS_WITH(
            OpenServiceW(manager, L"OrvendeliaService", SERVICE_USER_DEFINED_CONTROL),
            SC_HANDLE(nullptr), ERROR_ACCESS_DENIED);
        SC_HANDLE interrogate = OpenServiceW(manager, L"OrvendeliaService", SERVICE_INTERROGATE);
        EXPECT_NE(interrogate, nullptr);
        if (interrogate) CloseServiceHandle(interrogate);
        CloseServiceHandle(manager);
    }
}

TEST(Services, UserDefinedControlsReachARunningService) {
    simctl::ScopedMachine machine(servicesMachine());
    simctl::setProcessIdentity(uint32_t(getpid()), {{"imagePath", "C:\\agent.exe"},
                                                    {"userSid", "S-1-5-18"},
                                                    {"sessionId", 1},
                                                    {"integrity", "system"}});
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // The lowercase name still opens, since names are matched without regard to case.
    SC_HANDLE service = OpenServiceW(manager, L"orvendeliaservice", SERVICE_USER_DEFINED_CONTROL);
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    // No live record exists yet, so the service reads as stopped and nothing is journaled.
    EXPECT_FAILS_WITH(ControlService(service, 128, &status), FALSE, ERROR_SERVICE_NOT_ACTIVE);
    // A record with "running" and no pid is a service outside the machine: the control succeeds
    // and reports SERVICE_RUNNING with no handler involved.
    simctl::setLive("/services/OrvendeliaService", {{"running", true}});
    EXPECT_TRUE(ControlService(service, 128, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));
    // Only the access the handle was opened with.
    EXPECT_FAILS_WITH(ControlService(service, SERVICE_CONTROL_STOP, &status), FALSE,
                      ERROR_ACCESS_DENIED);
    // Shutdown comes from the system only.
    EXPECT_FAILS_WITH(ControlService(service, SERVICE_CONTROL_SHUTDOWN, &status), FALSE,
                      ERROR_INVALID_SERVICE_CONTROL);
    // Only the second control is journaled: the not-active attempt, the access-denied stop and the
    // refused shutdown never reach queuing.
    auto controls = simctl::journal("serviceControls");
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0]["service"], "OrvendeliaService");
    EXPECT_EQ(controls[0]["control"], 128);
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
    // A second close of the same handle fails.
    EXPECT_FAILS_WITH(CloseServiceHandle(manager), FALSE, ERROR_INVALID_HANDLE);
}

// A real-clock machine where "Probe" is a service whose program is the probe, and this process
// runs as LocalSystem.
struct ProbeMachine {
    simctl::ScopedMachine machine;
    static Json description(const Json& extra) {
        Json d = servicesMachine();
        // Real clock mode with an hour of uptime.
        d["clock"] = {{"mode", "real"}, {"uptimeMs", 3600000}};
        d["services"].push_back({{"name", "Probe"}, {"image", "C:\\Probe\\probe.exe"}});
        d["programs"] = {{"C:\\Probe\\probe.exe", SERVICE_PROBE}};
        // Session 1 is the console with user "user"; session 2 exists with no user, for the logon
        // the session test makes later.
        d["sessions"] =
            Json::parse(R"([{"id": 1, "user": "user", "console": true}, {"id": 2, "user": ""}])");
        // Top-level keys of extra replace the description's own, so a "services" in extra replaces
        // the whole list, Probe included.
        for (const auto& [k, v] : extra.items()) d[k] = v;
        return d;
    }
    explicit ProbeMachine(const Json& extra = Json::object()) : machine(description(extra)) {
        std::filesystem::create_directories(machine.root() / "drives" / "C" / "Probe");
        // A file at the image path on drive C, holding "MZ".
        std::ofstream(machine.root() / "drives" / "C" / "Probe" / "probe.exe") << "MZ";
        // LocalSystem in session 0, so the default DACL lets this process open Probe with full
        // access.
        simctl::setProcessIdentity(uint32_t(getpid()), {{"imagePath", "C:\\tool.exe"},
                                                        {"userSid", "S-1-5-18"},
                                                        {"sessionId", 0},
                                                        {"integrity", "system"}});
    }
};

TEST(ServiceSide, OutsideAServiceProcessTheDispatcherIsRefused) {
    simctl::ScopedMachine machine(servicesMachine());
    wchar_t name[] = L"OrvendeliaService";
    SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
    // This process's identity carries no "service" in extra, so the dispatcher refuses to connect.
    EXPECT_FAILS_WITH(StartServiceCtrlDispatcherW(table), FALSE,
                      ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    auto handler = [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return NO_ERROR; };
    // The dispatcher never started, so no name belongs to this process.
    EXPECT_FAILS_WITH(RegisterServiceCtrlHandlerExW(name, handler, nullptr),
                      SERVICE_STATUS_HANDLE(nullptr), ERROR_SERVICE_NOT_IN_EXE);
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    // Any handle but the one RegisterServiceCtrlHandlerExW returns is invalid, and no handler is
    // registered either.
    EXPECT_FAILS_WITH(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(1), &status), FALSE,
                      ERROR_INVALID_HANDLE);
}

// A service's name is UTF-16: the manager finds it by the pair, the service's main gets it as the
// pair and registers its handler under it; a unit above 0xFFFF is no name.
TEST(Services, NamesAreUtf16) {
    const std::string utf8 = std::string("Probe ") + kEmojiUtf8;
    // extra replaces the services list: the second entry uses the probe's image under a UTF-8
    // name.
    ProbeMachine m(Json{
        {"services",
         {{{"name", "OrvendeliaService"}}, {{"name", utf8}, {"image", "C:\\Probe\\probe.exe"}}}}});
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // The wide form of the same name matches the description's spelling decoded from UTF-8.
    SC_HANDLE service = OpenServiceW(manager, (L"Probe " + kWideEmoji).c_str(), SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr) << GetLastError();
    // Same prefix with another surrogate pair: well formed, but a different name.
    const std::wstring other = L"Probe " + std::wstring{wchar_t(0xD83D), wchar_t(0xDE01)};
    EXPECT_FAILS_WITH(OpenServiceW(manager, other.c_str(), SERVICE_ALL_ACCESS), SC_HANDLE(nullptr),
                      ERROR_SERVICE_DOES_NOT_EXIST);
    // kNotUtf16 fails the UTF-16 check, giving ERROR_INVALID_NAME rather than
    // ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_FAILS_WITH(OpenServiceW(manager, (L"Probe " + kNotUtf16).c_str(), SERVICE_ALL_ACCESS),
                      SC_HANDLE(nullptr), ERROR_INVALID_NAME);
    auto handler = [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return NO_ERROR; };
    // Checked before the dispatcher's state, so the error is ERROR_INVALID_PARAMETER, not
    // ERROR_SERVICE_NOT_IN_EXE.
    EXPECT_FAILS_WITH(RegisterServiceCtrlHandlerExW(kNotUtf16.c_str(), handler, nullptr),
                      SERVICE_STATUS_HANDLE(nullptr), ERROR_INVALID_PARAMETER);

    // The probe reaches SERVICE_RUNNING only after its main got the name and registered a handler
    // under it.
    uint32_t pid = simctl::startService(utf8);
    ASSERT_TRUE(
        eventually([&] { return simctl::serviceStatus(utf8)["state"] == SERVICE_RUNNING; }));
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    int exitStatus = -1;
    // Reaped so the probe's process has ended before the machine is torn down.
    waitpid(pid_t(pid), &exitStatus, 0);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST(ServiceSide, ControlsReachTheHandlerOnTheDispatcherThreadWithTheManagersAnswers) {
    ProbeMachine m;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"Probe", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    // Before startService there is no record, so even interrogate finds the service not active.
    EXPECT_FAILS_WITH(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status), FALSE,
                      ERROR_SERVICE_NOT_ACTIVE);
    uint32_t pid = simctl::startService("Probe");
    ASSERT_TRUE(
        eventually([] { return simctl::serviceStatus("Probe")["state"] == SERVICE_RUNNING; }));
    struct Case {
        DWORD control;
        BOOL result;
        DWORD error;
        bool delivered;
    };
    const Case cases[] = {
        {SERVICE_CONTROL_INTERROGATE, TRUE, ERROR_SUCCESS, true},
        {128, TRUE, ERROR_SUCCESS, true},
        {200, FALSE, ERROR_CALL_NOT_IMPLEMENTED, true},  // the handler's answer
        {SERVICE_CONTROL_PAUSE, FALSE, ERROR_INVALID_SERVICE_CONTROL, false},  // not accepted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // Cleared so each case counts only its own deliveries.
        simctl::clearJournal("probe");
        status = SERVICE_STATUS{};
        // A sentinel, so a failure that sets no last error shows up.
        SetLastError(0xDEAD);
        EXPECT_EQ(ControlService(service, c.control, &status), c.result);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        if (c.error != ERROR_CALL_NOT_IMPLEMENTED) {
            EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));
            // These are the controls the probe reports; SERVICE_ACCEPT_SESSIONCHANGE is what lets
            // dispatch deliver the session notices below.
            EXPECT_EQ(status.dwControlsAccepted,
                      DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE));
        }
        auto got = simctl::journal("probe");
        ASSERT_EQ(got.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(got[0]["control"], c.control);
            EXPECT_EQ(got[0]["onDispatcherThread"], true);
        }
    }
    // Session changes, in the order the system makes them.
    simctl::clearJournal("probe");
    // The logon gives a notice for session 2, the console move a disconnect of session 1 then a
    // connect of 2, and the lock a lock of 2.
    simctl::logOn(2, "user");
    simctl::connectConsole(2);
    simctl::setSessionLocked(true, 2);
    // The dispatcher delivers notices on its own loop, so the test polls until all four arrive.
    ASSERT_TRUE(eventually([] { return simctl::journal("probe").size() == 4; }));
    const std::pair<int, int> expected[] = {{WTS_SESSION_LOGON, 2},
                                            {WTS_CONSOLE_DISCONNECT, 1},
                                            {WTS_CONSOLE_CONNECT, 2},
                                            {WTS_SESSION_LOCK, 2}};
    auto notices = simctl::journal("probe");
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(notices[i]["control"], SERVICE_CONTROL_SESSIONCHANGE);
        EXPECT_EQ(notices[i]["eventType"], expected[i].first);
        EXPECT_EQ(notices[i]["session"], expected[i].second);
        EXPECT_EQ(notices[i]["onDispatcherThread"], true);
    }
    // Stopped: the dispatcher returns, the program ends with 0, no further control reaches it.
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    int exitStatus = -1;
    waitpid(pid_t(pid), &exitStatus, 0);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    // With the process gone, statusOf reads stopped, so the call fails as not active and still
    // fills status.
    EXPECT_FAILS_WITH(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status), FALSE,
                      ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

using SendSasFunction = VOID(WINAPI*)(BOOL);

TEST(SecureAttention, SendSasSwitchesTheConsoleToWinlogonWhenPolicyAndCallerAllowIt) {
    // Registry content holding the policy value SoftwareSASGeneration as a REG_DWORD (type 4) of
    // 1.
    Json allowServices = Json::parse(R"({"HKEY_LOCAL_MACHINE": {"subkeys": {"SOFTWARE":
        {"subkeys": {"Microsoft": {"subkeys": {"Windows": {"subkeys": {"CurrentVersion":
        {"subkeys": {"Policies": {"subkeys": {"System": {"values": {"SoftwareSASGeneration":
        {"type": 4, "data": 1}}}}}}}}}}}}}}}})");
    struct Case {
        const char* what;
        Json extra;
        bool loads;
        bool honoured;
    };
    const Case cases[] = {
        {"allowed for services", {{"registry", allowServices}}, true, true},
        {"no policy", Json::object(), true, false},
        {"no sas.dll", {{"loader", {{"missingModules", {"sas.dll"}}}}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeMachine m(c.extra);
        // LocalSystem impersonating a token of the console session.
        HANDLE own = nullptr, moved = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own));
        ASSERT_TRUE(DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                     TokenPrimary, &moved));
        DWORD console = 1;
        ASSERT_TRUE(SetTokenInformation(moved, TokenSessionId, &console, sizeof console));
        ASSERT_TRUE(ImpersonateLoggedOnUser(moved));
        // With sas.dll listed in missingModules the load fails with ERROR_MOD_NOT_FOUND and
        // nothing is journaled.
        HMODULE sas = LoadLibraryExW(L"sas.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        EXPECT_EQ(sas != nullptr, c.loads);
        if (!sas) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
        }
        if (sas) {
            auto send = reinterpret_cast<SendSasFunction>(
                reinterpret_cast<void*>(GetProcAddress(sas, "SendSAS")));
            ASSERT_NE(send, nullptr);
            // FALSE asks as a service rather than as a user.
            send(FALSE);
            FreeLibrary(sas);
            // One journal entry per call, recording the caller's session from the impersonated
            // token and whether the request was honoured.
            auto calls = simctl::journal("sas");
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0]["session"], 1);
            EXPECT_EQ(calls[0]["honoured"], c.honoured);
        }
        // Reverted before checking: the input desktop is Winlogon only when the request was
        // honoured.
        EXPECT_TRUE(RevertToSelf());
        Json desktops = simctl::liveState("desktops");
        EXPECT_EQ(desktops.is_object() && desktops.value("input", "") == "Winlogon", c.honoured);
        CloseHandle(moved);
        CloseHandle(own);
    }
}

}  // namespace
