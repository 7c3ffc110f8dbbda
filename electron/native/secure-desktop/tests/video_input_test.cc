// Input while the agent sends video, over the real pipe: pointer records land on the captured
// monitor of a layout whose origin is not the primary's (a monitor above and left of it), on the
// user's desktop and on the sign-in screen, and what the input holds down is let go when the
// input desktop switches, before the client hears of the switch.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../hostinput/injected_event_tag.h"
#include "agent_client.h"

namespace {

using namespace securetest;

// The captured monitor lies above and left of the primary: the virtual screen is (-640, -360)
// to (1280, 720) and neither axis starts at the primary's origin.
Json layoutMachine() {
    Json d = ShellMachine::description();
    d["monitors"] = Json::parse(R"([
        {"rect": [0, 0, 1280, 720], "primary": true, "picture": {"kind": "solid", "color": "#10A020"}},
        {"rect": [-640, -360, 0, 0], "picture": {"kind": "solid", "color": "#D02010"}}])");
    return d;
}

class AgentVideoInput : public ShellMachine {
  protected:
    void SetUp() override { start(layoutMachine()); }
    // Greeted, holding the lease, capturing the upper-left monitor, one video message seen, and
    // both capture threads ready.
    void capture(Client& c) {
        greet(c);
        c.lease(1);
        c.send(frame(2, captureRequest(2000000, 1, 320, 180, 30, 0, -320, -180)));
        awaitCaptureReady(c);
    }
    // Journaled SendInput calls so far.
    size_t inputCalls() { return simctl::journal("input").size(); }
    // Waits until the agent has made `n` SendInput calls, reading (and renewing) meanwhile.
    bool waitCalls(Client& c, size_t n) {
        return readRenewing(c, [&](const std::optional<Frame>&) { return inputCalls() >= n; });
    }
    // Where one batch of one pointer record puts the cursor.
    POINT after(Client& c, uint8_t type, const std::vector<uint8_t>& batch) {
        size_t before = inputCalls();
        c.send(frame(type, batch));
        EXPECT_TRUE(waitCalls(c, before + 1));
        POINT p{};
        GetCursorPos(&p);
        return p;
    }
};

TEST_F(AgentVideoInput, PointerRecordsLandOnTheCapturedMonitorOfANegativeOriginLayout) {
    Agent agent;
    Client c;
    ASSERT_NO_FATAL_FAILURE(capture(c));
    struct Case {
        uint32_t kind;
        double x, y;
        LONG px, py;
    };
    const Case onDefault[] = {
        // Normalised on the captured monitor: its first and last pixels, a point inside.
        {kInputPointer, 0, 0, -640, -360},
        {kInputPointer, 1, 1, -1, -1},
        {kInputPointer, 1, 0, -1, -360},
        {kInputPointer, 0.25, 0.25, -480, -270},
        // Virtual-screen pixels, on either monitor.
        {kInputPixelPointer, -100, -50, -100, -50},
        {kInputPixelPointer, 1279, 719, 1279, 719},
        {kInputPixelPointer, 0, 0, 0, 0},
        // Beyond the virtual screen's corner: clamped to (1279, -360), on no monitor, so the
        // cursor goes to the nearest one.
        {kInputPixelPointer, 5000, -1000, 1279, 0},
    };
    for (const auto& k : onDefault) {
        SCOPED_TRACE(testing::Message() << "kind " << k.kind << " at " << k.x << ", " << k.y);
        POINT p = after(c, 8, pointerRecord(k.kind, k.x, k.y));
        EXPECT_EQ(p.x, k.px);
        EXPECT_EQ(p.y, k.py);
    }
    // On the sign-in screen the secure stream's pointer lands on the same monitor.
    simctl::setLive("/desktops/input", "Winlogon");
    EXPECT_EQ(c.eventSkippingVideoAndStats(),
              R"({"event":"desktop-state","name":"Winlogon","secure":true})");
    POINT p = after(c, 4, pointerRecord(kInputPointer, 0.75, 0.75));
    EXPECT_EQ(p.x, -161);
    EXPECT_EQ(p.y, -91);
    auto calls = simctl::journal("input");
    EXPECT_EQ(calls.back()["desktop"], "Winlogon");
    EXPECT_EQ(calls.back()["inserted"], 1);
}

TEST_F(AgentVideoInput, HeldInputIsLetGoAtADesktopSwitchBeforeTheClientHearsOfIt) {
    Agent agent;
    Client c;
    ASSERT_NO_FATAL_FAILURE(capture(c));
    size_t before = inputCalls();
    c.send(frame(8, joined({keyRecord(0x41, 0), keyRecord(0x10, 0), buttonRecord(0, true)})));
    ASSERT_TRUE(waitCalls(c, before + 3));
    EXPECT_TRUE(GetAsyncKeyState(0x41) & 0x8000);
    EXPECT_TRUE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);

    simctl::setLive("/desktops/input", "Winlogon");
    EXPECT_EQ(c.eventSkippingVideoAndStats(),
              R"({"event":"desktop-state","name":"Winlogon","secure":true})");
    // By the time the client hears of the switch, the release has been made, on the desktop
    // that now takes input: one call, the keys in ascending order, then the button.
    auto calls = simctl::journal("input");
    ASSERT_EQ(calls.size(), before + 4) << Json(calls).dump();
    const Json& release = calls.back();
    EXPECT_EQ(release["desktop"], "Winlogon");
    EXPECT_EQ(release["inserted"], 3);
    ASSERT_EQ(release["records"].size(), 3u);
    EXPECT_EQ(release["records"][0]["vk"], 0x10);
    EXPECT_EQ(release["records"][0]["flags"], KEYEVENTF_KEYUP);
    EXPECT_EQ(release["records"][1]["vk"], 0x41);
    EXPECT_EQ(release["records"][2]["flags"], MOUSEEVENTF_LEFTUP);
    EXPECT_FALSE(GetAsyncKeyState(0x41) & 0x8000);
    EXPECT_FALSE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);

    // Nothing is held any more: the switch back releases nothing, and video goes on.
    simctl::setLive("/desktops/input", "Default");
    EXPECT_EQ(c.eventSkippingVideoAndStats(), kDefaultState);
    EXPECT_EQ(simctl::journal("input").size(), before + 4);
    EXPECT_TRUE(readRenewing(c, [](const std::optional<Frame>& f) { return f && f->type == 1; }))
        << "video after the switch back";
}

}  // namespace
