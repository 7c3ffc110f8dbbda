// What the benchmarks of the secure-desktop agent's pipe share: the streams they send, the
// clock, and the agent's end of the pipe (made as the agent makes it, on a real-clock machine)
// with a client of the same process that reads it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
    AgentPipe(const AgentPipe&) = delete;
    AgentPipe& operator=(const AgentPipe&) = delete;
};

}  // namespace agentbench
