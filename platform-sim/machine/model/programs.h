// Programs of the machine that run as real host processes: which host executable stands behind
// a Windows image path, and starting one with a Windows identity, held before its first
// instruction until it is released (a suspended main thread, a service the control manager
// starts).
//
// Description section "programs": {"C:\\Program Files\\...\\Agent.exe": "/host/path/agent"}.
// The Windows image must also exist on the machine's drive to be started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_sim/machine.h"

namespace sim::model {

// The host executable for a Windows image path (compared without regard to case); empty when
// the description names none.
std::string hostProgram(const std::wstring& imagePath);

struct HeldProcess {
    uint32_t pid = 0;
    int releaseFd = -1;  // writing a line lets the program run; closing it without one ends it
};

// Starts `program` with `args` (argv[1...]) in `directory` (empty: this process's) as the
// machine process `identity` (its pid is filled in), held. Nullopt with a Win32 error when the
// host cannot start it. The identity's "extra" keys are the process's own.
std::optional<HeldProcess> startHeld(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& directory, ProcessIdentity identity,
                                     uint32_t* error);
// Lets a held process run and closes the release descriptor.
void releaseHeld(int releaseFd);

}  // namespace sim::model
