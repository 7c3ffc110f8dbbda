// CreateProcessAsUserW: a program of the machine (description section "programs", model/
// programs.h) started as a real process with the identity of a primary token: its user, its
// session, the desktop the startup information names. A suspended start holds the program before
// its first instruction until ResumeThread on its main thread.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "../shell/command_line.h"
#include "../tokens/tokens.h"
#include "model/programs.h"
#include "process_object.h"

namespace {

const sim::FaultPointOf<BOOL> kCreateProcessAsUserW{"CreateProcessAsUserW",
                                                    sim::FailsWith::LastError, FALSE};

// The main thread of a program started held.
struct HeldMainThread : sim::kernel::Object {
    uint32_t pid = 0;
    std::shared_ptr<int> releaseFd;  // shared by the handles of this thread
    const char* typeName() const override { return "Thread"; }
    bool signalled(int64_t) const override { return !sim::model::isRunning(pid); }
    bool resume(DWORD* previous) override {
        std::lock_guard<std::mutex> guard(mutex());
        *previous = *releaseFd >= 0 ? 1 : 0;
        sim::model::releaseHeld(*releaseFd);
        *releaseFd = -1;
        return true;
    }
    ~HeldMainThread() override {
        // A thread whose handle is closed stays suspended: the program never runs, as on
        // Windows; its release descriptor is kept for the rest of this process's life.
        if (releaseFd.use_count() == 1 && *releaseFd >= 0) kept().push_back(*releaseFd);
    }
    static std::mutex& mutex() {
        static auto* m = new std::mutex();
        return *m;
    }
    static std::vector<int>& kept() {
        static auto* v = new std::vector<int>();
        return *v;
    }
};

bool isFullPath(const std::wstring& p) {
    return p.size() >= 3 && p[1] == L':' && p[2] == L'\\';
}

DWORD failWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR application, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags,
                                 LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                 LPPROCESS_INFORMATION info) {
    SIM_FAULT(kCreateProcessAsUserW);
    auto tokenObject = sim::kernel::lookupAs<sim::tokens::TokenObject>(token);
    if (!tokenObject) return FALSE;
    if (!startup || !info || (!application && !commandLine))
        return failWith(ERROR_INVALID_PARAMETER);
    if (!sim::isUtf16(application) || !sim::isUtf16(directory)) return failWith(ERROR_INVALID_NAME);
    if (!sim::isUtf16(commandLine) || !sim::isUtf16(startup->lpDesktop))
        return failWith(ERROR_INVALID_PARAMETER);
    constexpr DWORD kNeeded = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;
    if ((tokenObject->access & kNeeded) != kNeeded) return failWith(ERROR_ACCESS_DENIED);
    if (!tokenObject->primary) return failWith(ERROR_BAD_TOKEN_TYPE);
    // Starting a process as another user, or in another session, takes the privileges to
    // replace a process's token, which LocalSystem holds.
    const sim::ProcessIdentity& self = sim::currentProcess();
    const sim::ProcessIdentity& as = tokenObject->identity;
    if ((as.userSid != self.userSid || as.sessionId != self.sessionId) &&
        self.userSid != "S-1-5-18")
        return failWith(ERROR_PRIVILEGE_NOT_HELD);
    constexpr DWORD kModelledFlags =
        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    // An environment block of its own is not modelled: the program gets this process's.
    if ((flags & ~kModelledFlags) || environment) return failWith(ERROR_INVALID_PARAMETER);

    std::vector<std::wstring> args =
        sim::shell::splitCommandLine(commandLine ? commandLine : application);
    std::wstring image = application ? std::wstring(application) : args[0];
    // The search for a bare program name is not modelled.
    if (!isFullPath(image)) return failWith(ERROR_FILE_NOT_FOUND);
    std::error_code ec;
    std::filesystem::path imageOnDrive = sim::hostPath(image);
    if (imageOnDrive.empty() || !std::filesystem::is_regular_file(imageOnDrive, ec))
        return failWith(ERROR_FILE_NOT_FOUND);
    std::string program = sim::model::hostProgram(image);
    if (program.empty()) return failWith(ERROR_BAD_EXE_FORMAT);
    std::string hostDirectory;
    if (directory) {
        std::filesystem::path d = sim::hostPath(directory);
        if (d.empty() || !std::filesystem::is_directory(d, ec)) return failWith(ERROR_DIRECTORY);
        hostDirectory = d.string();
    }

    sim::ProcessIdentity identity;
    identity.imagePath = image;
    identity.commandLine = commandLine ? std::wstring(commandLine) : L"\"" + image + L"\"";
    identity.userSid = as.userSid;
    identity.sessionId = as.sessionId;
    identity.integrity = as.integrity.empty() ? "medium" : as.integrity;
    std::wstring desktop =
        startup->lpDesktop && *startup->lpDesktop ? startup->lpDesktop : L"winsta0\\default";
    identity.extra = {{"desktop", sim::toUtf8(desktop)}, {"parent", GetCurrentProcessId()}};
    std::vector<std::string> hostArgs;
    for (size_t i = 1; i < args.size(); i++) hostArgs.push_back(sim::toUtf8(args[i]));
    uint32_t error = 0;
    auto held = sim::model::startHeld(program, hostArgs, hostDirectory, identity, &error);
    if (!held) return failWith(error);
    bool suspended = (flags & CREATE_SUSPENDED) != 0;
    sim::journal("processes", {{"event", "start"},
                               {"process", held->pid},
                               {"image", sim::toUtf8(image)},
                               {"commandLine", sim::toUtf8(identity.commandLine)},
                               {"user", identity.userSid},
                               {"session", identity.sessionId},
                               {"desktop", sim::toUtf8(desktop)},
                               {"suspended", suspended}});
    auto thread = std::make_shared<HeldMainThread>();
    thread->pid = held->pid;
    thread->releaseFd = std::make_shared<int>(held->releaseFd);
    if (!suspended) {
        DWORD previous = 0;
        thread->resume(&previous);
    }
    auto process = std::make_shared<sim::process::ProcessObject>();
    process->pid = held->pid;
    process->access = PROCESS_ALL_ACCESS;
    process->imagePath = image;
    sim::process::watchForExit(held->pid);
    info->hProcess = sim::kernel::insert(std::move(process));
    info->hThread = sim::kernel::insert(std::move(thread));
    info->dwProcessId = held->pid;
    info->dwThreadId = held->pid;  // a host process's first thread has the process's id
    return TRUE;
}
