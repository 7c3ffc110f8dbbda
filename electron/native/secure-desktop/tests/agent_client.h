// The secure-desktop agent as a real process and a client of its pipe, for the tests that play
// the shell against it.
#pragma once

#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "pipe_protocol.h"
#include "secure_machine.h"
#include "test_util.h"

extern char** environ;

namespace securetest {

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
    int waitExit(int ms = 20000) {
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

// The events of the agent that the tests look for.
inline constexpr const char* kHello =
    R"({"event":"hello","version":1,"continuousDesktop":true,"defaultInput":true})";
inline constexpr const char* kDefaultState =
    R"({"event":"desktop-state","name":"Default","secure":false})";
inline constexpr const char* kStopped = R"({"event":"capture-stopped","reason":"lease"})";
inline constexpr const char* kStatsPrefix = R"({"event":"capture-stats",)";

struct Frame {
    uint8_t type = 0;
    std::string payload;
};

// The client end: this process, as the application's main process of the console user.
struct Client {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::string buffered;
    // The agent makes its pipe once it has started; a sanitizer build on a busy machine can take
    // several seconds to get there, so the wait is long (a connect normally takes milliseconds).
    bool connect(int ms = 20000) {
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
    std::optional<Frame> next(int ms = 20000) {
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
    // The next JSON event's text, skipping video frames and the statistics that the capture
    // thread of the input desktop sends every five seconds whatever else happens (a test that
    // waits long enough meets them where it expects another event).
    std::string eventSkippingVideoAndStats(int ms = 20000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            auto f = next(int(std::max<int64_t>(left.count(), 0)));
            if (!f) return "(none)";
            if (f->type == 0x80 && f->payload.rfind(kStatsPrefix, 0) != 0) return f->payload;
        }
    }
    // The next JSON event's text, skipping nothing.
    std::string event(int ms = 20000) {
        auto f = next(ms);
        if (!f) return "(none)";
        return f->type == 0x80 ? f->payload : "(type " + std::to_string(f->type) + ")";
    }
    // Whether the agent has closed its end.
    bool dropped(int ms = 20000) {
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

// Reads until `done` holds for the frame read, or for none read in 10 ms, renewing the lease
// every second meanwhile: a loaded machine can take longer than the lease lasts to show what a
// test waits for. False after `ms`.
inline bool readRenewing(Client& c, const std::function<bool(const std::optional<Frame>&)>& done,
                         int ms = 20000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto renew = Clock::now();
    while (Clock::now() < end) {
        if (Clock::now() >= renew) {
            c.lease(1);
            renew = Clock::now() + std::chrono::milliseconds(1000);
        }
        if (done(c.next(10))) return true;
    }
    return false;
}

// After a capture request: reads (renewing the lease) until one video message has come and both
// capture threads are ready, handing every frame read to `seen`. The thread of a desktop that is
// not the input desktop may be ready well after the first video (its encoder starts beside the
// other's), and its `encoder-ready` may come at any time after the start: a test that switches
// desktops, or waits for a later event, waits for it first.
inline void awaitCaptureReady(Client& c, const std::function<void(const Frame&)>& seen = nullptr) {
    const std::set<std::string> bothReady = {R"({"event":"encoder-ready","desktop":"Default"})",
                                             R"({"event":"encoder-ready","desktop":"Winlogon"})"};
    std::set<std::string> ready;
    bool video = false;
    bool started = readRenewing(c, [&](const std::optional<Frame>& f) {
        if (!f) return false;
        if (seen) seen(*f);
        if (f->type == 0x80 && bothReady.count(f->payload)) ready.insert(f->payload);
        video = video || f->type == 1 || f->type == 0;
        return video && ready == bothReady;
    });
    ASSERT_TRUE(video) << "no video";
    ASSERT_EQ(ready, bothReady);
    ASSERT_TRUE(started);
}

inline std::vector<uint8_t> bytesOf(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

inline std::vector<uint8_t> captureRequest(uint32_t bitrate, uint32_t generation,
                                           uint32_t width = 1920, uint32_t height = 1080,
                                           uint32_t fps = 30, uint32_t codec = 0, int32_t x = 0,
                                           int32_t y = 0) {
    CaptureRequest r{width, height, fps, bitrate, codec, x, y, generation};
    return bytesOf(&r, sizeof r);
}

// Input records as the client sends them, and several of them as one batch.
inline std::vector<uint8_t> keyRecord(uint32_t vk, uint32_t flags, uint32_t scan = 0) {
    InputRecord r{};
    r.kind = kInputKey;
    r.key.vk = vk;
    r.key.scan = scan;
    r.key.flags = flags;
    return bytesOf(&r, sizeof r);
}
inline std::vector<uint8_t> pointerRecord(uint32_t kind, double x, double y) {
    InputRecord r{};
    r.kind = kind;
    r.pointer.x = x;
    r.pointer.y = y;
    return bytesOf(&r, sizeof r);
}
inline std::vector<uint8_t> buttonRecord(uint32_t which, bool down) {
    InputRecord r{};
    r.kind = kInputButton;
    r.button.button = which;
    r.button.down = down ? 1 : 0;
    return bytesOf(&r, sizeof r);
}
inline std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> records) {
    std::vector<uint8_t> out;
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A real-clock installed machine with this test process as the console user's application,
// the agent's client.
class ShellMachine : public ::testing::Test {
  public:
    static Json description() {
        Json d = secureDescription();
        d["clock"] = {{"mode", "real"}, {"uptimeMs", 3600000}};
        return d;
    }

  protected:
    void start(const Json& d) {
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
    std::unique_ptr<simctl::ScopedMachine> machine_;
};

}  // namespace securetest
