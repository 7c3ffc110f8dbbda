// User32's monitors: MonitorFromPoint, GetMonitorInfoW, EnumDisplayMonitors, DPI awareness.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform_sim/control.h"

namespace {

using Json = simctl::Json;

// A primary monitor at the origin and one to its left, higher up.
Json twoMonitors() {
    Json d = simctl::defaultDescription();
    // Each rect is left, top, right, bottom, with right and bottom lying outside the monitor.
    // DISPLAY2 therefore spans x -1280 to -1 and y -300 to 723, so it meets DISPLAY1 only along x
    // = 0. It declares no work area, and the info test below expects its work area to equal its
    // rect.
    d["monitors"] = Json::parse(R"([
        { "name": "\\\\.\\DISPLAY1", "rect": [0, 0, 1920, 1080], "work": [0, 0, 1920, 1040], "primary": true },
        { "name": "\\\\.\\DISPLAY2", "rect": [-1280, -300, 0, 724] }])");
    return d;
}

TEST(Monitors, MonitorFromPointFindsContainingNearestOrPrimary) {
    simctl::ScopedMachine machine(twoMonitors());
    // The two points sit on either side of x = 0, so a and b are the handles the machine itself
    // hands out for DISPLAY1 and DISPLAY2.
    HMONITOR a = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    HMONITOR b = MonitorFromPoint(POINT{-1, 0}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    struct Case {
        POINT p;
        DWORD flags;
        HMONITOR want;
    };
    // Right and bottom edges are exclusive: (1919, 1079) is DISPLAY1's last pixel and (-1, 724) is
    // one row below DISPLAY2. Nearest measures the distance to each rectangle. From (-5, 800) that
    // is 5 to DISPLAY1 along x and 800 - 723 = 77 to DISPLAY2 along y; from (-100, 760) it is 100
    // against 37. DEFAULTTOPRIMARY ignores distance, so (-5000, -5000) gets DISPLAY1 although
    // DISPLAY2 is nearer.
    const Case cases[] = {
        {{1919, 1079}, MONITOR_DEFAULTTONULL, a},
        {{-1280, -300}, MONITOR_DEFAULTTONULL, b},
        {{-1, 723}, MONITOR_DEFAULTTONULL, b},
        {{-1, 724}, MONITOR_DEFAULTTONULL, nullptr},
        {{1920, 0}, MONITOR_DEFAULTTONULL, nullptr},
        {{1920, 0}, MONITOR_DEFAULTTOPRIMARY, a},
        {{-5000, -5000}, MONITOR_DEFAULTTOPRIMARY, a},
        {{-5000, -5000}, MONITOR_DEFAULTTONEAREST, b},
        {{1920, 0}, MONITOR_DEFAULTTONEAREST, a},
        {{-5, 800}, MONITOR_DEFAULTTONEAREST, a},    // 5 < 77
        {{-100, 760}, MONITOR_DEFAULTTONEAREST, b},  // 37 < 100
        {{-1281, -301}, MONITOR_DEFAULTTONEAREST, b},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MonitorFromPoint(c.p, c.flags), c.want)
            << c.p.x << "," << c.p.y << " flags " << c.flags;
    }
}

TEST(Monitors, GetMonitorInfoGivesRectanglesFlagsAndDeviceNames) {
    simctl::ScopedMachine machine(twoMonitors());
    struct Case {
        POINT p;
        RECT rect, work;
        DWORD flags;
        const wchar_t* device;
    };
    // DISPLAY2 declares no work area, so its work area is its whole rect, and being secondary its
    // flags are 0.
    const Case cases[] = {
        {{10, 10},
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1040},
         MONITORINFOF_PRIMARY,
         L"\\\\.\\DISPLAY1"},
        {{-10, 10}, {-1280, -300, 0, 724}, {-1280, -300, 0, 724}, 0, L"\\\\.\\DISPLAY2"},
    };
    for (const auto& c : cases) {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(c.p, MONITOR_DEFAULTTONULL), &info));
        EXPECT_EQ(info.rcMonitor.left, c.rect.left);
        EXPECT_EQ(info.rcMonitor.top, c.rect.top);
        EXPECT_EQ(info.rcMonitor.right, c.rect.right);
        EXPECT_EQ(info.rcMonitor.bottom, c.rect.bottom);
        EXPECT_EQ(info.rcWork.bottom, c.work.bottom);
        EXPECT_EQ(info.dwFlags, c.flags);
        EXPECT_STREQ(info.szDevice, c.device);
    }
    HMONITOR b = MonitorFromPoint(POINT{-10, 10}, MONITOR_DEFAULTTONULL);
    // 104 is the extended form's size on Windows; other sizes are refused.
    MONITORINFOEXW info{};
    info.cbSize = 104;
    EXPECT_TRUE(GetMonitorInfoW(b, &info));
    EXPECT_STREQ(info.szDevice, L"\\\\.\\DISPLAY2");
    // 12 is neither the extended size nor MONITORINFO's own, which the call after this one shows
    // is accepted.
    info.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoW(b, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    MONITORINFO small{};
    small.cbSize = sizeof small;
    EXPECT_TRUE(GetMonitorInfoW(b, &small));
    // 0x1234 lies below 0x10001, the handle value of monitor index 0, so it is no monitor's
    // handle.
    EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(uintptr_t(0x1234)), &small));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_MONITOR_HANDLE));
    // A monitor that is unplugged takes its handle with it.
    simctl::updateLive("monitors",
                       [](Json& list) { list = Json::parse(R"([{}, {"removed": true}])"); });
    // The second entry of the live list marks DISPLAY2 removed, so the handle b held no longer
    // resolves and the point left of x = 0 falls on no monitor.
    EXPECT_FALSE(GetMonitorInfoW(b, &small));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_MONITOR_HANDLE));
    EXPECT_EQ(MonitorFromPoint(POINT{-10, 10}, MONITOR_DEFAULTTONULL), nullptr);
}

// Live state is written by other processes and by hand: an entry that is no monitor must not
// reach a Windows call as an exception.
TEST(Monitors, ALiveEntryThatIsNoMonitorLeavesTheDescribedOne) {
    simctl::ScopedMachine machine(twoMonitors());
    // The rect is a string where four numbers belong; DISPLAY2 must keep its described rect and
    // still count as one of two monitors.
    simctl::setLive("/monitors/1", Json{{"rect", "wide"}});
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{-10, 10}, MONITOR_DEFAULTTONULL), &info));
    EXPECT_EQ(info.rcMonitor.left, -1280);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
}

TEST(Monitors, EnumDisplayMonitorsVisitsEachMonitorClipped) {
    simctl::ScopedMachine machine(twoMonitors());
    struct Seen {
        std::vector<RECT> rects;
        size_t stopAfter = 100;
    };
    // Returning FALSE stops the enumeration, so the callback asks for no more once stopAfter rects
    // are recorded.
    auto callback = [](HMONITOR, HDC, LPRECT r, LPARAM data) -> BOOL {
        auto* seen = reinterpret_cast<Seen*>(data);
        seen->rects.push_back(*r);
        return seen->rects.size() < seen->stopAfter;
    };
    Seen all;
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, callback, LPARAM(&all)));
    ASSERT_EQ(all.rects.size(), 2u);
    EXPECT_EQ(all.rects[1].left, -1280);
    Seen clipped;
    RECT clip{-100, -100, 100, 100};
    // Each rect passed to the callback is the monitor's intersection with the clip: DISPLAY1 gives
    // {0, 0, 100, 100} and DISPLAY2 gives {-100, -100, 0, 100}.
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, &clip, callback, LPARAM(&clipped)));
    ASSERT_EQ(clipped.rects.size(), 2u);
    EXPECT_EQ(clipped.rects[0].left, 0);
    EXPECT_EQ(clipped.rects[0].right, 100);
    EXPECT_EQ(clipped.rects[1].left, -100);
    EXPECT_EQ(clipped.rects[1].top, -100);
    Seen first;
    first.stopAfter = 1;
    // Stopping early is not a failure: EnumDisplayMonitors still returns TRUE after the callback
    // returned FALSE on its first call.
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, callback, LPARAM(&first)));
    EXPECT_EQ(first.rects.size(), 1u);
}

TEST(Monitors, DpiAwarenessIsSetOncePerProcess) {
    simctl::ScopedMachine machine;
    // -9 is outside the -1 to -5 range of the awareness constants, so it is refused and does not
    // use up the process's one setting; the valid call after it still succeeds.
    EXPECT_FALSE(
        SetProcessDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(intptr_t(-9))));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    // The second call fails with ERROR_ACCESS_DENIED even though it asks for the awareness already
    // set.
    EXPECT_FALSE(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

}  // namespace
