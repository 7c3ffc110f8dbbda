// Job objects. A job holds the processes assigned to it; with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
// they end when its last handle closes, also when the process holding it dies. The job's
// holder keeps an exclusive lock on <root>/jobs/<pid>-<n>.lock while the job object lives; a
// member started held (CreateProcessAsUserW with CREATE_SUSPENDED) learns the lock file through
// its identity before it first runs and ends when it can take a shared lock. A member that was
// already running when it was assigned ends only when the handle is closed.
#include <windows.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "../kernel/objects.h"
#include "../process/process_object.h"
#include "model/processes.h"
#include "platform_sim/machine.h"

namespace {

const sim::FaultPointOf<HANDLE> kCreateJobObjectW{"CreateJobObjectW", sim::FailsWith::LastError,
                                                  nullptr};
const sim::FaultPointOf<BOOL> kSetInformationJobObject{"SetInformationJobObject",
                                                       sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kAssignProcessToJobObject{"AssignProcessToJobObject",
                                                        sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kTerminateJobObject{"TerminateJobObject", sim::FailsWith::LastError,
                                                  FALSE};

constexpr DWORD kModelledLimits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;

void endMember(uint32_t pid, UINT exitCode, const char* cause) {
    auto process = sim::model::findRunning(pid);
    if (!process) return;
    if (process->simulated) {
        sim::model::endProcess(*process, exitCode, cause);
        return;
    }
    if (kill(pid_t(pid), SIGKILL) == 0)
        sim::model::recordExit(pid, process->imagePath, exitCode, cause);
}

struct Job : sim::kernel::Object {
    std::string lockFile;
    int lockFd = -1;
    DWORD limitFlags = 0;
    std::mutex mutex;
    std::vector<uint32_t> members;
    const char* typeName() const override { return "Job"; }
    ~Job() override {
        if (limitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) {
            for (uint32_t pid : members) endMember(pid, 0, "job closed");
        }
        if (lockFd >= 0) ::close(lockFd);
        std::error_code ec;
        std::filesystem::remove(lockFile, ec);
    }
};

std::atomic<uint32_t> nextJob{1};

}  // namespace

HANDLE WINAPI CreateJobObjectW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name) {
    SIM_FAULT(kCreateJobObjectW);
    (void)attributes;
    // Named jobs are not modelled: nothing here opens a job by name.
    if (name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto job = std::make_shared<Job>();
    std::filesystem::path folder = sim::rootPath() / "jobs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    job->lockFile =
        (folder / (std::to_string(getpid()) + "-" + std::to_string(nextJob.fetch_add(1)) + ".lock"))
            .string();
    job->lockFd = ::open(job->lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (job->lockFd < 0 || ::flock(job->lockFd, LOCK_EX) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return sim::kernel::insert(std::move(job));
}

BOOL WINAPI SetInformationJobObject(HANDLE handle, JOBOBJECTINFOCLASS type, LPVOID info,
                                    DWORD length) {
    SIM_FAULT(kSetInformationJobObject);
    auto job = sim::kernel::lookupAs<Job>(handle);
    if (!job) return FALSE;
    const JOBOBJECT_BASIC_LIMIT_INFORMATION* basic = nullptr;
    if (type == JobObjectExtendedLimitInformation) {
        if (!info || length != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        basic = &static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info)->BasicLimitInformation;
    } else if (type == JobObjectBasicLimitInformation) {
        if (!info || length != sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        basic = static_cast<JOBOBJECT_BASIC_LIMIT_INFORMATION*>(info);
        // The kill-on-close limit is one of the extended ones.
        if (basic->LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Limits this machine does not model are refused rather than silently ignored.
    if (basic->LimitFlags & ~kModelledLimits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(job->mutex);
    job->limitFlags = basic->LimitFlags;
    return TRUE;
}

BOOL WINAPI AssignProcessToJobObject(HANDLE jobHandle, HANDLE processHandle) {
    SIM_FAULT(kAssignProcessToJobObject);
    auto job = sim::kernel::lookupAs<Job>(jobHandle);
    if (!job) return FALSE;
    auto process = sim::kernel::lookupAs<sim::process::ProcessObject>(processHandle);
    if (!process) return FALSE;
    if (!(process->access & PROCESS_SET_QUOTA) || !(process->access & PROCESS_TERMINATE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!sim::model::isRunning(process->pid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(job->mutex);
    for (uint32_t pid : job->members) {
        if (pid == process->pid) return TRUE;
    }
    job->members.push_back(process->pid);
    if (!process->simulated) {
        // A member that has not run yet reads this before its first instruction.
        sim::ProcessIdentity identity = sim::processIdentity(process->pid);
        if (!identity.extra.is_object()) identity.extra = sim::Json::object();
        identity.extra["jobLock"] =
            (job->limitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ? job->lockFile : "";
        if (identity.extra["jobLock"] == "") identity.extra.erase("jobLock");
        sim::writeProcessIdentity(identity);
    }
    sim::journal("jobs", {{"event", "assign"}, {"process", process->pid}});
    return TRUE;
}

BOOL WINAPI TerminateJobObject(HANDLE jobHandle, UINT exitCode) {
    SIM_FAULT(kTerminateJobObject);
    auto job = sim::kernel::lookupAs<Job>(jobHandle);
    if (!job) return FALSE;
    std::lock_guard<std::mutex> guard(job->mutex);
    for (uint32_t pid : job->members) endMember(pid, exitCode, "TerminateJobObject");
    return TRUE;
}
