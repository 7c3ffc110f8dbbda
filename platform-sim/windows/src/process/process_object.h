// The kernel object behind a process handle, over the machine's processes (model/processes.h).
#pragma once

#include <windows.h>

#include <string>

#include "../kernel/objects.h"
#include "model/processes.h"

namespace sim::process {

struct ProcessObject : kernel::Object {
    uint32_t pid = 0;
    DWORD access = 0;
    std::wstring imagePath;
    bool simulated = false;
    const char* typeName() const override { return "Process"; }
    bool signalled(int64_t) const override { return !model::isRunning(pid); }
    int64_t wakeAtNs() const override { return model::endDueNs(pid); }
    bool grantsSynchronize() const override { return (access & SYNCHRONIZE) != 0; }
};

// Wakes this process's waits when the real process `pid` ends.
void watchForExit(uint32_t pid);

}  // namespace sim::process
