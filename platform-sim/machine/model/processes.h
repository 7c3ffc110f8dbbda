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

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::model {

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

// Ends a process of the machine: it is no longer running, its windows close, and "processes"
// journals {"event": "exit", "process", "image", "exitCode", "cause"}.
void endProcess(const MachineProcess& process, uint32_t exitCode, const char* cause);
// Keeps a process's end in the live state and journals it (the one place that does).
void recordExit(uint32_t pid, const std::wstring& imagePath, uint32_t exitCode, const char* cause);

// An integrity level as a rank: low 1, medium 2, high 3, system 4.
int integrityRank(const std::string& integrity);

}  // namespace sim::model
