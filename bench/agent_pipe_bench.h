// What the benchmarks of the secure-desktop agent's pipe share: the streams they send, the
// clock, and the agent's end of the pipe (made as the agent makes it, on a real-clock machine)
// with a client of the same process that reads it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipe_protocol.h"
#include "platform_sim/control.h"

namespace agentbench {

using Clock = std::chrono::steady_clock;

struct Stream {
    const char* name;
    size_t deltaBytes, keyBytes;
    uint32_t fps;
};
// Typical sizes: 8 Mbit/s at 1080p60, 20 Mbit/s at 2160p30, keyframes ten times a delta.
inline constexpr Stream kStreams[] = {
    {"1080p60", 16 * 1024, 160 * 1024, 60},
    {"2160p30", 80 * 1024, 800 * 1024, 30},
};

inline int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

inline int64_t percentile(std::vector<int64_t> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

inline bool readExactly(HANDLE pipe, uint8_t* buffer, size_t n) {
    while (n > 0) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, DWORD(n), &got, nullptr) || got == 0) return false;
        buffer += got;
        n -= got;
    }
    return true;
}

// A send that failed, which ended its round and ends the benchmark.
struct SendFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sends messages 0 to count - 1 with `send`, each `period` after the one before (back to back
// when zero), while `read` takes them on a thread of its own. A failed send ends the round: the
// agent's write gives up after 500 ms and sends nothing more to that connection, so the reader
// would wait without end for bytes that never come. `endRead` ends its wait before it is
// joined, and SendFailed tells which message failed.
inline void sendRound(size_t count, Clock::duration period, const std::function<bool(size_t)>& send,
                      const std::function<void()>& read, const std::function<void()>& endRead) {
    std::thread reader(read);
    auto next = Clock::now();
    for (size_t i = 0; i < count; i++) {
        if (period != Clock::duration::zero()) {
            std::this_thread::sleep_until(next);
            next += period;
        }
        if (!send(i)) {
            endRead();
            reader.join();
            throw SendFailed("message " + std::to_string(i + 1) + " of " + std::to_string(count) +
                             " could not be sent");
        }
    }
    reader.join();
}

// Why a send failed: the agent's path when it has let the connection go, else the reference's.
inline const char* whyFailed(const char* reference) {
    return clientConnected.load() ? reference
                                  : "writePipeMessage's write failed or did not finish within "
                                    "500 ms, and the agent sends nothing more to that client";
}

inline simctl::Json realClockMachine() {
    simctl::Json d = simctl::defaultDescription();
    d["clock"] = {{"mode", "real"}, {"uptimeMs", 3600000}};
    return d;
}

// The agent's end in `pipeHandle`, a client connected to it (synchronous reads), and
// `clientConnected` set, as after the agent accepted it.
struct AgentPipe {
    simctl::ScopedMachine machine{realClockMachine()};
    HANDLE client = INVALID_HANDLE_VALUE;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED connect{};
    bool connected = false;

    AgentPipe() {
        pipeHandle =
            CreateNamedPipeW(pipeName(false), kPipeOpenMode, kPipeMode, kPipeMaxInstances,
                             kPipeOutBufferSize, kPipeInBufferSize, kPipeDefaultTimeout, nullptr);
        if (pipeHandle == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "CreateNamedPipeW failed: %u\n", unsigned(GetLastError()));
            return;
        }
        connect.hEvent = event;
        ConnectNamedPipe(pipeHandle, &connect);
        client = CreateFileW(pipeName(false), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "CreateFileW failed: %u\n", unsigned(GetLastError()));
            return;
        }
        WaitForSingleObject(event, 5000);
        clientConnected.store(true);
        connected = true;
    }
    ~AgentPipe() {
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        if (pipeHandle != INVALID_HANDLE_VALUE) CloseHandle(pipeHandle);
        pipeHandle = INVALID_HANDLE_VALUE;
        CloseHandle(event);
    }
    // Ends the client's reads, as the agent's server does when it lets a connection go.
    void disconnect() const { DisconnectNamedPipe(pipeHandle); }
    AgentPipe(const AgentPipe&) = delete;
    AgentPipe& operator=(const AgentPipe&) = delete;
};

}  // namespace agentbench
