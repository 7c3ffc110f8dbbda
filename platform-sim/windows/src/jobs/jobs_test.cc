// Programs started as the user of a token (CreateProcessAsUserW), held until their main thread
// is resumed, the token functions that move a token into another session, and kill-on-close
// jobs that end their processes once the last handle is closed.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

// The probe's path on the machine's C drive; probeMachine registers it as a program, and Machine
// writes a file there so the image exists.
constexpr const wchar_t* kProbe = L"C:\\Probe\\probe.exe";

// A default machine description with its clock in "real" mode and an uptime of 3600000 ms (one
// hour), plus one program entry that ties the probe's path to SERVICE_PROBE.
Json probeMachine() {
    Json d = simctl::defaultDescription();
    d["clock"] = {{"mode", "real"}, {"uptimeMs", 3600000}};
    d["programs"] = {{"C:\\Probe\\probe.exe", SERVICE_PROBE}};
    return d;
}

// Each instance brings up its own machine and gives this test process an identity: a user SID,
// session 0 and an integrity level, by default S-1-5-18 at "system". Both files hold only "MZ".
// unknown.exe has no entry in the description's programs, so starting it is refused with
// ERROR_BAD_EXE_FORMAT.
struct Machine {
    simctl::ScopedMachine machine{probeMachine()};
    explicit Machine(const char* sid = "S-1-5-18", const char* integrity = "system") {
        auto folder = machine.root() / "drives" / "C" / "Probe";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "probe.exe") << "MZ";
        std::ofstream(folder / "unknown.exe") << "MZ";
        simctl::setProcessIdentity(uint32_t(getpid()), {{"imagePath", "C:\\tool.exe"},
                                                        {"userSid", sid},
                                                        {"sessionId", 0},
                                                        {"integrity", integrity}});
    }
};

// This process's token duplicated as a primary token of `session`.
HANDLE tokenOfSession(DWORD session) {
    // A failing step is recorded with EXPECT and the helper carries on, so the token returned may
    // be nullptr. SetTokenInformation with TokenSessionId succeeds only for an identity that may
    // move tokens between sessions, as the first test shows.
    HANDLE own = nullptr, token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own));
    EXPECT_TRUE(DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                                 &token));
    EXPECT_TRUE(SetTokenInformation(token, TokenSessionId, &session, sizeof session));
    CloseHandle(own);
    return token;
}

// The held start: CREATE_SUSPENDED is the default, so the program runs only once its thread is
// resumed. The desktop and the command line sit in writable buffers because lpDesktop and
// lpCommandLine are non-const. The image is quoted in the command line.
BOOL start(HANDLE token, const wchar_t* image, PROCESS_INFORMATION* info,
           const wchar_t* directory = nullptr, DWORD flags = CREATE_SUSPENDED) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    wchar_t desktop[] = L"winsta0\\winlogon";
    startup.lpDesktop = desktop;
    std::wstring line = L"\"" + std::wstring(image) + L"\"";
    return CreateProcessAsUserW(token, image, line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                                directory, &startup, info);
}

// The first block runs as S-1-5-18 and ends its machine before the second one starts. There the
// handle opened with TOKEN_QUERY alone cannot be duplicated, and a length of 2 instead of
// sizeof(DWORD) is refused. The second machine runs as an ordinary user at high integrity, so the
// same session move fails with ERROR_PRIVILEGE_NOT_HELD.
TEST(Tokens, MovingATokenToAnotherSessionTakesTheTcbPrivilege) {
    {
        Machine m;
        HANDLE token = tokenOfSession(1);
        DWORD session = 0, size = 0;
        ASSERT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size));
        EXPECT_EQ(session, 1u);
        // Too little access, a wrong length.
        HANDLE own = nullptr, limited = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
        EXPECT_FAILS_WITH(DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                           TokenPrimary, &limited),
                          FALSE, ERROR_ACCESS_DENIED);
        EXPECT_FAILS_WITH(SetTokenInformation(token, TokenSessionId, &session, 2), FALSE,
                          ERROR_BAD_LENGTH);
        CloseHandle(own);
        CloseHandle(token);
    }
    Machine m("S-1-5-21-1004336348-1177238915-682003330-1001", "high");
    HANDLE own = nullptr, token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own));
    ASSERT_TRUE(DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                                 &token));
    DWORD session = 1;
    EXPECT_FAILS_WITH(SetTokenInformation(token, TokenSessionId, &session, sizeof session), FALSE,
                      ERROR_PRIVILEGE_NOT_HELD);
    CloseHandle(token);
    CloseHandle(own);
}

TEST(CreateProcessAsUser, RefusesWhatItCannotStart) {
    Machine m;
    HANDLE primary = tokenOfSession(1);
    HANDLE own = nullptr, impersonation = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
    ASSERT_TRUE(DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                 TokenImpersonation, &impersonation));
    struct Case {
        const char* what;
        HANDLE token;
        const wchar_t* image;
        const wchar_t* directory;
        DWORD error;
    };
    // Each case changes one input from a start that would succeed, so the expected error belongs
    // to that input alone.
    const Case cases[] = {
        {"an impersonation token", impersonation, kProbe, nullptr, ERROR_BAD_TOKEN_TYPE},
        {"no such image", primary, L"C:\\Probe\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
        {"a file that is no program of the machine", primary, L"C:\\Probe\\unknown.exe", nullptr,
         ERROR_BAD_EXE_FORMAT},
        {"no such working directory", primary, kProbe, L"C:\\Nowhere", ERROR_DIRECTORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PROCESS_INFORMATION info{};
        EXPECT_FAILS_WITH(start(c.token, c.image, &info, c.directory), FALSE, c.error);
    }
    CloseHandle(impersonation);
    CloseHandle(own);
    CloseHandle(primary);
}

// The job is given its kill-on-close limit before the held process is assigned. Assignment writes
// the job's lock file into the process identity only while that limit is set.
TEST(CreateProcessAsUser, AHeldProgramRunsOnlyOnceResumedAndEndsWithItsKillOnCloseJob) {
    Machine m;
    HANDLE token = tokenOfSession(1);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(start(token, kProbe, &info, L"C:\\Probe"));
    Json identity = simctl::processIdentity(info.dwProcessId);
    EXPECT_EQ(identity["sessionId"], 1);
    EXPECT_EQ(identity["userSid"], "S-1-5-18");
    EXPECT_EQ(identity["extra"]["desktop"], "winsta0\\winlogon");

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = 0x4;  // a limit this machine does not model
    EXPECT_FAILS_WITH(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits),
        FALSE, ERROR_INVALID_PARAMETER);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    ASSERT_TRUE(AssignProcessToJobObject(job, info.hProcess));

    // Held: nothing of the program has run.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(simctl::journal("probe").empty());
    // ResumeThread returns the previous suspend count. The first call releases the held program
    // (1), and the second finds it already running (0).
    EXPECT_EQ(ResumeThread(info.hThread), 1u);
    // The probe runs on its own, so the test polls until the probe has written its single journal
    // record.
    ASSERT_TRUE(eventually([] { return simctl::journal("probe").size() == 1; }));
    auto ran = simctl::journal("probe")[0];
    EXPECT_EQ(ran["session"], 1);
    EXPECT_EQ(ran["desktop"], "winsta0\\winlogon");
    EXPECT_EQ(ResumeThread(info.hThread), 0u);

    // The last handle of the job ends its process.
    EXPECT_TRUE(CloseHandle(job));
    // Closing the only job handle destroys the job, which ends every member. Five seconds bound
    // the wait for the process handle to signal.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), DWORD(WAIT_OBJECT_0));
    bool journaled = false;
    // The last exit record for this pid decides the outcome, and its cause must be the one the
    // job's destructor gives.
    for (auto& r : simctl::journal("processes")) {
        if (r.value("event", "") == "exit" && r.value("process", 0u) == info.dwProcessId)
            journaled = r["cause"] == "job closed";
    }
    EXPECT_TRUE(journaled);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(token);
}

}  // namespace
