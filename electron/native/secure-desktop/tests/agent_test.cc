// The real agent program over the real pipe, with this test process as the installed
// application's main process: the greeting, the input desktop's switches, the lease and its
// lapse, capture control, input batches on the input desktop, the secure attention request, the
// limits that drop a client, and the exit codes.
#include <windows.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../hostinput/injected_event_tag.h"
#include "agent_client.h"

namespace {

using namespace securetest;

class AgentProgram : public ShellMachine {
  protected:
    void SetUp() override {
        Json d = description();
        d["services"] = Json::parse(R"([{"name": "OrvendeliaService"}])");
        start(d);
    }
    std::vector<Json> keyboardCalls() {
        std::vector<Json> out;
        for (auto& call : simctl::journal("input")) {
            if (call.contains("records") && !call["records"].empty() &&
                call["records"][0]["type"] == "keyboard")
                out.push_back(call);
        }
        return out;
    }
};

TEST_F(AgentProgram, GreetsTheClientAndFollowsTheInputDesktop) {
    Agent agent;
    Client c;
    greet(c);
    simctl::setLive("/desktops/input", "Winlogon");
    EXPECT_EQ(c.event(), R"({"event":"desktop-state","name":"Winlogon","secure":true})");
    simctl::setLive("/desktops/input", "Default");
    EXPECT_EQ(c.event(), kDefaultState);
    // Without a lease nothing is answered.
    c.send(frame(2, captureRequest(8000000, 1)));
    c.send(frame(6, {}));
    EXPECT_FALSE(c.next(300));
}

TEST_F(AgentProgram, LockingTheSessionMovesInputToTheSecureDesktop) {
    Agent agent;
    Client c;
    greet(c);
    c.lease(1);
    simctl::setSessionLocked(true);
    EXPECT_EQ(c.event(), R"({"event":"desktop-state","name":"Winlogon","secure":true})");
    // Input for the user's desktop stays out of the lock screen.
    size_t before = simctl::journal("input").size();
    c.send(frame(8, keyRecord(0x41, 0, 0)));
    EXPECT_FALSE(c.next(300));
    EXPECT_EQ(simctl::journal("input").size(), before);
    simctl::setSessionLocked(false);
    EXPECT_EQ(c.event(), kDefaultState);
}

TEST_F(AgentProgram, ALapsedLeaseStopsCaptureAndIsReportedOnce) {
    Agent agent;
    Client c;
    greet(c);
    c.lease(1);
    auto start = Clock::now();
    c.send(frame(2, captureRequest(8000000, 1)));
    // Both desktops open for LocalSystem: each thread's encoder gets ready, no capture-error.
    std::set<std::string> ready = {c.eventSkippingVideoAndStats(), c.eventSkippingVideoAndStats()};
    EXPECT_EQ(ready, (std::set<std::string>{R"({"event":"encoder-ready","desktop":"Default"})",
                                            R"({"event":"encoder-ready","desktop":"Winlogon"})"}));
    EXPECT_EQ(c.eventSkippingVideoAndStats(), kStopped);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_FALSE(c.next(500));
    // A later renewal sends no second report.
    c.lease(1);
    EXPECT_FALSE(c.next(300));
}

TEST_F(AgentProgram, AReleaseAndARenewalInOneReadStillReportTheStop) {
    Agent agent;
    Client c;
    greet(c);
    c.lease(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<uint8_t> both = frame(1, {0});
    auto renew = frame(1, {1});
    both.insert(both.end(), renew.begin(), renew.end());
    c.send(both);
    EXPECT_EQ(c.event(), kStopped);
    EXPECT_FALSE(c.next(300));
}

TEST_F(AgentProgram, DefaultInputLandsOnTheInputDesktopAndHeldKeysAreReleasedOnLapse) {
    Agent agent;
    Client c;
    greet(c);
    c.lease(1);
    // A key pressed by virtual key and one by scan code, then the lease is given up.
    auto batch = keyRecord(0x41, 0, 0);
    auto scan = keyRecord(0, 2, 0x1E);
    batch.insert(batch.end(), scan.begin(), scan.end());
    c.send(frame(8, batch));
    // Secure input is not for the Default desktop.
    c.send(frame(4, keyRecord(0x42, 0, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.lease(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto calls = keyboardCalls();
    ASSERT_EQ(calls.size(), 3u) << Json(calls).dump();
    EXPECT_EQ(calls[0]["desktop"], "Default");
    EXPECT_EQ(calls[0]["records"][0]["vk"], 0x41);
    EXPECT_EQ(calls[0]["records"][0]["extraInfo"], InjectedEventTag);
    EXPECT_EQ(calls[1]["records"][0]["scan"], 0x1E);
    EXPECT_EQ(calls[1]["records"][0]["flags"], KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY);
    // The release: one call, the virtual key and the scan-code key both let go, tagged.
    const auto& release = calls[2]["records"];
    ASSERT_EQ(release.size(), 2u);
    EXPECT_EQ(release[0]["vk"], 0x41);
    EXPECT_EQ(release[0]["flags"], KEYEVENTF_KEYUP);
    EXPECT_EQ(release[1]["scan"], 0x1E);
    EXPECT_EQ(release[1]["flags"], KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY);
    EXPECT_EQ(release[0]["extraInfo"], InjectedEventTag);
}

TEST_F(AgentProgram, TheSecureAttentionRequestReachesTheService) {
    simctl::setLive("/services/OrvendeliaService", {{"running", true}});
    Agent agent;
    Client c;
    greet(c);
    c.send(frame(5, {}));  // no lease: dropped
    c.lease(1);
    c.send(frame(5, {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto controls = simctl::journal("serviceControls");
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0]["service"], "OrvendeliaService");
    EXPECT_EQ(controls[0]["control"], 128);
    EXPECT_FALSE(c.next(100));
}

TEST_F(AgentProgram, ClientsBreakingTheLimitsAreDroppedAndTheNextIsServed) {
    Agent agent;
    {
        Client c;
        greet(c);
        // A frame announcing more than 32768 bytes ends the connection.
        c.send({0, 0, 0x80, 0x01, 2});
        EXPECT_TRUE(c.dropped());
    }
    {
        Client c;
        greet(c);
        c.close();  // vanishes
    }
    {
        // Refused by verification (a Chromium child process of the application): disconnected.
        simctl::setProcessIdentity(uint32_t(getpid()),
                                   {{"imagePath", "C:\\Program Files\\Orvendelia\\Orvendelia.exe"},
                                    {"commandLine", "Orvendelia.exe --type=renderer"},
                                    {"userSid", kUser},
                                    {"sessionId", 1},
                                    {"integrity", "medium"}});
        Client c;
        ASSERT_TRUE(c.connect());
        EXPECT_TRUE(c.dropped());
        EXPECT_FALSE(c.next(100));
        runAs("C:\\Program Files\\Orvendelia\\Orvendelia.exe", kUser, 1, "medium");
    }
    Client c;
    greet(c);
    // A second client while one is served: the pipe is busy.
    HANDLE second = CreateFileW(pipeName(false), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_BUSY));
    // A change of the console session drops the client.
    simctl::setLive("/sessions/console", 2);
    EXPECT_TRUE(c.dropped());
}

TEST_F(AgentProgram, ExitCodes) {
    {
        // Not in its protected folder.
        Agent agent("C:\\Temp\\OrvendeliaSecureAgent.exe");
        EXPECT_EQ(agent.waitExit(), 5);
    }
    {
        // Not LocalSystem: the session's user token cannot be had.
        Agent agent(kAgentImage, kUser);
        // The host keeps the low eight bits of a Windows exit code.
        EXPECT_EQ(agent.waitExit(), 1008 & 0xFF);
    }
    // Another process holds the pipe name: a failure, not a clean exit.
    HANDLE squatter =
        CreateNamedPipeW(pipeName(false), kPipeOpenMode, kPipeMode, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    Agent agent;
    EXPECT_EQ(agent.waitExit(), ERROR_ACCESS_DENIED);
    CloseHandle(squatter);
}

}  // namespace
