#include "restore_on_exit.h"

#include "session_state.h"

namespace {

constexpr UINT32 kApplyDatabase = SDC_APPLY | SDC_USE_DATABASE_CURRENT;
constexpr DWORD kUnlockPollMs = 100;

LONG applyDatabaseConfiguration() {
    return SetDisplayConfig(0, nullptr, 0, nullptr, kApplyDatabase);
}

}  // namespace

int restoreOnExit(DWORD processId) {
    if (processId == 0) return 1;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
        // A process that exists but may not be watched: nothing to restore after.
        return 1;
    }
    // ERROR_INVALID_PARAMETER: no process has that id any more. It ended before it could be
    // opened, and its end is what the configuration is restored after.

    LONG result = applyDatabaseConfiguration();
    // While the session is locked the desktop belongs to the logon screen and Windows refuses
    // display changes; the restore waits for the person to unlock, then tries again.
    while (result == ERROR_ACCESS_DENIED && isSessionInLockState(true)) {
        while (isSessionInLockState(true)) Sleep(kUnlockPollMs);
        result = applyDatabaseConfiguration();
    }
    return result == ERROR_SUCCESS ? 0 : 1;
}
