// Low-level hooks installed with SetWindowsHookExW: refusals, the installing thread running the
// procedure inside its message loop, the chain through CallNextHookEx, the time-out that takes
// a hook out, and the machine's own input, which carries no injected flag.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(0x140000000);

LRESULT CALLBACK passOn(int code, WPARAM w, LPARAM l) {
    return CallNextHookEx(nullptr, code, w, l);
}

TEST(HookFunctions, RefuseWhatWindowsRefuses) {
    simctl::ScopedMachine machine;
    EXPECT_FAILS_WITH(SetWindowsHookExW(99, passOn, kModule, 0), HHOOK(nullptr),
                      ERROR_INVALID_HOOK_FILTER);
    EXPECT_FAILS_WITH(SetWindowsHookExW(WH_MOUSE_LL, nullptr, kModule, 0), HHOOK(nullptr),
                      ERROR_INVALID_FILTER_PROC);
    EXPECT_FAILS_WITH(SetWindowsHookExW(WH_KEYBOARD_LL, passOn, kModule, GetCurrentThreadId()),
                      HHOOK(nullptr), ERROR_GLOBAL_ONLY_HOOK);
    EXPECT_FAILS_WITH(SetWindowsHookExW(WH_KEYBOARD_LL, passOn, nullptr, 0), HHOOK(nullptr),
                      ERROR_HOOK_NEEDS_HMOD);
    HHOOK h = SetWindowsHookExW(WH_KEYBOARD_LL, passOn, kModule, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(UnhookWindowsHookEx(h));
    EXPECT_FAILS_WITH(UnhookWindowsHookEx(h), FALSE, ERROR_INVALID_HOOK_HANDLE);
    EXPECT_FAILS_WITH(UnhookWindowsHookEx(nullptr), FALSE, ERROR_INVALID_HOOK_HANDLE);
}

TEST(HookFunctions, AThreadWithAHookStaysOnItsDesktop) {
    simctl::Json d = simctl::defaultDescription();
    d["desktops"] = simctl::Json::parse(R"json([{"name": "Default", "sddl": "D:(A;;GA;;;IU)"},
                                                {"name": "Other", "sddl": "D:(A;;GA;;;IU)"}])json");
    simctl::ScopedMachine machine(d);
    std::thread([] {
        HDESK current = GetThreadDesktop(GetCurrentThreadId());
        HDESK other = OpenDesktopW(L"Other", 0, FALSE, GENERIC_ALL);
        ASSERT_NE(other, nullptr);
        HHOOK h = SetWindowsHookExW(WH_MOUSE_LL, passOn, kModule, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_FAILS_WITH(SetThreadDesktop(other), FALSE, ERROR_BUSY);
        EXPECT_TRUE(SetThreadDesktop(current)) << "its own desktop is still allowed";
        EXPECT_TRUE(UnhookWindowsHookEx(h));
        CloseDesktop(other);
    }).join();
    std::thread([] {  // a thread without hooks or windows moves freely
        HDESK other = OpenDesktopW(L"Other", 0, FALSE, GENERIC_ALL);
        EXPECT_TRUE(SetThreadDesktop(other));
    })
        .join();
}

// Shared with the hook procedures of the thread below.
std::atomic<DWORD> procedureThread{0};
std::atomic<int> swallowVk{-1};
std::atomic<DWORD> lastFlags{0};

LRESULT CALLBACK keyboardHook(int code, WPARAM w, LPARAM l) {
    auto* k = reinterpret_cast<KBDLLHOOKSTRUCT*>(l);
    procedureThread = GetCurrentThreadId();
    lastFlags = k->flags;
    if (code == HC_ACTION && int(k->vkCode) == swallowVk) return 1;
    return CallNextHookEx(nullptr, code, w, l);
}

// A thread that installs a keyboard hook and runs a message loop until told to quit.
struct HookThread {
    std::atomic<DWORD> id{0};
    std::atomic<bool> pump{true};
    std::thread thread;
    explicit HookThread(HOOKPROC procedure, bool pumping = true) : pump(pumping) {
        thread = std::thread([this, procedure] {
            HHOOK h = SetWindowsHookExW(WH_KEYBOARD_LL, procedure, kModule, 0);
            id = GetCurrentThreadId();
            while (!pump) std::this_thread::yield();
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            }
            UnhookWindowsHookEx(h);
        });
        while (id == 0) std::this_thread::yield();
    }
    ~HookThread() {
        pump = true;
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        thread.join();
    }
};

INPUT key(WORD vk, DWORD flags = 0) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = flags;
    return in;
}

TEST(LowLevelHookThreads, TheProcedureRunsOnTheInstallingThreadAndDecides) {
    simctl::ScopedMachine machine;
    HookThread hook(keyboardHook);
    swallowVk = 'B';
    INPUT a = key('A'), b = key('B');
    ASSERT_EQ(SendInput(1, &a, sizeof(INPUT)), 1u);
    EXPECT_EQ(procedureThread.load(), hook.id.load());
    EXPECT_EQ(lastFlags.load(), DWORD(LLKHF_INJECTED));
    EXPECT_NE(GetAsyncKeyState('A'), 0);
    ASSERT_EQ(SendInput(1, &b, sizeof(INPUT)), 1u);  // inserted, then swallowed by the hook
    EXPECT_EQ(GetAsyncKeyState('B'), 0);
    simctl::localInput({{"type", "keyboard"}, {"vk", 'C'}});
    EXPECT_EQ(lastFlags.load(), 0u);  // the machine's own keyboard
    EXPECT_NE(GetAsyncKeyState('C'), 0);
    auto journal = simctl::journal("hooks");
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["swallowed"], false);
    EXPECT_EQ(journal[1]["vk"], 'B');
    EXPECT_EQ(journal[1]["swallowed"], true);
    EXPECT_EQ(journal[2]["flags"], 0);
    EXPECT_EQ(simctl::journal("local-input").size(), 1u);
    swallowVk = -1;
}

TEST(LowLevelHookThreads, AHookThatDoesNotAnswerInTimeIsSkippedAndTakenOut) {
    simctl::Json d = simctl::defaultDescription();
    d["input"]["hookTimeoutMs"] = 50;
    simctl::ScopedMachine machine(d);
    swallowVk = 'D';
    HookThread stalled(keyboardHook, false);  // installed, but retrieves no messages
    INPUT k = key('D');
    int64_t before = simctl::clockNowNs();
    ASSERT_EQ(SendInput(1, &k, sizeof(INPUT)), 1u);
    EXPECT_GE(simctl::clockNowNs() - before, 50000000);
    EXPECT_NE(GetAsyncKeyState('D'), 0);  // the stalled hook could not swallow it
    auto first = simctl::journal("hooks");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["timedOut"].size(), 1u);
    // From now on it is not asked at all: nothing waits, and nothing is journaled.
    stalled.pump = true;
    INPUT up = key('D', KEYEVENTF_KEYUP);
    ASSERT_EQ(SendInput(1, &up, sizeof(INPUT)), 1u);
    EXPECT_EQ(GetAsyncKeyState('D'), 0);
    EXPECT_EQ(simctl::journal("hooks").size(), 1u);
    swallowVk = -1;
}

}  // namespace

namespace {

// What the mouse hook below saw of the last event, and whether it swallows moves.
std::atomic<DWORD> mouseFlags{0};
std::atomic<uint64_t> mouseExtra{0};
std::atomic<int> mouseEvents{0};
std::atomic<bool> swallowMoves{false};

LRESULT CALLBACK mouseHook(int code, WPARAM w, LPARAM l) {
    auto* m = reinterpret_cast<MSLLHOOKSTRUCT*>(l);
    mouseFlags = m->flags;
    mouseExtra = m->dwExtraInfo;
    mouseEvents++;
    if (code == HC_ACTION && w == WM_MOUSEMOVE && swallowMoves) return 1;
    return CallNextHookEx(nullptr, code, w, l);
}

// A thread that installs a mouse hook (on the desktop named, when given) and pumps messages.
struct MouseHookThread {
    std::atomic<DWORD> id{0};
    std::thread thread;
    explicit MouseHookThread(const wchar_t* desktop = nullptr) {
        thread = std::thread([this, desktop] {
            if (desktop) SetThreadDesktop(OpenDesktopW(desktop, 0, FALSE, GENERIC_ALL));
            HHOOK h = SetWindowsHookExW(WH_MOUSE_LL, mouseHook, kModule, 0);
            id = GetCurrentThreadId();
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            }
            UnhookWindowsHookEx(h);
        });
        while (id == 0) std::this_thread::yield();
    }
    ~MouseHookThread() {
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        thread.join();
    }
};

// Low-level hooks are the desktop's, not the process's: input another process injects reaches
// them, flagged as injected and with its extra information, and they may swallow it.
TEST(LowLevelHookThreads, InputThatAnotherProcessInjectsPassesTheHooks) {
    simctl::Json d = simctl::defaultDescription();
    d["clock"] = {{"mode", "real"}, {"uptimeMs", 3600000}};
    d["desktops"] = simctl::Json::parse(R"json([{"name": "Default", "sddl": "D:(A;;GA;;;IU)"},
                                                {"name": "Other", "sddl": "D:(A;;GA;;;IU)"}])json");
    simctl::ScopedMachine machine(d);
    MouseHookThread hook;
    ASSERT_TRUE(SetCursorPos(300, 400));
    mouseEvents = 0;
    auto r = RunCommand(std::string(INPUT_PROBE) + " 5 6 4660");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "305 406\r\n");
    EXPECT_EQ(mouseEvents.load(), 1);
    EXPECT_EQ(mouseFlags.load(), DWORD(LLMHF_INJECTED));
    EXPECT_EQ(mouseExtra.load(), 4660u);
    // The journal of the injecting process shows the hook met the event.
    auto met = simctl::journal("hooks");
    ASSERT_EQ(met.size(), 1u);
    EXPECT_EQ(met[0]["extraInfo"], 4660);
    EXPECT_EQ(met[0]["swallowed"], false);

    // Swallowed by this process's hook, the move never reaches the machine.
    swallowMoves = true;
    r = RunCommand(std::string(INPUT_PROBE) + " 5 6");
    EXPECT_EQ(r.out, "305 406\r\n");
    EXPECT_EQ(mouseEvents.load(), 2);
    swallowMoves = false;

    // A hook installed on another desktop hears nothing of the input desktop's input.
    {
        MouseHookThread elsewhere(L"Other");
        r = RunCommand(std::string(INPUT_PROBE) + " 1 1");
        EXPECT_EQ(r.out, "306 407\r\n");
        EXPECT_EQ(mouseEvents.load(), 3) << "only the hook on Default";
    }
}

}  // namespace
