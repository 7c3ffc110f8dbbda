#include "lock_watch.h"

#include <wtsapi32.h>

#include "session_state.h"

namespace {

constexpr wchar_t kClassName[] = L"OrvendeliaPrivacyAuth";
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

struct Watch {
    HWND window = nullptr;
    bool registered = false;
    bool timersStarted = false;

    ~Watch() {
        if (timersStarted) {
            KillTimer(window, kLimitTimer);
            KillTimer(window, kPollTimer);
        }
        if (registered) WTSUnRegisterSessionNotification(window);
        if (window) DestroyWindow(window);
    }
};

}  // namespace

int runLockWatch(HINSTANCE instance, bool lockOnly) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // a class left from an earlier attempt serves as well

    Watch watch;
    watch.window = CreateWindowExW(0, kClassName, L"Orvendelia", 0, 0, 0, 1, 1, nullptr, nullptr,
                                   instance, nullptr);
    if (!watch.window) return 1;
    // The notifications go to the default procedure: the state is decided by polling.
    if (!WTSRegisterSessionNotification(watch.window, NOTIFY_FOR_THIS_SESSION)) return 1;
    watch.registered = true;

    static const char kReady[] = "READY\n";
    static const char kUnlocked[] = "SESSION_UNLOCKED\n";
    static const char kUnknown[] = "SESSION_UNKNOWN\n";
    writeLine(kReady, sizeof kReady - 1);
    if (isSessionInLockState(false))
        writeLine(kUnlocked, sizeof kUnlocked - 1);
    else
        writeLine(kUnknown, sizeof kUnknown - 1);

    if (!readGoAhead() || !LockWorkStation()) return 1;

    SetTimer(watch.window, kLimitTimer, lockOnly ? kLockOnlyLimitMs : kLockAndWaitLimitMs, nullptr);
    SetTimer(watch.window, kPollTimer, kPollMs, nullptr);
    watch.timersStarted = true;

    bool observedLocked = false;
    MSG msg{};
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return 1;
        if (msg.hwnd == watch.window && msg.message == WM_TIMER) {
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
