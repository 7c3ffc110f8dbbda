#include "restore_on_exit.h"

#include <wtsapi32.h>

#include <optional>

#include "session_state.h"
#include "session_window.h"

namespace {

constexpr UINT32 kApplyDatabase = SDC_APPLY | SDC_USE_DATABASE_CURRENT;

LONG applyDatabaseConfiguration() {
    return SetDisplayConfig(0, nullptr, 0, nullptr, kApplyDatabase);
}

// Windows refuses display changes to a session that does not have the console: one that is
// locked (its desktop is the logon screen's), or one that is not attached to the console at all
// (another user switched in, or it is a remote session).
bool sessionLacksConsole() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
    return WTSGetActiveConsoleSessionId() != session || isSessionInLockState(true);
}

// The outcome of applying the configuration, or nothing when Windows refused it because the
// session lacks the console. The session can only be looked at after the refusal: one found
// with the console then may have lacked it just for the moment of the call (a switch or a lock
// that ended at once), so the apply is tried once more; a second refusal with the console there
// is the outcome. Each look decides alone: a change between two looks cannot make a refusal
// final.
std::optional<LONG> applyUnlessTheConsoleIsAway() {
    for (int attempt = 1;; attempt++) {
        LONG result = applyDatabaseConfiguration();
        if (result != ERROR_ACCESS_DENIED) return result;
        if (sessionLacksConsole()) return std::nullopt;
        if (attempt == 2) return result;
    }
}

// Applies the configuration as soon as the session has the console again: after each change
// of the session (attached to the console, unlocked) that leaves it with the console, it tries
// once more. The window is registered before the session is looked at, so no change between
// the look and the wait goes unheard.
LONG applyWhenTheSessionHasTheConsole(HINSTANCE instance) {
    SessionWindow session(instance);
    if (!session.ready()) return ERROR_ACCESS_DENIED;
    for (;;) {
        if (!sessionLacksConsole()) {
            if (std::optional<LONG> result = applyUnlessTheConsoleIsAway()) return *result;
        }
        MSG msg{};
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return ERROR_ACCESS_DENIED;
        DispatchMessageW(&msg);
    }
}

}  // namespace

int restoreOnExit(HINSTANCE instance, DWORD processId) {
    if (processId == 0) return 1;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process) {
        DWORD waited = WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        // Without the end of the process the shell may still run: nothing is restored.
        if (waited != WAIT_OBJECT_0) return 1;
    } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
        // A process that exists but may not be watched: nothing to restore after.
        return 1;
    }
    // ERROR_INVALID_PARAMETER: no process has that id any more. It ended before it could be
    // opened, and its end is what the configuration is restored after.

    std::optional<LONG> result = applyUnlessTheConsoleIsAway();
    if (!result) result = applyWhenTheSessionHasTheConsole(instance);
    return *result == ERROR_SUCCESS ? 0 : 1;
}
