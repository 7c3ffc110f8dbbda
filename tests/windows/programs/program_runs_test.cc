// The programs of the Windows build, started as Windows starts them, under Wine: their exit
// codes, the bytes of their standard output and error, and what they leave in the secure
// desktop's log. Only documented Windows behaviour is asserted; a check that Wine cannot host is
// skipped with its reason (see tests/windows/CMakeLists.txt).
//
// program_runs_test [GoogleTest options] BIN_DIR   (BIN_DIR: the build's programs, Windows form)
// program_runs_test --wait-for-input-end           (a process that lives until its input ends)
#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>
#include <sddl.h>
#include <wtsapi32.h>
#if __has_include(<sdk_additions/wtsapi32.h>)
#include <sdk_additions/wtsapi32.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

std::wstring binDir;
std::wstring selfPath;

std::wstring program(const wchar_t* name) {
    return binDir + L"\\" + name + L".exe";
}

std::string narrow(const std::wstring& text) {
    std::string bytes;
    for (wchar_t unit : text) bytes += char(unit < 0x80 ? unit : '?');
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Where the secure desktop's programs and logs lie: the known folders the programs ask for.

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::wstring folder = SUCCEEDED(hr) && path ? path : L"";
    CoTaskMemFree(path);
    return folder;
}

const wchar_t* const kProductFolders[] = {L"Orvendelia Secure Desktop",
                                          L"Orvendelia Secure Desktop Dev"};

// The log of the release build (0) or of the development build (1).
std::wstring logFolder(int which) {
    return knownFolder(FOLDERID_ProgramData) + L"\\" + kProductFolders[which];
}

std::wstring logFile(int which) {
    return logFolder(which) + L"\\secure-desktop.log";
}

// The secure desktop's log files, as an installer leaves them (protected: owned by the
// Administrators and writable by nobody else; SYSTEM and Administrators full control, Users read
// and execute), or writable by the Users group too (unprotected). The programs append to a
// protected file only, and never create one.
enum class Logs { unprotected, protected_ };

constexpr const wchar_t* kProtectedSddl = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
constexpr const wchar_t* kUsersWriteSddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)";

// Gives `path` the owner and DACL of `sddl` (the owner only when it names one).
bool setDescriptor(const std::wstring& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    if (owner) what |= OWNER_SECURITY_INFORMATION;
    DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, what,
                                      owner, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return set == ERROR_SUCCESS;
}

// Whether `path` reads back as the protected descriptor: what the programs will judge.
bool readsAsProtected(const std::wstring& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &read) != ERROR_SUCCESS)
        return false;
    bool same =
        owner && IsWellKnownSid(owner, WinBuiltinAdministratorsSid) && dacl && dacl->AceCount == 3;
    LocalFree(read);
    return same;
}

// Makes both logs anew, empty, and of the kind asked for. False when this system cannot keep
// them so: Wine maps a DACL onto Unix mode bits and gives every file the user as its owner, so no
// file is protected there.
bool makeLogs(Logs kind) {
    bool kept = true;
    for (int which = 0; which < 2; ++which) {
        CreateDirectoryW(logFolder(which).c_str(), nullptr);
        HANDLE file = CreateFileW(logFile(which).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseHandle(file);
        for (const std::wstring& path : {logFolder(which), logFile(which)}) {
            if (kind == Logs::protected_)
                kept = setDescriptor(path, kProtectedSddl) && readsAsProtected(path) && kept;
            else
                kept = setDescriptor(path, kUsersWriteSddl) && kept;
        }
    }
    return kept;
}

// The log's text (UTF-16LE on disk; wchar_t is UTF-16 here).
std::wstring readLog(int which) {
    HANDLE file =
        CreateFileW(logFile(which).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"<no log file>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty()) memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

std::wstring utcNow() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    wchar_t stamp[32];
    swprintf(stamp, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned(now.wYear),
             unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour), unsigned(now.wMinute),
             unsigned(now.wSecond));
    return stamp;
}

// The cases of the secure desktop's programs run with both kinds of log. A program writes to a
// log only when it is protected, so the unprotected logs must stay empty whatever it does; the
// protected ones show what it logs.
class SecureDesktopRun : public testing::TestWithParam<Logs> {
  protected:
    void SetUp() override {
        bool made = makeLogs(GetParam());
        if (!made && GetParam() == Logs::protected_ && runningUnderWine())
            GTEST_SKIP() << "Wine: no file keeps an owner or a DACL (both become Unix mode bits), "
                            "so no log can be protected and what the programs log goes unseen";
        ASSERT_TRUE(made) << "the logs could not be given their descriptors";
    }
    bool protectedLogs() const { return GetParam() == Logs::protected_; }
};

const char* kindOf(Logs logs) {
    return logs == Logs::protected_ ? "protected" : "unprotected";
}
std::string logsName(const testing::TestParamInfo<Logs>& info) {
    return kindOf(info.param);
}
// How GoogleTest names the parameter in its messages.
void PrintTo(Logs logs, std::ostream* out) {
    *out << kindOf(logs);
}

// A service of the service control manager, deleted when it goes.
class InstalledService {
  public:
    InstalledService(SC_HANDLE manager, const wchar_t* name, const std::wstring& binary)
        : service_(CreateServiceW(
              manager, name, name, SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_STOP | DELETE,
              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.c_str(),
              nullptr, nullptr, nullptr, nullptr, nullptr)),
          error_(GetLastError()) {}
    ~InstalledService() {
        if (!service_) return;
        DeleteService(service_);
        CloseServiceHandle(service_);
    }
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

    SC_HANDLE get() const { return service_; }
    DWORD createError() const { return error_; }

    // Starts it and waits at most `milliseconds` for it to stop. A service still running then
    // (one that wrongly went on) is ended by its process's handle; its last status is returned
    // either way.
    SERVICE_STATUS_PROCESS startAndAwaitStop(DWORD milliseconds) {
        SERVICE_STATUS_PROCESS status{};
        if (!StartServiceW(service_, 0, nullptr)) {
            ADD_FAILURE() << "StartServiceW error " << GetLastError();
            return status;
        }
        for (DWORD waited = 0;; waited += 50) {
            DWORD size = 0;
            if (!QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<BYTE*>(&status), sizeof status, &size)) {
                ADD_FAILURE() << "QueryServiceStatusEx error " << GetLastError();
                return status;
            }
            if (status.dwCurrentState == SERVICE_STOPPED) return status;
            if (waited >= milliseconds) break;
            Sleep(50);
        }
        ADD_FAILURE() << "the service still runs (state " << status.dwCurrentState << ")";
        if (HANDLE process =
                OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId)) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
        return status;
    }

  private:
    SC_HANDLE service_;
    DWORD error_;
};

// ---------------------------------------------------------------------------------------------
// OrvendeliaService

using Service = SecureDesktopRun;

// Started from a console rather than by the service control manager, the dispatcher cannot
// connect (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) and the program ends with that error at once,
// whatever its arguments, writing nothing and logging nothing.
TEST_P(Service, StartedFromAConsoleEndsWithTheDispatchersError) {
    // Wine's dispatcher waits for its control pipe (about 10 s) before it gives up, where
    // Windows fails at once: the runs go side by side.
    const wchar_t* const arguments[] = {L"", L"--dev", L"--DEV", L"--dev extra", L"service"};
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const wchar_t* args : arguments) {
        runs.push_back(
            std::make_unique<ChildProcess>(commandLine(program(L"OrvendeliaService"), args)));
        runs.back()->closeInput();
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(narrow(arguments[i]));
        ASSERT_TRUE(runs[i]->wait(60000));
        EXPECT_EQ(runs[i]->exitCode(), DWORD(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
        EXPECT_EQ(runs[i]->out(), "");
        EXPECT_EQ(runs[i]->err(), "");
    }
    EXPECT_EQ(readLog(0), L"");
    EXPECT_EQ(readLog(1), L"");
}

// Started by the service control manager from outside its protected folder, the service refuses:
// it stops with Win32 exit code 5, and a protected log of its own build gets one line
// "REFUSED: ...".
TEST_P(Service, StartedByTheControlManagerOutsideItsFolderRefuses) {
    struct Case {
        const wchar_t* name;
        const wchar_t* arguments;
        int log;  // the log the refusal goes to
    };
    // The development build differs in the log (and the event source) it refuses into, not in
    // what the service manager sees: an own-process service's name in its dispatch table is not
    // looked at. So it is run where that log can be read.
    const Case cases[] = {{L"OrvendeliaService", L"", 0}, {L"OrvendeliaServiceDev", L"--dev", 1}};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_TRUE(manager) << GetLastError();
    for (const Case& c : cases) {
        if (c.log == 1 && !protectedLogs()) continue;
        SCOPED_TRACE(narrow(c.name));
        std::wstring before = utcNow();
        InstalledService service(manager, c.name,
                                 commandLine(program(L"OrvendeliaService"), c.arguments));
        ASSERT_TRUE(service.get()) << service.createError();
        SERVICE_STATUS_PROCESS status = service.startAndAwaitStop(30000);
        EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
        EXPECT_EQ(status.dwWin32ExitCode, 5u);
        EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
        std::wstring after = utcNow();

        EXPECT_EQ(readLog(1 - c.log), L"");
        if (!protectedLogs()) {
            EXPECT_EQ(readLog(c.log), L"");
            continue;
        }
        std::wstring text = readLog(c.log);
        std::wsmatch line;
        ASSERT_TRUE(std::regex_match(
            text, line,
            std::wregex(LR"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) REFUSED: service/agent must be in )"
                        LR"(protected Program Files folder with admin-only write ACL\r\n)")))
            << narrow(text);
        EXPECT_LE(before, line[1].str());
        EXPECT_LE(line[1].str(), after);
        ASSERT_TRUE(makeLogs(Logs::protected_));
    }
    CloseServiceHandle(manager);
}

// ---------------------------------------------------------------------------------------------
// OrvendeliaSecureAgent

using Agent = SecureDesktopRun;

// Outside its protected install folder the agent ends with exit code 5 before anything else,
// whatever its arguments, writing nothing and logging nothing.
TEST_P(Agent, OutsideItsProtectedFolderEndsWithFive) {
    for (const wchar_t* args : {L"", L"--dev", L"--DEV", L"--dev extra"}) {
        SCOPED_TRACE(narrow(args));
        Finished run = runToEnd(commandLine(program(L"OrvendeliaSecureAgent"), args));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 5u);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(readLog(0), L"");
    EXPECT_EQ(readLog(1), L"");
}

INSTANTIATE_TEST_SUITE_P(, Service, testing::Values(Logs::unprotected, Logs::protected_), logsName);
INSTANTIATE_TEST_SUITE_P(, Agent, testing::Values(Logs::unprotected, Logs::protected_), logsName);

// ---------------------------------------------------------------------------------------------
// Both programs in their install folder (Program Files + "\Orvendelia Secure Desktop", or
// "... Dev" for the development build), so that the check of their location passes and only the
// check of its protection can refuse. The folder is made writable by the Users group; a system
// that keeps no owner or DACL (Wine) has no protected folder at all. Either way both must refuse,
// and as they refuse before anything else, nothing is logged. A check that wrongly passed would
// leave them running: each is waited for a bounded time, then ended by its handle.

struct Installed {
    std::wstring folder;
    bool copied = false;
    explicit Installed(int which)
        : folder(knownFolder(FOLDERID_ProgramFiles) + L"\\" + kProductFolders[which]) {
        CreateDirectoryW(folder.c_str(), nullptr);
        copied = CopyFileW(program(L"OrvendeliaService").c_str(), service().c_str(), FALSE) &&
                 CopyFileW(program(L"OrvendeliaSecureAgent").c_str(), agent().c_str(), FALSE) &&
                 setDescriptor(folder, kUsersWriteSddl);
    }
    ~Installed() {
        DeleteFileW(service().c_str());
        DeleteFileW(agent().c_str());
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring service() const { return folder + L"\\OrvendeliaService.exe"; }
    std::wstring agent() const { return folder + L"\\OrvendeliaSecureAgent.exe"; }
};

struct Build {
    int which;  // 0 release, 1 development
    const wchar_t* arguments;
    const wchar_t* serviceName;
};
const Build kBuilds[] = {{0, L"", L"OrvendeliaService"}, {1, L"--dev", L"OrvendeliaServiceDev"}};

TEST(Install, TheAgentInAnUnprotectedInstallFolderEndsWithFive) {
    ASSERT_TRUE(makeLogs(Logs::unprotected));
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(narrow(build.arguments));
        Installed installed(build.which);
        ASSERT_TRUE(installed.copied) << GetLastError();
        ChildProcess agent(commandLine(installed.agent(), build.arguments));
        agent.closeInput();
        ASSERT_TRUE(agent.wait(20000)) << "the agent went on past its install check";
        EXPECT_EQ(agent.exitCode(), 5u);
        EXPECT_EQ(agent.out(), "");
        EXPECT_EQ(agent.err(), "");
    }
    EXPECT_EQ(readLog(0), L"");
    EXPECT_EQ(readLog(1), L"");
}

TEST(Install, TheServiceInAnUnprotectedInstallFolderStopsWithFive) {
    ASSERT_TRUE(makeLogs(Logs::unprotected));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_TRUE(manager) << GetLastError();
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(narrow(build.serviceName));
        Installed installed(build.which);
        ASSERT_TRUE(installed.copied) << GetLastError();
        InstalledService service(manager, build.serviceName,
                                 commandLine(installed.service(), build.arguments));
        ASSERT_TRUE(service.get()) << service.createError();
        SERVICE_STATUS_PROCESS status = service.startAndAwaitStop(20000);
        EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
        EXPECT_EQ(status.dwWin32ExitCode, 5u);
        EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
    }
    CloseServiceHandle(manager);
    EXPECT_EQ(readLog(0), L"");
    EXPECT_EQ(readLog(1), L"");
}

// ---------------------------------------------------------------------------------------------
// OrvendeliaCameraRegistrar

DWORD windowsBuild() {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!rtlGetVersion || rtlGetVersion(&version) != 0) return 0;
    return version.dwBuildNumber;
}

// Before Windows 11 22H2 every command line, a bad one included, ends with the build line on
// standard error (text mode: CR LF) and exit code 2; nothing else is done.
TEST(Registrar, BeforeWindows11EveryCommandIsUnsupported) {
    DWORD build = windowsBuild();
    ASSERT_NE(build, 0u);
    if (build >= 22621) GTEST_SKIP() << "this system is Windows build " << build;
    std::string expected = "[OrvendeliaCamera] unsupported-os: Windows build " +
                           std::to_string(build) +
                           "; Windows 11 22H2 (22621) or later is required\r\n";
    std::wstring source = commandLine(binDir + L"\\OrvendeliaCameraSource.dll");
    const std::wstring arguments[] = {
        L"",         L"status", L"install", L"uninstall",   L"selftest " + source,
        L"selftest", L"bogus",  L"STATUS",  L"status extra"};
    for (const std::wstring& args : arguments) {
        SCOPED_TRACE(narrow(args));
        Finished run = runToEnd(commandLine(program(L"OrvendeliaCameraRegistrar"), args));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, expected);
    }
}

// ---------------------------------------------------------------------------------------------
// OrvendeliaPrivacyAuth: a GUI program the shell starts with redirected standard input and
// output; its lines are raw bytes (no CR).

std::wstring privacyAuth(const std::wstring& arguments) {
    return commandLine(program(L"OrvendeliaPrivacyAuth"), arguments);
}

// Whether this process's session is unlocked, as WTSSessionInfoEx tells; nothing when the
// session cannot be asked.
std::optional<bool> sessionUnlocked() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSSessionInfoEx, &buffer,
                                     &bytes) ||
        !buffer)
        return std::nullopt;
    const auto* info = reinterpret_cast<const WTSINFOEXW*>(buffer);
    bool unlocked = bytes >= sizeof(WTSINFOEXW) && info->Level == 1 &&
                    info->Data.WTSInfoExLevel1.SessionFlags == LONG(WTS_SESSIONSTATE_UNLOCK);
    WTSFreeMemory(buffer);
    return unlocked;
}

// The line that follows READY, from the session as this process finds it.
std::string expectedStateLine() {
    return sessionUnlocked().value_or(false) ? "SESSION_UNLOCKED\n" : "SESSION_UNKNOWN\n";
}

// Whatever the mode's text, lock-and-wait and lock-only write READY and the session's state,
// then read one byte: with the input closed, or a byte other than "1", they end with 1.
TEST(PrivacyAuth, WithoutTheGoAheadByteItWritesTwoLinesAndEndsWithOne) {
    std::string lines = "READY\n" + expectedStateLine();
    struct Case {
        const wchar_t* arguments;
        const char* input;
    };
    const Case cases[] = {
        {L"", ""},
        {L"", "0"},
        {L"--lock-only", ""},
        {L"--lock-only", "2"},
        {L"--lock-only ", ""},       // a trailing blank: lock and wait
        {L"--restore-on-exit", ""},  // no blank and no id: lock and wait
        {L"--lock-only --dev", "x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.arguments) + "|" + c.input);
        Finished run = runToEnd(privacyAuth(c.arguments), c.input);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.out, lines);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitCode, 1u);
    }
}

// A session that is not locked, as a test's is, reads SESSION_UNLOCKED.
TEST(PrivacyAuth, AnUnlockedSessionReadsUnlocked) {
    std::optional<bool> unlocked = sessionUnlocked();
    if (!unlocked && runningUnderWine())
        GTEST_SKIP() << "Wine: WTSQuerySessionInformationW answers no WTSSessionInfoEx, so no "
                        "session's lock state can be read (the helper rightly says "
                        "SESSION_UNKNOWN)";
    ASSERT_TRUE(unlocked.value_or(false)) << "this test's session is locked, or cannot be asked";
    Finished run = runToEnd(privacyAuth(L""));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.out, "READY\nSESSION_UNLOCKED\n");
    EXPECT_EQ(run.exitCode, 1u);
}

// A temporary file of `bytes`, opened for reading as an inheritable handle.
struct InputFile {
    std::wstring path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    explicit InputFile(const std::string& bytes) {
        wchar_t folder[MAX_PATH], name[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"orv", 0, name);
        path = name;
        HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(file);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        handle =
            CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    }
    ~InputFile() {
        CloseHandle(handle);
        DeleteFileW(path.c_str());
    }
    // The position of the file object that the child shares with us.
    LONGLONG position() const {
        LARGE_INTEGER zero{}, at{};
        SetFilePointerEx(handle, zero, &at, FILE_CURRENT);
        return at.QuadPart;
    }
};

// It reads exactly one byte of its input; the rest stays unread.
TEST(PrivacyAuth, ReadsExactlyOneByte) {
    for (const char* input : {"0123", "9"}) {
        SCOPED_TRACE(input);
        InputFile file(input);
        ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
        ChildProcess child(privacyAuth(L""), file.handle);
        ASSERT_TRUE(child.wait(60000));
        EXPECT_EQ(child.exitCode(), 1u);
        EXPECT_EQ(child.out(), "READY\n" + expectedStateLine());
        EXPECT_EQ(file.position(), 1);
    }
}

// With the go-ahead byte "1" the helper locks the workstation; when LockWorkStation fails it
// ends with 1 after the two lines. Only under Wine may a test call LockWorkStation itself to learn
// the answer (on Windows it would lock the machine a person then has to unlock).
TEST(PrivacyAuth, TheGoAheadWhenTheWorkstationCannotBeLocked) {
    if (!runningUnderWine()) GTEST_SKIP() << "locking the workstation needs a person to unlock it";
    if (LockWorkStation())
        GTEST_SKIP() << "Wine: this Wine locks the workstation, but no session's lock state can "
                        "be read (no WTSSessionInfoEx) nor unlocked by a test";
    for (const wchar_t* args : {L"", L"--lock-only"}) {
        SCOPED_TRACE(narrow(args));
        InputFile file("1rest");
        ChildProcess child(privacyAuth(args), file.handle);
        ASSERT_TRUE(child.wait(60000));
        EXPECT_EQ(child.exitCode(), 1u);
        EXPECT_EQ(child.out(), "READY\n" + expectedStateLine());
        EXPECT_EQ(file.position(), 1);
    }
}

// With the go-ahead the helper locks the workstation and watches the session: lock-only ends
// with 0 once it is locked, lock-and-wait once it was locked and then unlocked again.
TEST(PrivacyAuth, TheGoAheadLocksAndTheHelperSeesTheSessionLocked) {
    if (runningUnderWine())
        GTEST_SKIP() << "Wine: LockWorkStation fails, and no session's lock state can be read "
                        "(no WTSSessionInfoEx)";
    GTEST_SKIP() << "locking the workstation needs a person to unlock it";
}

// Restore on exit: no id, 0, or a number past 32 bits end with 1 at once, writing nothing.
TEST(PrivacyAuth, RestoreOnExitWithoutAUsableIdEndsWithOne) {
    for (const wchar_t* args :
         {L"--restore-on-exit ", L"--restore-on-exit 0", L"--restore-on-exit abc",
          L"--restore-on-exit -0", L"--restore-on-exit 4294967296",
          L"--restore-on-exit 99999999999"}) {
        SCOPED_TRACE(narrow(args));
        Finished run = runToEnd(privacyAuth(args), "1");
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
}

// What re-applying the stored display configuration gives on this system: 0 when it worked.
// The helper is held to that answer; that the configuration was applied is not seen here.
DWORD expectedRestoreExit() {
    LONG applied = SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_USE_DATABASE_CURRENT);
    return applied == ERROR_SUCCESS ? 0 : 1;
}

// True once no process has the id `pid`: an ended process keeps its id until its last handle is
// closed, and another holder may let go of it a little later than ours (under Wine about half
// a second). False when a running process has the id: Windows gave it to another.
bool noProcessHas(DWORD pid) {
    for (int poll = 0; poll < 600; ++poll) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
        bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        CloseHandle(process);
        if (running) return false;
        Sleep(50);
    }
    return false;
}

// A process that has ended is no error: the configuration is restored at once, while the id
// still names the ended process (a handle to it is open, here ours) and once no process has it.
TEST(PrivacyAuth, RestoreOnExitAfterTheProcessEnded) {
    DWORD expected = expectedRestoreExit();
    for (bool handleKept : {true, false}) {
        SCOPED_TRACE(handleKept ? "its handle kept" : "no process with its id");
        bool checked = false;
        // Windows may give a freed id to the next process it starts: a helper that got the id
        // it is told would watch itself. Another ended process is taken then.
        for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
            auto ended =
                std::make_unique<ChildProcess>(commandLine(selfPath, L"--wait-for-input-end"));
            ASSERT_TRUE(ended->started());
            DWORD pid = ended->pid();
            ended->closeInput();
            ASSERT_TRUE(ended->wait(60000));
            if (!handleKept) {
                ended.reset();
                if (!noProcessHas(pid)) continue;
            }
            ChildProcess helper(privacyAuth(L"--restore-on-exit " + std::to_wstring(pid)));
            ASSERT_TRUE(helper.started());
            if (helper.pid() == pid) continue;
            helper.closeInput();
            ASSERT_TRUE(helper.wait(60000));
            EXPECT_EQ(helper.exitCode(), expected);
            EXPECT_EQ(helper.out(), "");
            EXPECT_EQ(helper.err(), "");
            checked = true;
        }
        EXPECT_TRUE(checked) << "no ended process's id could be had alone";
    }
}

// While the process runs the helper waits; once it ended, the helper restores and ends. The id
// may follow blanks and a sign (a minus wraps it modulo 2^32).
TEST(PrivacyAuth, RestoreOnExitWaitsForTheProcess) {
    ChildProcess watched(commandLine(selfPath, L"--wait-for-input-end"));
    ASSERT_TRUE(watched.started());
    std::wstring pid = std::to_wstring(watched.pid());
    std::wstring wrapped = L"-" + std::to_wstring(4294967296ull - watched.pid());
    const std::wstring forms[] = {pid, L"   +" + pid, wrapped, pid + L"xyz"};
    std::vector<std::unique_ptr<ChildProcess>> helpers;
    for (const std::wstring& form : forms) {
        helpers.push_back(
            std::make_unique<ChildProcess>(privacyAuth(L"--restore-on-exit " + form)));
        helpers.back()->closeInput();
    }
    // A helper that had not waited would be gone long before this.
    for (auto& helper : helpers) EXPECT_FALSE(helper->wait(500)) << "ended while the process runs";
    watched.closeInput();
    ASSERT_TRUE(watched.wait(60000));
    DWORD expected = expectedRestoreExit();
    for (size_t i = 0; i < helpers.size(); ++i) {
        SCOPED_TRACE(narrow(forms[i]));
        ASSERT_TRUE(helpers[i]->wait(60000));
        EXPECT_EQ(helpers[i]->exitCode(), expected);
        EXPECT_EQ(helpers[i]->out(), "");
    }
}

// After the process ended the helper re-applies the configuration that the system stores for
// the connected displays.
TEST(PrivacyAuth, RestoreOnExitReappliesTheStoredConfiguration) {
    if (runningUnderWine())
        GTEST_SKIP() << "Wine: SetDisplayConfig answers success and applies nothing, so no "
                        "display configuration can be changed and seen restored";
    GTEST_SKIP() << "changing a machine's displays to see them restored needs a person to watch";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--wait-for-input-end") {
        char buffer[64];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
               got > 0) {
        }
        return 0;
    }
    // Under Wine the first process that needs the desktop starts the desktop's own process, which
    // keeps that process's standard error: were it a helper of a test, its error pipe would stay
    // open after it ended and the test would wait for the pipe's end without end. The desktop is
    // needed here first, before any child is started.
    GetDesktopWindow();
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: program_runs_test [GoogleTest options] BIN_DIR\n");
        return 2;
    }
    binDir = argv[1];
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    selfPath = self;
    return RUN_ALL_TESTS();
}
