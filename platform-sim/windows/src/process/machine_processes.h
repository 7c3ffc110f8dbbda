// The processes of the machine: the simulated ones that the description declares, and the real
// ones running on it (this process, and every process with an identity record that is still
// alive). Simulated processes exist only in the machine; they end when a family ends them (a
// closed window, TerminateProcess) and their end is journaled.
//
// Description section "processes":
//   [{ "pid": 5000300, "image": "C:\\Windows\\System32\\Mystify.scr", "session": 1,
//      "user": "user", "integrity": "medium", "parent": 5000200, "threads": 1,
//      "mainThread": 5000304, "ignoresClose": false, "protected": false }]
// "user" is a user name of the description or a SID ("S-1-5-18"); by default the user of the
// process's session. "session" defaults to the console session, "integrity" to "medium",
// "mainThread" to pid + 4. A process that "ignoresClose" keeps its windows when they are sent
// WM_CLOSE. A "protected" process opens for PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE
// only, whoever asks. Real processes have host process ids, so simulated ones should use ids
// above the host's range (4194304 on Linux); a simulated process hides a real one of the same id.
//
// Live state "/processes/<pid>": {"exitCode": n} once the process has ended.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../kernel/objects.h"

namespace sim::process {

struct MachineProcess {
    uint32_t pid = 0;
    std::wstring imagePath;
    uint32_t sessionId = 0;
    std::string userSid;
    std::string integrity = "medium";
    uint32_t parentPid = 0;
    uint32_t threads = 1;
    uint32_t mainThread = 0;
    bool simulated = false;
    bool ignoresClose = false;
    bool protectedProcess = false;
};

// The processes running now: simulated ones first, in the description's order.
std::vector<MachineProcess> runningProcesses();
std::optional<MachineProcess> findRunning(uint32_t pid);
bool isRunning(uint32_t pid);

// Ends a simulated process: it is no longer running, its windows close, and "processes"
// journals {"event": "exit", "process", "image", "exitCode", "cause"}.
void endSimulated(const MachineProcess& process, uint32_t exitCode, const char* cause);
// Keeps a process's end in the live state and journals it (the one place that does).
void recordExit(uint32_t pid, const std::wstring& imagePath, uint32_t exitCode, const char* cause);

// The session attached to the console, as the description says.
uint32_t consoleSession();

// The calling process's integrity level as a rank: low 1, medium 2, high 3, system 4.
int integrityRank(const std::string& integrity);

// Whether the calling process may open `target` with `desired` access: a process of its own
// user at its own integrity level or below in full, a more trusted process of its own user for
// PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE only, other users' processes not at all (a
// process at system integrity, which holds the debug privilege, opens every one).
bool accessAllowed(const MachineProcess& target, DWORD desired);

// The kernel object behind a process handle.
struct ProcessObject : kernel::Object {
    uint32_t pid = 0;
    DWORD access = 0;
    std::wstring imagePath;
    bool simulated = false;
    const char* typeName() const override { return "Process"; }
    bool signalled(int64_t) const override { return !isRunning(pid); }
    bool grantsSynchronize() const override { return (access & SYNCHRONIZE) != 0; }
};

}  // namespace sim::process
