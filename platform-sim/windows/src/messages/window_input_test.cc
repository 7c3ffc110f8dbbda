// Input reaching the process's own windows: the hit test that makes caption and client
// messages, the extra information of the retrieved message, the mouse capture and its
// WM_CAPTURECHANGED, key messages and the thread's WH_KEYBOARD hooks, DPI awareness contexts,
// and user32's EnterMoveSizeLoop.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

// One message a window procedure received, with what GetMessageExtraInfo reported while it was
// handled.
struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LPARAM extraInfo;
};
// Global and shared by every window using recordingProc; pump() clears it, and other tests clear
// it themselves.
std::vector<Received> received;

LRESULT CALLBACK recordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Creation messages are left out, so the records hold only what comes after the window exists.
    if (m != WM_NCCREATE && m != WM_CREATE) received.push_back({h, m, w, l, GetMessageExtraInfo()});
    return DefWindowProcW(h, m, w, l);
}

// A sizable captioned window at (100, 100), 400 x 300: its frame is 8 pixels, the caption the 23
// below the top frame, so its client area starts at (108, 131).
HWND makeWindow(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, int x = 100) {
    // The lambda runs on the first call only; later calls reuse its atom. The class has a null
    // instance.
    static ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = recordingProc;
        wc.lpszClassName = L"InputTest";
        return RegisterClassExW(&wc);
    }();
    // `x` keeps two windows apart: the default covers 100..500 across, and 600 gives 600..1000.
    // Every window spans 100..400 down.
    return CreateWindowExW(0, MAKEINTATOM(atom), L"", style, x, 100, 400, 300, nullptr, nullptr,
                           nullptr, nullptr);
}

// Dispatches what the calling thread's queue holds; what the windows received since.
std::vector<Received> pump() {
    // Cleared first, so the result holds only what this pump dispatched.
    received.clear();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    return received;
}

std::vector<Received> only(const std::vector<Received>& all, UINT message) {
    std::vector<Received> r;
    for (const auto& x : all) {
        if (x.message == message) r.push_back(x);
    }
    return r;
}

// Absolute coordinates are scaled to 0..65535 over the monitor, with the last pixel (1919 or 1079)
// at 65535. For example x = 300 gives 300 * 65535 / 1919 = 10245.
INPUT mouseAt(LONG x, LONG y, DWORD buttons, ULONG_PTR extra) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    // The primary monitor is 1920 x 1080 at the origin.
    in.mi = {LONG(x * 65535 / 1919),
             LONG(y * 65535 / 1079),
             0,
             MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttons,
             0,
             extra};
    return in;
}

INPUT key(WORD vk, DWORD flags, ULONG_PTR extra = 0) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki = {vk, 0, flags, 0, extra};
    return in;
}

// SendInput returns how many records it inserted; 1 means the one record was queued.
void send(INPUT in) {
    ASSERT_EQ(SendInput(1, &in, sizeof(INPUT)), 1u);
}

// The single monitor matches the 1920 x 1080 mouseAt assumes.
Json machine() {
    Json d = simctl::defaultDescription();
    d["monitors"] = Json::parse(R"([{ "rect": [0, 0, 1920, 1080], "primary": true }])");
    return d;
}

// x goes in the low word and y in the high word, each as a signed 16-bit value, so negatives
// survive. For example at(-58, -71) has the low word 0xFFC6.
LPARAM at(int x, int y) {
    return LPARAM(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}

TEST(WindowInput, APressBecomesTheMessageOfThePartItHits) {
    simctl::ScopedMachine m(machine());
    HWND h = makeWindow();
    ASSERT_TRUE(h);
    struct Case {
        int x, y;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const Case cases[] = {
        {300, 115, WM_NCLBUTTONDOWN, HTCAPTION, at(300, 115)},
        {300, 200, WM_LBUTTONDOWN, MK_LBUTTON, at(192, 69)},  // client coordinates
        {103, 200, WM_NCLBUTTONDOWN, HTLEFT, at(103, 200)},
        {497, 397, WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, at(497, 397)},
        {300, 103, WM_NCLBUTTONDOWN, HTTOP, at(300, 103)},
    };
    for (const auto& c : cases) {
        // The press carries a marker in its extra information and the release carries 0, so the
        // check can tell which record a message came from.
        send(mouseAt(c.x, c.y, MOUSEEVENTF_LEFTDOWN, 0x4F52));
        send(mouseAt(c.x, c.y, MOUSEEVENTF_LEFTUP, 0));
        auto got = pump();
        // Each press is hit-tested with WM_NCHITTEST, whose answer chooses the message sent.
        ASSERT_FALSE(only(got, WM_NCHITTEST).empty()) << c.x << "," << c.y;
        auto downs = only(got, c.message);
        ASSERT_EQ(downs.size(), 1u) << c.x << "," << c.y;
        EXPECT_EQ(downs[0].wParam, c.wParam) << c.x << "," << c.y;
        EXPECT_EQ(downs[0].lParam, c.lParam) << c.x << "," << c.y;
        // The extra information is the record's: the press's, then the release's.
        EXPECT_EQ(downs[0].extraInfo, 0x4F52);
        // The release is at the same point, so it hits the same part and is a client or caption
        // release to match.
        UINT up = c.message == WM_LBUTTONDOWN ? WM_LBUTTONUP : WM_NCLBUTTONUP;
        ASSERT_EQ(only(got, up).size(), 1u);
        EXPECT_EQ(only(got, up)[0].extraInfo, 0);
    }
    // Outside every window of the process: nothing arrives.
    send(mouseAt(900, 900, MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP, 0));
    EXPECT_TRUE(pump().empty());
    // A posted message carries no extra information.
    ASSERT_TRUE(PostMessageW(h, WM_APP, 0, 0));
    auto got = pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].extraInfo, 0);
    DestroyWindow(h);
}

TEST(WindowInput, TheCaptureWindowGetsClientMessagesAndHearsWhenItLosesTheCapture) {
    simctl::ScopedMachine m(machine());
    HWND a = makeWindow();
    HWND b = makeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600);
    // SetCapture returns the previous capture window; there was none.
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), a);
    send(mouseAt(50, 60, 0, 0));  // outside a: still a's, in its client coordinates
    auto got = pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, a);
    EXPECT_EQ(got[0].message, UINT(WM_MOUSEMOVE));
    // (50, 60) relative to a's client origin (108, 131) is (-58, -71).
    EXPECT_EQ(got[0].lParam, at(50 - 108, 60 - 131));

    received.clear();
    // a hears of the loss at once, during SetCapture, with lParam naming the new capture window.
    EXPECT_EQ(SetCapture(b), a);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].hwnd, a);
    EXPECT_EQ(received[0].message, UINT(WM_CAPTURECHANGED));
    EXPECT_EQ(received[0].lParam, reinterpret_cast<LPARAM>(b));

    // Another thread sees no capture of its own and cannot take one for these windows.
    std::thread other([&] {
        EXPECT_EQ(GetCapture(), nullptr);
        // From a thread that owns neither window, SetCapture returns null and takes nothing, and
        // ReleaseCapture succeeds; b still holds the capture afterwards.
        EXPECT_EQ(SetCapture(a), nullptr);
        EXPECT_TRUE(ReleaseCapture());
    });
    other.join();
    EXPECT_EQ(GetCapture(), b);

    // The default handling of WM_CANCELMODE gives the capture up.
    received.clear();
    SendMessageW(b, WM_CANCELMODE, 0, 0);
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_EQ(only(received, WM_CAPTURECHANGED).size(), 1u);
    // lParam 0: no window takes the capture over.
    EXPECT_EQ(only(received, WM_CAPTURECHANGED)[0].lParam, 0);
    EXPECT_TRUE(ReleaseCapture());  // nothing to release

    // A window destroyed while it holds the capture is told before WM_DESTROY.
    SetCapture(a);
    received.clear();
    DestroyWindow(a);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].message, UINT(WM_CAPTURECHANGED));
    EXPECT_EQ(received[1].message, UINT(WM_DESTROY));
    EXPECT_EQ(GetCapture(), nullptr);
    // SetCapture on the destroyed handle returns null and leaves no capture.
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWindow(b);
}

// The wParam and lParam of every HC_ACTION call, in the order the keyboard hook was called.
std::vector<std::pair<WPARAM, LPARAM>> hookSaw;
bool swallowEscape = false;
LRESULT CALLBACK keyboardHook(int code, WPARAM w, LPARAM l) {
    if (code == HC_ACTION) hookSaw.emplace_back(w, l);
    // A nonzero answer keeps the key from the window; the hook still records it first.
    if (code == HC_ACTION && swallowEscape && w == VK_ESCAPE) return 1;
    return CallNextHookEx(nullptr, code, w, l);
}

TEST(WindowInput, KeysReachTheActiveWindowThroughTheThreadsKeyboardHooks) {
    simctl::ScopedMachine m(machine());
    HWND h = makeWindow();
    // A null module with the current thread's id makes a thread-local hook.
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD, keyboardHook, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    hookSaw.clear();
    send(key(VK_ESCAPE, 0, 0x4F52));
    send(key(VK_ESCAPE, KEYEVENTF_KEYUP));
    auto got = pump();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, UINT(WM_KEYDOWN));
    EXPECT_EQ(got[0].wParam, WPARAM(VK_ESCAPE));
    EXPECT_EQ(got[0].extraInfo, 0x4F52);
    EXPECT_EQ(got[1].message, UINT(WM_KEYUP));
    ASSERT_EQ(hookSaw.size(), 2u);
    // Bit 31 of the keystroke flags is the transition state: 0 for a press, 1 for a release.
    EXPECT_EQ(hookSaw[0].second & (LPARAM(1) << 31), 0) << "a press";
    EXPECT_NE(hookSaw[1].second & (LPARAM(1) << 31), 0) << "a release";
    // The hook sees the same keystroke flags the window receives.
    EXPECT_EQ(hookSaw[0].second, got[0].lParam);

    swallowEscape = true;
    send(key(VK_ESCAPE, 0));
    send(key('A', 0));
    got = pump();
    ASSERT_EQ(got.size(), 1u) << "the hook kept Escape from the window";
    EXPECT_EQ(got[0].wParam, WPARAM('A'));
    swallowEscape = false;
    // The releases are sent with swallowing off so both keys end up released; the messages are
    // discarded.
    send(key(VK_ESCAPE, KEYEVENTF_KEYUP));
    send(key('A', KEYEVENTF_KEYUP));
    pump();

    ASSERT_TRUE(UnhookWindowsHookEx(hook));
    // A hook handle is good for one UnhookWindowsHookEx; the second fails with
    // ERROR_INVALID_HOOK_HANDLE.
    EXPECT_FAILS_WITH(UnhookWindowsHookEx(hook), FALSE, ERROR_INVALID_HOOK_HANDLE);
    hookSaw.clear();
    send(key('B', 0));
    send(key('B', KEYEVENTF_KEYUP));
    EXPECT_EQ(pump().size(), 2u);
    // With the hook removed, keys still reach the window and nothing is recorded.
    EXPECT_TRUE(hookSaw.empty());
    DestroyWindow(h);
}

TEST(WindowInput, KeyboardHookRefusals) {
    simctl::ScopedMachine m(machine());
    // An arbitrary module handle, here only to make the call a library's hook.
    HINSTANCE module = reinterpret_cast<HINSTANCE>(uintptr_t(0x140000000));
    struct Case {
        HOOKPROC proc;
        HINSTANCE module;
        DWORD thread;
        DWORD error;
    };
    const Case cases[] = {
        {keyboardHook, nullptr, 0, ERROR_HOOK_NEEDS_HMOD},      // every thread: a library's
        {keyboardHook, module, 0, ERROR_CALL_NOT_IMPLEMENTED},  // hook, which is not modelled
        {keyboardHook, nullptr, 0x7FFFFFF0, ERROR_INVALID_PARAMETER},  // no thread of the process
        {nullptr, nullptr, GetCurrentThreadId(), ERROR_INVALID_FILTER_PROC},
    };
    for (const auto& c : cases) {
        EXPECT_FAILS_WITH(SetWindowsHookExW(WH_KEYBOARD, c.proc, c.module, c.thread),
                          HHOOK(nullptr), c.error);
    }
}

TEST(DpiAwareness, ContextsCompareOnlyThroughAreDpiAwarenessContextsEqual) {
    simctl::ScopedMachine m(machine());
    // A fresh thread, so its awareness starts from the process's and not from anything another
    // test set.
    std::thread fresh([] {
        // A thread follows the process (unaware unless it set an awareness) until it sets its own.
        ASSERT_TRUE(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_UNAWARE));
        DPI_AWARENESS_CONTEXT thread = GetThreadDpiAwarenessContext();
        ASSERT_TRUE(thread);
        // The thread's context is a handle of its own, so contexts must be compared with
        // AreDpiAwarenessContextsEqual, not with ==.
        EXPECT_NE(thread, DPI_AWARENESS_CONTEXT_UNAWARE) << "a handle of its own";
        EXPECT_TRUE(AreDpiAwarenessContextsEqual(thread, DPI_AWARENESS_CONTEXT_UNAWARE));
        HWND unaware = makeWindow();
        // SetThreadDpiAwarenessContext returns the previous context, which equals the unaware one
        // read above.
        DPI_AWARENESS_CONTEXT previous =
            SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        EXPECT_TRUE(AreDpiAwarenessContextsEqual(previous, thread));
        HWND aware = makeWindow();
        // A window keeps the awareness its thread had when it was made.
        EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetWindowDpiAwarenessContext(unaware),
                                                 DPI_AWARENESS_CONTEXT_UNAWARE));
        EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetWindowDpiAwarenessContext(aware),
                                                 GetThreadDpiAwarenessContext()));
        // The unaware window kept its context after the thread became aware.
        EXPECT_FALSE(AreDpiAwarenessContextsEqual(GetWindowDpiAwarenessContext(unaware),
                                                  GetThreadDpiAwarenessContext()));
        // A value that is no context fails with ERROR_INVALID_PARAMETER and leaves the thread's
        // context as it was.
        EXPECT_FAILS_WITH(SetThreadDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(-9)),
                          DPI_AWARENESS_CONTEXT(nullptr), ERROR_INVALID_PARAMETER);
        // 7 is not a context, so it compares unequal even to itself.
        EXPECT_FALSE(AreDpiAwarenessContextsEqual(reinterpret_cast<DPI_AWARENESS_CONTEXT>(7),
                                                  reinterpret_cast<DPI_AWARENESS_CONTEXT>(7)));
        // A handle that is no window has no context.
        EXPECT_EQ(GetWindowDpiAwarenessContext(reinterpret_cast<HWND>(uintptr_t(0x1234))), nullptr);
        DestroyWindow(unaware);
        DestroyWindow(aware);
    });
    fresh.join();
}

using MoveSizeLoop = BOOL(WINAPI*)(HWND, POINT, DWORD);

// The export is looked up by name; GetProcAddress returns null when it is absent. The cast goes
// through a plain function pointer type to reach the loop's signature.
MoveSizeLoop moveSizeLoop() {
    return reinterpret_cast<MoveSizeLoop>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "EnterMoveSizeLoop")));
}

TEST(MoveSizeLoop, IsJournaledWithItsArgumentsOnTheWindowsThreadOnly) {
    simctl::ScopedMachine m(machine());
    HWND h = makeWindow();
    MoveSizeLoop enter = moveSizeLoop();
    ASSERT_TRUE(enter);
    // The start point (with a negative y) and the flags 9 are recorded exactly as given.
    EXPECT_TRUE(enter(h, POINT{300, -115}, 9));
    // From a thread that does not own the window, the call returns FALSE and a refusal is
    // recorded.
    std::thread other([&] { EXPECT_FALSE(enter(h, POINT{1, 2}, 9)); });
    other.join();
    auto records = simctl::journal("movesize");
    // Three records: the entry, the loop's end, and the other thread's refusal.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["by"], "EnterMoveSizeLoop");
    EXPECT_EQ(records[0]["hwnd"], reinterpret_cast<uintptr_t>(h));
    EXPECT_EQ(records[0]["start"], Json::parse("[300, -115]"));
    EXPECT_EQ(records[0]["flags"], 9);
    // The button is up, so the loop ends at once and the window stays where it is.
    RECT r{};
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(records[1]["by"], "moveSizeLoopEnd");
    EXPECT_EQ(records[1]["cancelled"], false);
    // The recorded end rectangle equals the window's current one, so the loop did not move it.
    EXPECT_EQ(records[1]["rect"], Json({r.left, r.top, r.right, r.bottom}));
    EXPECT_EQ(records[2]["refused"], "another thread's window");
    DestroyWindow(h);
}

TEST(MoveSizeLoop, TheDescriptionMakesItFailOrAbsent) {
    Json refusing = machine();
    refusing["moveSizeLoop"] = {{"result", 0}};
    {
        simctl::ScopedMachine m(refusing);
        HWND h = makeWindow();
        EXPECT_FALSE(moveSizeLoop()(h, POINT{1, 2}, 9));
        DestroyWindow(h);
    }
    Json missing = machine();
    // With the export listed as missing, GetProcAddress fails with ERROR_PROC_NOT_FOUND.
    missing["loader"] = {{"missingExports", {"user32.dll!EnterMoveSizeLoop"}}};
    simctl::ScopedMachine m(missing);
    EXPECT_FAILS_WITH(GetProcAddress(GetModuleHandleW(L"user32.dll"), "EnterMoveSizeLoop"),
                      FARPROC(nullptr), ERROR_PROC_NOT_FOUND);
}

}  // namespace
