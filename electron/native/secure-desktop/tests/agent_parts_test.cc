// The agent's parts in this process: pointer records mapped onto the virtual screen (a monitor
// left of the primary, two monitors), and which capture requests only move to a new generation.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "agent.h"
#include "pipe_protocol.h"
#include "secure_machine.h"

namespace {

using namespace securetest;

// Two monitors, the primary on the right: the virtual screen is (-1920, 0) to (2560, 1440).
Json twoMonitors() {
    Json d = secureDescription();
    d["monitors"] = Json::parse(R"([{"rect": [0, 0, 2560, 1440], "primary": true},
                                    {"rect": [-1920, 0, 0, 1080]}])");
    return d;
}

TEST(AgentPointer, RecordsMapOntoTheVirtualScreen) {
    simctl::ScopedMachine machine(twoMonitors());
    struct Case {
        uint32_t kind;
        RECT captured;
        double x, y;
        bool injected;
        LONG dx, dy;
    };
    const RECT left{-1920, 0, 0, 1080}, primary{0, 0, 2560, 1440}, none{0, 0, 0, 0};
    const Case cases[] = {
        // Normalised on the captured monitor: its corners, its centre.
        {kInputPointer, left, 0, 0, true, 0, 0},
        {kInputPointer, left, 1, 1, true, 28078, 49139},
        {kInputPointer, primary, 0.5, 0.5, true, 46813, 32767},
        // No captured monitor (nothing started, or a zero rectangle): skipped.
        {kInputPointer, none, 0.5, 0.5, false, 0, 0},
        // Virtual-screen pixels: the corners, the primary's origin, outside (clamped).
        {kInputPixelPointer, none, -1920, 0, true, 0, 0},
        {kInputPixelPointer, none, 2559, 1439, true, 65535, 65535},
        {kInputPixelPointer, none, 0, 0, true, 28093, 0},
        {kInputPixelPointer, none, 5000, -10, true, 65535, 0},
        {kInputPixelPointer, none, -0.5, 719.5, true, 28085, 32768},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> guard(monitorRectMutex);
            monitorRect = c.captured;
        }
        INPUT in{};
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " at " << c.x << ", " << c.y);
        ASSERT_EQ(pointerInput(c.kind, c.x, c.y, in), c.injected);
        if (!c.injected) continue;
        EXPECT_EQ(in.type, DWORD(INPUT_MOUSE));
        EXPECT_EQ(in.mi.dwFlags,
                  DWORD(MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE));
        EXPECT_EQ(in.mi.dx, c.dx);
        EXPECT_EQ(in.mi.dy, c.dy);
    }
}

CaptureOptions baseOptions() {
    CaptureOptions o;
    o.width = 320;
    o.height = 180;
    o.fps = 30;
    o.bitrate = 2000000;
    o.monitorPoint = {10, 10};
    return o;
}

size_t devicesMade() {
    size_t n = 0;
    for (const auto& r : simctl::journal("d3d11"))
        if (r["event"] == "device") n++;
    return n;
}

// A second StartCapture only moves to its generation when nothing about the capture changed.
TEST(AgentCaptureControl, OnlyARepeatOfTheRunningSettingsTakesTheFastPath) {
    struct Case {
        const char* what;
        std::function<void(CaptureOptions&)> change;
        std::function<void()> before;
        size_t devices;  // each capture thread opens one: two for the fast path
    };
    const Case cases[] = {
        {"the same settings", [](CaptureOptions&) {}, [] {}, 2},
        {"another bit rate", [](CaptureOptions& o) { o.bitrate = 3000000; }, [] {}, 4},
        {"another size", [](CaptureOptions& o) { o.width = 640; }, [] {}, 4},
        {"another frame rate", [](CaptureOptions& o) { o.fps = 60; }, [] {}, 4},
        {"another codec", [](CaptureOptions& o) { o.codec = L"hevc"; }, [] {}, 4},
        {"another monitor point",
         [](CaptureOptions& o) {
             o.monitorPoint = {11, 10};
         },
         [] {}, 4},
        {"after a failure", [](CaptureOptions&) {},
         [] { captureFailed.store(true, std::memory_order_release); }, 4},
        {"the input desktop not captured", [](CaptureOptions&) {},
         [] { simctl::setLive("/desktops/input", "Screensaver"); }, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json d = secureDescription();
        d["desktops"] = Json::parse(R"json([{"name": "Default", "sddl": "D:(A;;GA;;;SY)"},
            {"name": "Winlogon", "sddl": "D:(A;;GA;;;SY)"},
            {"name": "Screensaver", "sddl": "D:(A;;GA;;;SY)"}])json");
        simctl::ScopedMachine machine(d);
        runAs("C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe");
        startSecureCapture(baseOptions(), 1);
        ASSERT_EQ(captureThreads.size(), 2u);
        forceKeyframe.store(false);
        c.before();
        CaptureOptions next = baseOptions();
        c.change(next);
        startSecureCapture(next, 2);
        EXPECT_EQ(captureGeneration.load(), 2u);
        EXPECT_TRUE(forceKeyframe.load());
        stopSecureCapture();
        EXPECT_EQ(devicesMade(), c.devices);
        captureFailed.store(false);
    }
}

}  // namespace
