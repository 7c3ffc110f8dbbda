// OrvendeliaPrivacyAuth: lets the shell have the person at the machine lock the session and prove
// they can unlock it, or re-applies the stored display configuration once a process has ended.
// It answers only with a few fixed lines on standard output and its exit code.
#include <windows.h>

#include "command_line.h"
#include "lock_watch.h"
#include "restore_on_exit.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    Invocation inv = parseCommandLine(commandLine);
    switch (inv.mode) {
        case Mode::RestoreOnExit:
            return restoreOnExit(instance, inv.processId);
        case Mode::LockOnly:
            return runLockWatch(instance, true);
        case Mode::LockAndWait:
            break;
    }
    return runLockWatch(instance, false);
}
