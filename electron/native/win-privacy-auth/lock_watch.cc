#include "lock_watch.h"

#include <wtsapi32.h>

#include "session_state.h"
#include "session_window.h"

namespace {

constexpr UINT_PTR kLimitTimer = 1;
constexpr UINT_PTR kPollTimer = 2;
constexpr UINT kLockOnlyLimitMs = 10000;
constexpr UINT kLockAndWaitLimitMs = 600000;
constexpr UINT kPollMs = 100;

// Raw bytes on the standard output handle; the shell reads them as they are.
void writeLine(const char* line, DWORD size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, size, &written, nullptr);
}

// The go-ahead is exactly one byte, the character 1; nothing after it is read.
bool readGoAhead() {
    char byte = 0;
    DWORD read = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr)) return false;
    return read == 1 && byte == '1';
}

// Kills the timers before the window goes.
struct Timers {
    HWND window = nullptr;
    bool started = false;

    ~Timers() {
        if (started) {
            KillTimer(window, kLimitTimer);
            KillTimer(window, kPollTimer);
        }
    }
};

}  // namespace

int runLockWatch(HINSTANCE instance, bool lockOnly) {
    // The notifications go to the default procedure: the state is decided by polling.
    SessionWindow session(instance);
    if (!session.ready()) return 1;
    HWND window = session.window();

    static const char kReady[] = "READY\n";
    static const char kUnlocked[] = "SESSION_UNLOCKED\n";
    static const char kUnknown[] = "SESSION_UNKNOWN\n";
    writeLine(kReady, sizeof kReady - 1);
    if (isSessionInLockState(false))
        writeLine(kUnlocked, sizeof kUnlocked - 1);
    else
        writeLine(kUnknown, sizeof kUnknown - 1);

    if (!readGoAhead() || !LockWorkStation()) return 1;

    // Timers that cannot be set would leave the watch waiting forever: no poll would see the
    // lock and no limit would end it.
    Timers timers{window};
    timers.started = SetTimer(window, kLimitTimer,
                              lockOnly ? kLockOnlyLimitMs : kLockAndWaitLimitMs, nullptr) != 0;
    if (!timers.started) return 1;
    if (SetTimer(window, kPollTimer, kPollMs, nullptr) == 0) return 1;

    bool observedLocked = false;
    MSG msg{};
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return 1;
        if (msg.hwnd == window && msg.message == WM_TIMER) {
            if (msg.wParam == kPollTimer) {
                if (isSessionInLockState(true)) {
                    observedLocked = true;
                    if (lockOnly) return 0;
                } else if (observedLocked && isSessionInLockState(false)) {
                    return 0;
                }
            } else if (msg.wParam == kLimitTimer) {
                return 1;
            }
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
