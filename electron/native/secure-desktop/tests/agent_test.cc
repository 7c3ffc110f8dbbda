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
#include <string>
#include <thread>
#include <vector>

#include "../../hostinput/injected_event_tag.h"
#include "frames.h"
#include "pipe_protocol.h"
#include "secure_machine.h"

extern char** environ;

namespace {

using namespace securetest;
using Clock = std::chrono::steady_clock;

constexpr const char* kAgentImage =
    "C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe";

// The agent as the service starts it: LocalSystem in the console session, on Winlogon.
struct Agent {
    pid_t pid = -1;
    explicit Agent(const char* image = kAgentImage, const char* sid = "S-1-5-18") {
        Json identity = {{"imagePath", image},    {"commandLine", std::string("\"") + image + "\""},
                         {"userSid", sid},        {"sessionId", 1},
                         {"integrity", "system"}, {"extra", {{"desktop", "winsta0\\winlogon"}}}};
        std::string setup = identity.dump();
        // The identity is written for the shell's pid, which the agent keeps through exec.
        const char* argv[] = {
            "sh",    "-c",          "\"$0\" identity $$ \"$1\" >/dev/null && exec \"$2\"",
            SIMHOST, setup.c_str(), SECURE_AGENT,
            nullptr};
        posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    }
    // The exit code, or -1 when it has not ended within the time.
    int waitExit(int ms = 5000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    ~Agent() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Frame {
    uint8_t type = 0;
    std::string payload;
};

// The client end: this process, as the application's main process of the console user.
struct Client {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::string buffered;
    bool connect(int ms = 5000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pipe = CreateFileW(pipeName(false), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                               nullptr);
            if (pipe != INVALID_HANDLE_VALUE) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void close() {
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
        buffered.clear();
    }
    ~Client() { close(); }
    bool send(const std::vector<uint8_t>& bytes) {
        DWORD n = 0;
        return WriteFile(pipe, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
    }
    bool lease(uint8_t value) { return send(frame(1, {value})); }
    // The next frame within the time; nullopt on time-out or a closed pipe.
    std::optional<Frame> next(int ms = 2000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            if (buffered.size() >= 5) {
                uint32_t n = uint32_t(uint8_t(buffered[0])) << 24 |
                             uint32_t(uint8_t(buffered[1])) << 16 |
                             uint32_t(uint8_t(buffered[2])) << 8 | uint8_t(buffered[3]);
                if (buffered.size() >= 5 + n) {
                    Frame f{uint8_t(buffered[4]), buffered.substr(5, n)};
                    buffered.erase(0, 5 + n);
                    return f;
                }
            }
            DWORD waiting = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return std::nullopt;
            if (waiting == 0) {
                if (Clock::now() >= end) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            std::string chunk(waiting, '\0');
            DWORD n = 0;
            if (!ReadFile(pipe, chunk.data(), waiting, &n, nullptr)) return std::nullopt;
            buffered.append(chunk, 0, n);
        }
    }
    // The next JSON event's text, skipping nothing.
    std::string event(int ms = 2000) {
        auto f = next(ms);
        if (!f) return "(none)";
        return f->type == 0x80 ? f->payload : "(type " + std::to_string(f->type) + ")";
    }
    // Whether the agent has closed its end.
    bool dropped(int ms = 2000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            DWORD waiting = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return true;
            if (waiting) {
                std::string chunk(waiting, '\0');
                DWORD n = 0;
                ReadFile(pipe, chunk.data(), waiting, &n, nullptr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

std::vector<uint8_t> bytesOf(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

std::vector<uint8_t> keyRecord(uint32_t vk, uint32_t scan, uint32_t flags) {
    InputRecord r{};
    r.kind = kInputKey;
    r.key.vk = vk;
    r.key.scan = scan;
    r.key.flags = flags;
    return bytesOf(&r, sizeof r);
}

std::vector<uint8_t> captureRequest(uint32_t bitrate, uint32_t generation) {
    CaptureRequest r{1920, 1080, 30, bitrate, 0, 0, 0, generation};
    return bytesOf(&r, sizeof r);
}

constexpr const char* kHello =
    R"({"event":"hello","version":1,"continuousDesktop":true,"defaultInput":true})";
constexpr const char* kDefaultState =
    R"({"event":"desktop-state","name":"Default","secure":false})";
constexpr const char* kStopped = R"({"event":"capture-stopped","reason":"lease"})";

class AgentProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        Json d = secureDescription();
        d["clock"] = {{"mode", "real"}, {"uptimeMs", 3600000}};
        d["services"] = Json::parse(R"([{"name": "OrvendeliaService"}])");
        machine_ = std::make_unique<simctl::ScopedMachine>(d);
        install(*machine_);
        runAs("C:\\Program Files\\Orvendelia\\Orvendelia.exe", kUser, 1, "medium");
    }
    // A client that the agent has greeted and told the input desktop.
    void greet(Client& c) {
        ASSERT_TRUE(c.connect());
        EXPECT_EQ(c.event(), kHello);
        EXPECT_EQ(c.event(), kDefaultState);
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
    std::unique_ptr<simctl::ScopedMachine> machine_;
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

TEST_F(AgentProgram, ALapsedLeaseStopsCaptureAndIsReportedOnce) {
    Agent agent;
    Client c;
    greet(c);
    c.lease(1);
    c.send(frame(2, captureRequest(8000000, 1)));
    // Both desktops open for LocalSystem: no capture-error.
    EXPECT_FALSE(c.next(500));
    auto start = Clock::now();
    EXPECT_EQ(c.event(5000), kStopped);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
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
    auto scan = keyRecord(0, 0x1E, 2);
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
