// The tool-help process snapshot: the processes running when it was taken.
#include <tlhelp32.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "../kernel/objects.h"
#include "model/processes.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HANDLE> kCreateToolhelp32Snapshot{
    "CreateToolhelp32Snapshot", sim::FailsWith::LastError, INVALID_HANDLE_VALUE};
const sim::FaultPointOf<BOOL> kProcess32FirstW{"Process32FirstW", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kProcess32NextW{"Process32NextW", sim::FailsWith::LastError, FALSE};
}  // namespace

namespace {

struct Snapshot : sim::kernel::Object {
    std::vector<sim::model::MachineProcess> processes;
    size_t next = 0;
    const char* typeName() const override { return "Snapshot"; }
};

BOOL fill(HANDLE h, LPPROCESSENTRY32W entry, bool first) {
    auto snapshot = sim::kernel::lookupAs<Snapshot>(h);
    if (!snapshot) return FALSE;
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (first) snapshot->next = 0;
    if (snapshot->next >= snapshot->processes.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const auto& p = snapshot->processes[snapshot->next++];
    DWORD size = entry->dwSize;
    *entry = PROCESSENTRY32W{};
    entry->dwSize = size;
    entry->th32ProcessID = p.pid;
    entry->cntThreads = p.threads;
    entry->th32ParentProcessID = p.parentPid;
    entry->pcPriClassBase = 8;  // normal priority
    // The executable's file name, without its folder.
    size_t slash = p.imagePath.find_last_of(L"\\/");
    std::wstring file = slash == std::wstring::npos ? p.imagePath : p.imagePath.substr(slash + 1);
    size_t n = std::min<size_t>(file.size(), MAX_PATH - 1);
    std::wmemcpy(entry->szExeFile, file.c_str(), n);
    entry->szExeFile[n] = L'\0';
    return TRUE;
}

}  // namespace

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    SIM_FAULT(kCreateToolhelp32Snapshot);
    auto snapshot = std::make_shared<Snapshot>();
    // Only process snapshots are modelled; a snapshot of anything else holds no processes.
    if (flags & TH32CS_SNAPPROCESS) snapshot->processes = sim::model::runningProcesses();
    return sim::kernel::insert(std::move(snapshot));
}

BOOL WINAPI Process32FirstW(HANDLE h, LPPROCESSENTRY32W entry) {
    SIM_FAULT(kProcess32FirstW);
    return fill(h, entry, true);
}

BOOL WINAPI Process32NextW(HANDLE h, LPPROCESSENTRY32W entry) {
    SIM_FAULT(kProcess32NextW);
    return fill(h, entry, false);
}
