// The input family: SendInput's records, journal, hooks and effects on the machine; the cursor,
// the key state, the screen metrics and the execution state.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../input/hooks.h"
#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

// Two monitors side by side, the primary on the right: the virtual screen starts at -1920.
Json wideMachine() {
    // Two 1920-by-1080 monitors give a virtual screen 3840 wide and 1080 high, spanning x from
    // -1920 up to 1919; the metric and absolute-move tests rely on these numbers.
    Json d = simctl::defaultDescription();
    d["monitors"] = Json::parse(R"([{ "rect": [-1920, 0, 0, 1080] },
                                    { "rect": [0, 0, 1920, 1080], "primary": true }])");
    return d;
}

// The braced list follows MOUSEINPUT's field order (dx, dy, mouseData, dwFlags, time,
// dwExtraInfo), so time is left 0.
INPUT mouseInput(LONG dx, LONG dy, DWORD flags, DWORD data = 0, ULONG_PTR extra = 0) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi = {dx, dy, data, flags, 0, extra};
    return in;
}

// The braced list follows KEYBDINPUT's field order (wVk, wScan, dwFlags, time, dwExtraInfo), with
// time left 0.
INPUT keyInput(WORD vk, WORD scan, DWORD flags, ULONG_PTR extra = 0) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki = {vk, scan, flags, 0, extra};
    return in;
}

// Takes the vector by value so tests can pass a braced list of records; returns how many records
// SendInput says it inserted.
UINT send(std::vector<INPUT> inputs) {
    return SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
}

// A failed GetCursorPos is recorded by EXPECT_TRUE but the test goes on, and this then returns the
// zero-initialised point.
POINT cursor() {
    POINT p{};
    EXPECT_TRUE(GetCursorPos(&p));
    return p;
}

// Reads only the high bit, the only bit the machine's GetAsyncKeyState sets.
bool down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

// Installs a low-level hook for the life of the object.
struct Hook {
    // No thread id is passed to installHook, so the hook runs on the thread that offers the event,
    // which in these tests is the one calling SendInput.
    uint64_t id;
    Hook(int kind, sim::input::LowLevelHook hook)
        : id(sim::input::installHook(kind, std::move(hook))) {}
    ~Hook() { sim::input::removeHook(id); }
};

// These sizes are those of a 64-bit build: the 8-byte ULONG_PTR puts the union at offset 8 after
// the 4-byte type. It also pads MOUSEINPUT from 20 to 24 bytes before dwExtraInfo, and KEYBDINPUT
// from 12 to 16.
TEST(InputRecords, HaveTheWindowsLayout) {
    EXPECT_EQ(sizeof(INPUT), 40u);
    EXPECT_EQ(offsetof(INPUT, mi), 8u);
    EXPECT_EQ(sizeof(MOUSEINPUT), 32u);
    EXPECT_EQ(offsetof(MOUSEINPUT, mouseData), 8u);
    EXPECT_EQ(offsetof(MOUSEINPUT, dwExtraInfo), 24u);
    EXPECT_EQ(sizeof(KEYBDINPUT), 24u);
    EXPECT_EQ(offsetof(KEYBDINPUT, wScan), 2u);
    EXPECT_EQ(offsetof(KEYBDINPUT, dwExtraInfo), 16u);
    EXPECT_EQ(sizeof(HARDWAREINPUT), 8u);
}

// The call is made on a second thread so the journal's tid can be told apart from the test
// thread's; tid is written there and read only after join.
TEST(SendInput, JournalsEachCallWithItsThreadAndEveryField) {
    simctl::ScopedMachine m;
    INPUT hw{};
    hw.type = INPUT_HARDWARE;
    hw.hi = {0x42, 7, 9};
    std::vector<INPUT> inputs = {mouseInput(-3, 4, MOUSEEVENTF_MOVE, 0, 0x4F52),
                                 keyInput(0x41, 0x1E, KEYEVENTF_KEYUP, 77), hw};
    inputs[1].ki.time = 1234;
    DWORD tid = 0;
    std::thread([&] {
        tid = GetCurrentThreadId();
        EXPECT_EQ(send(inputs), 3u);
    }).join();
    auto calls = simctl::journal("input");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["tid"], tid);
    EXPECT_EQ(calls[0]["requested"], 3);
    EXPECT_EQ(calls[0]["inserted"], 3);
    // The journal writes numbers in decimal. 0x4F52 appears as 20306, vk 0x41 as 65, scan 0x1E as
    // 30 and the hardware message 0x42 as 66; flags 1 and 2 are MOUSEEVENTF_MOVE and
    // KEYEVENTF_KEYUP.
    EXPECT_EQ(calls[0]["records"], Json::parse(R"([
      {"type": "mouse", "dx": -3, "dy": 4, "mouseData": 0, "flags": 1, "time": 0, "extraInfo": 20306},
      {"type": "keyboard", "vk": 65, "scan": 30, "flags": 2, "time": 1234, "extraInfo": 77},
      {"type": "hardware", "msg": 66, "paramL": 7, "paramH": 9}])"));
}

// Covers a size 8 bytes short, a size of 0, a count of 0 and a null array; each must fail with
// ERROR_INVALID_PARAMETER.
TEST(SendInput, RefusesAWrongRecordSizeOrAnEmptyCall) {
    simctl::ScopedMachine m;
    INPUT in = mouseInput(1, 1, MOUSEEVENTF_MOVE);
    struct Case {
        UINT count;
        INPUT* inputs;
        int size;
    } cases[] = {{1, &in, int(sizeof(INPUT)) - 8},
                 {1, &in, 0},
                 {0, &in, sizeof(INPUT)},
                 {1, nullptr, sizeof(INPUT)}};
    POINT before = cursor();
    for (const auto& c : cases) {
        // Cleared first, so the check below proves that SendInput itself set the error.
        SetLastError(0);
        EXPECT_EQ(SendInput(c.count, c.inputs, c.size), 0u);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    // An unchanged cursor shows that none of the refused calls reached the machine.
    EXPECT_EQ(cursor().x, before.x);
    for (const auto& call : simctl::journal("input")) {
        EXPECT_EQ(call["inserted"], 0);
        EXPECT_EQ(call["error"], ERROR_INVALID_PARAMETER);
    }
}

// A move of 5 is below the default first threshold of 6, so it moves one pixel a unit: 100 + 5 =
// 105.
TEST(SendInput, InjectedFailuresAndShortCounts) {
    simctl::ScopedMachine m;
    SetCursorPos(100, 100);
    simctl::injectFault("SendInput", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(send({mouseInput(5, 0, MOUSEEVENTF_MOVE)}), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(cursor().x, 100);
    // Blocked part-way: only the first record reaches the machine.
    simctl::injectFault("SendInput.short", 1, 1);
    EXPECT_EQ(send({mouseInput(5, 0, MOUSEEVENTF_MOVE), mouseInput(7, 0, MOUSEEVENTF_MOVE)}), 1u);
    EXPECT_EQ(cursor().x, 105);
    auto calls = simctl::journal("input");
    ASSERT_EQ(calls.size(), 2u);
    // The refused call is still journaled with its one record and its error.
    EXPECT_EQ(calls[0]["error"], ERROR_ACCESS_DENIED);
    EXPECT_EQ(calls[0]["records"].size(), 1u);
    EXPECT_EQ(calls[1]["requested"], 2);
    EXPECT_EQ(calls[1]["inserted"], 1);
}

// With MOUSEEVENTF_VIRTUALDESK, 0..65535 spans the whole virtual screen; without it, only the
// primary monitor. Out-of-range values land on the edge, so 70000 gives 1919 and -5 gives 0.
// Example: 32776 * 3839 / 65535 is 1919.998, which rounds to 1920, and -1920 + 1920 = 0.
TEST(SendInput, AbsoluteMovesMapOntoTheVirtualDesktopOrThePrimaryMonitor) {
    simctl::ScopedMachine m(wideMachine());
    struct Case {
        LONG nx, ny;
        DWORD flags;
        POINT at;
    } cases[] = {
        {0, 0, MOUSEEVENTF_VIRTUALDESK, {-1920, 0}},
        {65535, 65535, MOUSEEVENTF_VIRTUALDESK, {1919, 1079}},
        {32776, 32798, MOUSEEVENTF_VIRTUALDESK, {0, 540}},
        {0, 0, 0, {0, 0}},
        {65535, 65535, 0, {1919, 1079}},
        {70000, -5, MOUSEEVENTF_VIRTUALDESK, {1919, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send({mouseInput(c.nx, c.ny, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | c.flags)}),
                  1u);
        POINT p = cursor();
        EXPECT_EQ(p.x, c.at.x) << c.nx;
        EXPECT_EQ(p.y, c.at.y) << c.ny;
    }
    // A pixel normalised as x * 65535 / (width - 1), rounded, comes back as that pixel.
    for (LONG x : {-1920, -1919, -1, 0, 1, 777, 1918, 1919}) {
        // The inverse of the mapping. For x = -1919: round(1 * 65535 / 3839) = round(17.07) = 17.
        LONG nx = LONG(std::lround((x + 1920) * 65535.0 / 3839));
        send(
            {mouseInput(nx, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK)});
        EXPECT_EQ(cursor().x, x);
    }
}

// The cursor moves from (100, 100) by (50, -30) to (150, 70). -5000 on both axes stops at the
// corner (0, 0).
TEST(SendInput, RelativeMovesStayOnTheMonitors) {
    Json d = simctl::defaultDescription();
    // An L of two monitors: the area right of the lower one is on no monitor.
    d["monitors"] = Json::parse(R"([{ "rect": [0, 0, 1000, 500], "primary": true },
                                    { "rect": [0, 500, 400, 800] }])");
    d["input"] = {{"mouse", {{"acceleration", 0}}}};  // one pixel a unit
    simctl::ScopedMachine m(d);
    EXPECT_TRUE(SetCursorPos(100, 100));
    send({mouseInput(50, -30, MOUSEEVENTF_MOVE)});
    EXPECT_EQ(cursor().x, 150);
    EXPECT_EQ(cursor().y, 70);
    send({mouseInput(-5000, -5000, MOUSEEVENTF_MOVE)});
    EXPECT_EQ(cursor().x, 0);
    EXPECT_EQ(cursor().y, 0);
    send({mouseInput(900, 650, MOUSEEVENTF_MOVE)});  // (900, 650) is on neither monitor
    // From (0, 0), a move to (900, 650) lands on the nearest point of a monitor: the bottom row of
    // the primary one, y 499, since its rect ends at 500.
    EXPECT_EQ(cursor().x, 900);
    EXPECT_EQ(cursor().y, 499);
}

// Each case builds its own machine, so one case's pointer settings never reach the next.
TEST(SendInput, RelativeMovesFollowThePointerSpeedAndAcceleration) {
    struct Case {
        const char* mouse;  // the description's pointer settings
        LONG dx, dy;
        LONG x, y;  // from (500, 500)
    };
    const Case cases[] = {
        // Windows' defaults: thresholds 6 and 10, acceleration 1, speed 10.
        {"{}", 6, -6, 506, 494},   // not beyond the first threshold
        {"{}", 7, 1, 514, 502},    // beyond it on one axis: the whole motion doubles
        {"{}", 40, -3, 580, 494},  // acceleration 1 never doubles twice
        {R"({"acceleration": 2})", 8, 0, 516, 500},
        {R"({"acceleration": 2})", 11, -2, 544, 492},  // beyond both thresholds: four times
        {R"({"acceleration": 0})", 300, -300, 800, 200},
        // The speed scales in tenths, halves away from zero.
        {R"({"acceleration": 0, "speed": 5})", 3, -3, 502, 498},
        {R"({"acceleration": 0, "speed": 20})", 3, -3, 506, 494},
        {R"({"speed": 15, "threshold1": 100})", 10, 0, 515, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mouse << " by " << c.dx << ", " << c.dy);
        Json d = simctl::defaultDescription();
        d["monitors"] = Json::parse(R"([{ "rect": [0, 0, 1000, 1000], "primary": true }])");
        d["input"] = {{"mouse", Json::parse(c.mouse)}};
        simctl::ScopedMachine m(d);
        ASSERT_TRUE(SetCursorPos(500, 500));
        send({mouseInput(c.dx, c.dy, MOUSEEVENTF_MOVE)});
        EXPECT_EQ(cursor().x, c.x);
        EXPECT_EQ(cursor().y, c.y);
    }
    // Settings outside the slider's and the control panel's ranges are refused at load.
    for (const char* bad : {R"({"speed": 0})", R"({"speed": 21})", R"({"acceleration": 3})",
                            R"({"threshold1": -1})"}) {
        Json d = simctl::defaultDescription();
        d["input"] = {{"mouse", Json::parse(bad)}};
        // The root directory is removed after each attempt whether or not createRoot wrote
        // anything there.
        auto root = std::filesystem::path(testing::TempDir()) / "bad-pointer";
        EXPECT_THROW(simctl::createRoot(root, d), std::exception) << bad;
        std::filesystem::remove_all(root);
    }
}

// All records go in one call, so record i of the journal belongs to case i; a record without
// "broken" counts as breaking no rule.
TEST(SendInput, RecordsBreakingTheDocumentedRulesAreJournaledAsSuch) {
    simctl::ScopedMachine m;
    struct Case {
        INPUT in;
        std::vector<std::string> broken;
    };
    const Case cases[] = {
        {keyInput('A', 0, 0), {}},
        {keyInput(0, 'a', KEYEVENTF_UNICODE | KEYEVENTF_KEYUP), {}},
        {keyInput(0, 0x1E, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY), {}},
        {keyInput('A', 'a', KEYEVENTF_UNICODE), {"unicode-with-virtual-key"}},
        {keyInput(0, 'a', KEYEVENTF_UNICODE | KEYEVENTF_SCANCODE), {"unicode-with-other-flags"}},
        {keyInput(0, 0, 0), {"virtual-key-out-of-range"}},
        {keyInput('A', 0, 0x10), {"unknown-key-flags"}},
        {mouseInput(0, 0, MOUSEEVENTF_WHEEL, 120), {}},
        {mouseInput(0, 0, MOUSEEVENTF_XDOWN, XBUTTON2), {}},
        {mouseInput(0, 0, MOUSEEVENTF_WHEEL | MOUSEEVENTF_XDOWN, 120), {"wheel-with-x-button"}},
        {mouseInput(0, 0, MOUSEEVENTF_WHEEL | MOUSEEVENTF_HWHEEL, 120),
         {"wheel-with-horizontal-wheel"}},
        {mouseInput(1, 1, MOUSEEVENTF_MOVE, 7), {"mouse-data-unused"}},
        {mouseInput(0, 0, MOUSEEVENTF_XUP, 0), {"x-button-without-button"}},
        {mouseInput(0, 0, MOUSEEVENTF_XUP, XBUTTON1 | 4), {"x-button-unknown-button"}},
        {mouseInput(1, 1, MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK),
         {"virtual-desk-without-absolute"}},
    };
    std::vector<INPUT> all;
    for (const auto& c : cases) all.push_back(c.in);
    // Broken records are still delivered: the system's answer to them is not documented.
    EXPECT_EQ(SendInput(UINT(all.size()), all.data(), sizeof(INPUT)), UINT(all.size()));
    auto calls = simctl::journal("input");
    ASSERT_EQ(calls.size(), 1u);
    const auto& records = calls[0]["records"];
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        std::vector<std::string> broken;
        if (records[i].contains("broken")) broken = records[i]["broken"];
        EXPECT_EQ(broken, cases[i].broken);
    }
}

// The cases run in order on one machine, and each one's expectations depend on the key state the
// earlier ones left.
TEST(SendInput, KeysAndButtonsChangeTheAsynchronousKeyState) {
    simctl::ScopedMachine m;
    struct Case {
        INPUT input;
        std::vector<int> downAfter;
        std::vector<int> upAfter;
    } cases[] = {
        {keyInput(0x41, 0, 0), {0x41}, {}},
        {keyInput(0x41, 0, KEYEVENTF_KEYUP), {}, {0x41}},
        {keyInput(VK_SHIFT, 0x2A, 0), {VK_SHIFT, VK_LSHIFT}, {VK_RSHIFT}},
        {keyInput(0, 0x36, KEYEVENTF_SCANCODE), {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}, {}},
        {keyInput(VK_LSHIFT, 0, KEYEVENTF_KEYUP), {VK_SHIFT, VK_RSHIFT}, {VK_LSHIFT}},
        {keyInput(0, 0x36, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP), {}, {VK_SHIFT, VK_RSHIFT}},
        {keyInput(VK_CONTROL, 0, KEYEVENTF_EXTENDEDKEY), {VK_CONTROL, VK_RCONTROL}, {VK_LCONTROL}},
        {keyInput(0, 0x1D, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP),
         {},
         {VK_CONTROL}},
        {keyInput(0, 0xE048, KEYEVENTF_SCANCODE), {0x26}, {}},  // E0 48: the up arrow
        {keyInput(0, 0x48, KEYEVENTF_SCANCODE), {0x68}, {}},    // 48: numeric keypad 8
        {keyInput(0, L'a', KEYEVENTF_UNICODE), {}, {VK_PACKET, 0x41}},
        {mouseInput(0, 0, MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_MIDDLEDOWN),
         {VK_LBUTTON, VK_MBUTTON},
         {}},
        {mouseInput(0, 0, MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTDOWN),
         {VK_RBUTTON, VK_MBUTTON},
         {VK_LBUTTON}},
        {mouseInput(0, 0, MOUSEEVENTF_XDOWN, XBUTTON2), {VK_XBUTTON2}, {VK_XBUTTON1}},
        {mouseInput(0, 0, MOUSEEVENTF_XUP, XBUTTON1 | XBUTTON2), {}, {VK_XBUTTON1, VK_XBUTTON2}},
    };
    int step = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(send({c.input}), 1u);
        for (int vk : c.downAfter) EXPECT_TRUE(down(vk)) << "step " << step << " vk " << vk;
        for (int vk : c.upAfter) EXPECT_FALSE(down(vk)) << "step " << step << " vk " << vk;
        step++;
    }
    // Virtual keys outside 0..255 read as up.
    EXPECT_EQ(GetAsyncKeyState(-1), 0);
    EXPECT_EQ(GetAsyncKeyState(256), 0);
}

// older is installed first, so newer runs first. One record with MOVE and LEFTDOWN reaches the
// hooks as two events: WM_MOUSEMOVE (512), then WM_LBUTTONDOWN (513). The keyboard hook never sees
// mouse events.
TEST(LowLevelHooks, SeeInjectedEventsMostRecentFirstAndMaySwallowThem) {
    simctl::ScopedMachine m(wideMachine());
    SetCursorPos(10, 10);
    std::vector<std::string> seen;
    // The hooks run on this thread, so seen and events are shared with them by reference without a
    // lock.
    Hook older(WH_MOUSE_LL,
               [&](const sim::input::LowLevelEvent& e, const sim::input::CallNextHook& next) {
                   seen.push_back("older " + std::to_string(e.message));
                   return next();
               });
    bool swallow = false;
    std::vector<sim::input::LowLevelEvent> events;
    Hook newer(WH_MOUSE_LL,
               [&](const sim::input::LowLevelEvent& e, const sim::input::CallNextHook& next) {
                   seen.push_back("newer " + std::to_string(e.message));
                   events.push_back(e);
                   return swallow ? LRESULT(1) : next();
               });
    Hook keys(WH_KEYBOARD_LL,
              [&](const sim::input::LowLevelEvent&, const sim::input::CallNextHook&) {
                  seen.push_back("keyboard");
                  return LRESULT(0);
              });
    send({mouseInput(5, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, 0, 0x4F52)});
    EXPECT_EQ(seen, (std::vector<std::string>{"newer 512", "older 512", "newer 513", "older 513"}));
    ASSERT_EQ(events.size(), 2u);
    // 10 + 5 = 15: the move is below the first threshold, so the point is unscaled.
    EXPECT_EQ(events[0].pt.x, 15);  // where the move leads
    EXPECT_EQ(events[0].flags, DWORD(LLMHF_INJECTED));
    EXPECT_EQ(events[0].extraInfo, 0x4F52u);
    EXPECT_NE(events[0].time, 0u);  // stamped by the system
    EXPECT_TRUE(down(VK_LBUTTON));
    // A swallowed event reaches neither the older hook nor the machine.
    seen.clear();
    swallow = true;
    send({mouseInput(5, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP)});
    // Both events of the record are swallowed, WM_MOUSEMOVE and WM_LBUTTONUP (514). The cursor
    // stays at 15 and the button stays down.
    EXPECT_EQ(seen, (std::vector<std::string>{"newer 512", "newer 514"}));
    EXPECT_EQ(cursor().x, 15);
    EXPECT_TRUE(down(VK_LBUTTON));
    swallow = false;
    events.clear();
    send({mouseInput(0, 0, MOUSEEVENTF_WHEEL, DWORD(-120)),
          mouseInput(0, 0, MOUSEEVENTF_XDOWN, XBUTTON2)});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, UINT(WM_MOUSEWHEEL));
    // The wheel delta sits in the high word and reads back as signed.
    EXPECT_EQ(SHORT(HIWORD(events[0].mouseData)), -120);
    EXPECT_EQ(events[1].message, UINT(WM_XBUTTONDOWN));
    EXPECT_EQ(HIWORD(events[1].mouseData), XBUTTON2);
}

// While Alt is held, the key messages become WM_SYSKEYDOWN and WM_SYSKEYUP and carry
// LLKHF_ALTDOWN. Alt's own release carries no ALTDOWN flag, and VK_MENU is reported as VK_LMENU.
// F10 alone is still a system key.
TEST(LowLevelHooks, SeeKeysWithTheirSystemMessagesAndFlags) {
    simctl::ScopedMachine m;
    std::vector<sim::input::LowLevelEvent> events;
    Hook hook(WH_KEYBOARD_LL,
              [&](const sim::input::LowLevelEvent& e, const sim::input::CallNextHook& next) {
                  events.push_back(e);
                  return next();
              });
    send({keyInput(VK_MENU, 0, 0), keyInput('F', 0x21, 0, 9), keyInput('F', 0x21, KEYEVENTF_KEYUP),
          keyInput(VK_MENU, 0, KEYEVENTF_KEYUP), keyInput(VK_F10, 0, 0),
          keyInput(0, 0xE04B, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY)});
    ASSERT_EQ(events.size(), 6u);
    struct Expected {
        UINT message;
        DWORD vk;
        DWORD flags;
    } expected[] = {
        {WM_SYSKEYDOWN, VK_LMENU, LLKHF_INJECTED | LLKHF_ALTDOWN},
        {WM_SYSKEYDOWN, 'F', LLKHF_INJECTED | LLKHF_ALTDOWN},
        {WM_SYSKEYUP, 'F', LLKHF_INJECTED | LLKHF_ALTDOWN | LLKHF_UP},
        {WM_SYSKEYUP, VK_LMENU, LLKHF_INJECTED | LLKHF_UP},
        {WM_SYSKEYDOWN, VK_F10, LLKHF_INJECTED},
        {WM_KEYDOWN, 0x25, LLKHF_INJECTED | LLKHF_EXTENDED},
    };
    for (size_t i = 0; i < events.size(); i++) {
        EXPECT_EQ(events[i].message, expected[i].message) << i;
        EXPECT_EQ(events[i].vkCode, expected[i].vk) << i;
        EXPECT_EQ(events[i].flags, expected[i].flags) << i;
    }
    EXPECT_EQ(events[1].extraInfo, 9u);
    EXPECT_EQ(events[1].scanCode, 0x21u);
}

// The width of 3840 is the two 1920-wide monitors side by side. An unknown index gives 0.
TEST(SystemMetrics, DescribeTheVirtualScreenFromTheMonitors) {
    simctl::ScopedMachine m(wideMachine());
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1920);
    EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3840);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(GetSystemMetrics(12345), 0);
    // Only the next call fails.
    simctl::injectFault("GetSystemMetrics", 1, 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 0);
    // A monitor taken away and one added, from any process: read afresh.
    simctl::updateLive("monitors", [](Json& list) {
        list[0] = {{"removed", true}};
        list[2] = {{"rect", {1920, -200, 2020, -199}}};
    });
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
    EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), -200);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2020);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
}

// With no monitors, every metric reads 0.
TEST(SystemMetrics, AreZeroWithoutMonitors) {
    Json d = simctl::defaultDescription();
    d["monitors"] = Json::array();
    simctl::ScopedMachine m(d);
    for (int index :
         {SM_XVIRTUALSCREEN, SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN, SM_CXSCREEN, SM_CMONITORS}) {
        EXPECT_EQ(GetSystemMetrics(index), 0) << index;
    }
    // There is nowhere for the cursor to go.
    POINT before = cursor();
    // SetCursorPos still reports success, yet the cursor does not move.
    EXPECT_TRUE(SetCursorPos(500, 500));
    EXPECT_EQ(cursor().x, before.x);
}

TEST(Cursor, StartsWhereTheDescriptionSaysOrAtThePrimaryMonitorsCentre) {
    {
        simctl::ScopedMachine m(wideMachine());
        // (960, 540) is the centre of the 1920-by-1080 primary monitor.
        EXPECT_EQ(cursor().x, 960);
        EXPECT_EQ(cursor().y, 540);
    }
    Json d = wideMachine();
    // The description's position is taken as given; (-5, 7) lies on the left monitor.
    d["input"] = {{"cursor", {-5, 7}}};
    simctl::ScopedMachine m(d);
    EXPECT_EQ(cursor().x, -5);
    EXPECT_EQ(cursor().y, 7);
}

TEST(Cursor, SetCursorPosStaysOnTheScreenAndIsJournaled) {
    simctl::ScopedMachine m(wideMachine());
    // Both calls succeed and stop the cursor at the edge: -3000 becomes -1920, and 2000 becomes
    // 1079.
    EXPECT_TRUE(SetCursorPos(-3000, 500));
    EXPECT_EQ(cursor().x, -1920);
    EXPECT_TRUE(SetCursorPos(100, 2000));
    EXPECT_EQ(cursor().y, 1079);
    simctl::injectFault("SetCursorPos", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetCursorPos(1, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    simctl::injectFault("GetCursorPos", 1, ERROR_ACCESS_DENIED);
    POINT p{};
    EXPECT_FALSE(GetCursorPos(&p));
    // The null point overwrites the ERROR_ACCESS_DENIED left by the call before.
    EXPECT_FALSE(GetCursorPos(nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    auto moves = simctl::journal("cursor");
    // Only the two successful moves are journaled; the call that failed by fault left no record.
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0]["x"], -3000);
    EXPECT_EQ(moves[0]["y"], 500);
    EXPECT_EQ(moves[0]["position"], Json::parse("[-1920, 500]"));
    EXPECT_EQ(moves[0]["tid"], GetCurrentThreadId());
}

TEST(Cursor, IsSharedByTheProcessesOfTheMachine) {
    simctl::ScopedMachine m;
    EXPECT_TRUE(SetCursorPos(300, 400));
    // The probe moves the cursor by (5, 6) and prints where it is.
    auto r = RunCommand(std::string(INPUT_PROBE) + " 5 6");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "305 406\r\n");
    EXPECT_EQ(cursor().x, 305);
    EXPECT_EQ(cursor().y, 406);
}

// A thread starts at ES_CONTINUOUS. Calls without ES_CONTINUOUS return the state but leave it, so
// the first call returns ES_CONTINUOUS, and the second sets ES_CONTINUOUS | ES_SYSTEM_REQUIRED.
// The two refused calls return 0, change nothing and leave no journal record.
TEST(ExecutionState, ReturnsTheThreadsPreviousContinuousState) {
    simctl::ScopedMachine m;
    std::thread([] {
        EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), ES_CONTINUOUS);
        EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
        EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        EXPECT_EQ(SetThreadExecutionState(ES_USER_PRESENT | ES_DISPLAY_REQUIRED), 0u);
        EXPECT_EQ(SetThreadExecutionState(ES_AWAYMODE_REQUIRED), 0u);
        EXPECT_EQ(
            SetThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED),
            ES_CONTINUOUS);
    }).join();
    // Each thread has its own.
    EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), ES_CONTINUOUS);
    simctl::injectFault("SetThreadExecutionState", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), 0u);
    auto calls = simctl::journal("execution-state");
    // Six records: the five accepted calls on the second thread and the one on this thread. The
    // call that failed by fault is not among them.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0]["flags"], ES_DISPLAY_REQUIRED);
    EXPECT_EQ(calls[2]["previous"], ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(GetMessageExtraInfo(), 0);
}

}  // namespace
