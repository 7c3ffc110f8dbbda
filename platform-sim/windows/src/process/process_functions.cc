// OpenProcess, TerminateProcess, QueryFullProcessImageNameW and ProcessIdToSessionId over the
// machine's processes.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cwchar>
#include <thread>

#include "../tokens/tokens.h"
#include "model/sessions.h"
#include "process_object.h"
#include "platform_sim/machine.h"

namespace {
// Each fault point makes its call fail: the first four set a last error and return null or FALSE,
// and WTSGetActiveConsoleSessionId returns 0xFFFFFFFF.
const sim::FaultPointOf<HANDLE> kOpenProcess{"OpenProcess", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kTerminateProcess{"TerminateProcess", sim::FailsWith::LastError,
                                                FALSE};
const sim::FaultPointOf<BOOL> kQueryFullProcessImageNameW{"QueryFullProcessImageNameW",
                                                          sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kProcessIdToSessionId{"ProcessIdToSessionId",
                                                    sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<DWORD> kWTSGetActiveConsoleSessionId{
    "WTSGetActiveConsoleSessionId", sim::FailsWith::Value, 0xFFFFFFFF, "returns 0xFFFFFFFF"};
}  // namespace

namespace {

using sim::model::MachineProcess;
using sim::process::ProcessObject;

// Whether the calling process may open `target` with `desired` access: a process of its own
// user at its own integrity level or below in full, a more trusted process of its own user for
// PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE only, other users' processes not at all (a
// process at system integrity, which holds the debug privilege, opens every one).
bool accessAllowed(const MachineProcess& target, DWORD desired) {
    // Checked in order: the caller itself always passes, a protected target passes for the limited
    // bits only even at system integrity, any target passes at system rank 4, then same-user
    // targets go by rank. Example: a medium (2) caller asking a high (3) target of its user for
    // SYNCHRONIZE passes, and for PROCESS_TERMINATE fails.
    constexpr DWORD kLimited = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    const sim::ProcessIdentity& self = sim::currentProcess();
    if (target.pid == self.pid) return true;
    if (target.protectedProcess) return (desired & ~kLimited) == 0;
    int selfRank = sim::model::integrityRank(self.integrity);
    if (selfRank >= 4) return true;
    if (target.userSid.empty() || target.userSid != self.userSid) return false;
    if (sim::model::integrityRank(target.integrity) <= selfRank) return true;
    return (desired & ~kLimited) == 0;
}

const sim::kernel::SystemMessages processMessages({
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_BAD_LENGTH, L"The program issued a command but the command length is incorrect."},
});

// GetCurrentProcess() returns a pseudo-handle, so callers test for it before looking the handle up
// in the kernel object table.
bool isCurrentProcessHandle(HANDLE h) {
    return h == GetCurrentProcess();
}

// The exit is journaled first because _exit runs no exit handlers or destructors and does not
// return; the host keeps only the low eight bits of exitCode.
[[noreturn]] void endThisProcess(UINT exitCode) {
    sim::journal("processes", {{"event", "exit"},
                               {"process", GetCurrentProcessId()},
                               {"image", sim::toUtf8(sim::currentProcess().imagePath)},
                               {"exitCode", exitCode},
                               {"cause", "TerminateProcess"}});
    _exit(int(exitCode));
}

}  // namespace

// Waiting on a real process's handle works with the machine clock stopped too.
void sim::process::watchForExit(uint32_t pid) {
    // Starts one detached thread per call; the std::thread constructor throws std::system_error
    // when no thread can start.
    try {
        std::thread([pid] {
            // pidfd_open gives a descriptor that polls readable once the process ends; if it
            // fails, as for a process already gone, the thread notifies at once.
            int fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                while (poll(&p, 1, -1) < 0 && errno == EINTR) {
                }
                ::close(fd);
            }
            { std::lock_guard<std::mutex> lock(sim::waitMutex()); }
            // The empty lock_guard before this takes and releases waitMutex, so a waiter that
            // checks and sleeps under that mutex cannot miss the wakeup.
            sim::notifyWaiters();
        }).detach();
    } catch (const std::system_error&) {
        // Without the watcher a wait on this process ends only at its timeout.
    }
}

HANDLE WINAPI OpenProcess(DWORD access, BOOL, DWORD pid) {
    SIM_FAULT(kOpenProcess);
    auto process = pid == 0 ? std::nullopt : sim::model::findRunning(pid);
    if (!process) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A DACL grant from the tokens model can open what the ownership and integrity rules refuse.
    if (!accessAllowed(*process, access) && !sim::tokens::daclGrants(pid, "process", access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto object = std::make_shared<ProcessObject>();
    object->pid = pid;
    object->access = access;
    object->imagePath = process->imagePath;
    object->simulated = process->simulated;
    // Real processes other than this one are watched, so waits on the handle wake when they end.
    if (!process->simulated && pid != GetCurrentProcessId()) sim::process::watchForExit(pid);
    return sim::kernel::insert(std::move(object));
}

BOOL WINAPI TerminateProcess(HANDLE h, UINT exitCode) {
    SIM_FAULT(kTerminateProcess);
    // The pseudo-handle ends this process at once and journals its exit; the call does not return.
    if (isCurrentProcessHandle(h)) endThisProcess(exitCode);
    auto object = sim::kernel::lookupAs<ProcessObject>(h);
    if (!object) return FALSE;
    auto process = sim::model::findRunning(object->pid);
    // A process that has ended cannot be terminated again.
    if (!(object->access & PROCESS_TERMINATE) || !process) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (process->simulated) {
        sim::model::endProcess(*process, exitCode, "TerminateProcess");
        return TRUE;
    }
    if (object->pid == GetCurrentProcessId()) endThisProcess(exitCode);
    if (kill(pid_t(object->pid), SIGKILL) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The exit code recorded is the one passed, not the host's status for SIGKILL.
    sim::model::recordExit(object->pid, object->imagePath, exitCode, "TerminateProcess");
    return TRUE;
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE h, DWORD flags, LPWSTR name, PDWORD size) {
    SIM_FAULT(kQueryFullProcessImageNameW);
    std::wstring path;
    // The pseudo-handle reads this process's image path with no access check.
    if (isCurrentProcessHandle(h)) {
        path = sim::currentProcess().imagePath;
    } else {
        auto object = sim::kernel::lookupAs<ProcessObject>(h);
        if (!object) return FALSE;
        if (!(object->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        path = object->imagePath;
    }
    // Only the Win32 path format is modelled; PROCESS_NAME_NATIVE (1) is refused.
    if (flags != 0 || !name || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // *size counts characters and must leave room for the terminator: a path of 8 characters needs
    // 9, and on success *size is set to 8; on failure it is left unchanged.
    if (*size <= path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::wmemcpy(name, path.c_str(), path.size() + 1);
    *size = DWORD(path.size());
    return TRUE;
}

BOOL WINAPI ProcessIdToSessionId(DWORD pid, DWORD* session) {
    SIM_FAULT(kProcessIdToSessionId);
    auto process = pid == 0 ? std::nullopt : sim::model::findRunning(pid);
    if (!process || !session) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the ownership and integrity rules apply here, with no DACL fallback as in OpenProcess;
    // PROCESS_QUERY_INFORMATION is outside the limited set, so a more trusted process of the
    // caller's user is refused.
    if (!accessAllowed(*process, PROCESS_QUERY_INFORMATION)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *session = process->sessionId;
    return TRUE;
}

// The session attached to the physical console (model/sessions.h).
DWORD WINAPI WTSGetActiveConsoleSessionId(void) {
    SIM_FAULT(kWTSGetActiveConsoleSessionId);
    return sim::model::consoleSessionId();
}
