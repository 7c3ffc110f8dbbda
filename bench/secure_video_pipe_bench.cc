// The secure-desktop agent's video path: video messages from the capture thread's
// writePipeMessage to the client's read over the simulated named pipe. Reference, in the same
// run: a raw Unix-domain socket pair carrying the same frames, written and read the same way.
//
// Printed per stream (1080p60 and 2160p30 sized packets, a keyframe every two seconds):
// throughput of back-to-back messages through the pipe and the socket and their ratio (goal at
// least 0.5); the latency of messages sent at the stream's frame rate, from the start of the
// write to the end of the client's read, p50 and p99 for both, and the pipe's added p99 (goal
// under 1 ms).
#include <windows.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "agent_pipe_bench.h"

namespace {

using namespace agentbench;

constexpr int kThroughputMessages = 600;
constexpr int kLatencyMessages = 120;

size_t sizeOf(const Stream& s, int i) {
    return i % int(s.fps * 2) == 0 ? s.keyBytes : s.deltaBytes;
}

// One transport: how a frame is written, how the reader takes exactly n bytes, and how the
// reader's wait is ended when a write failed.
struct Transport {
    std::function<bool(uint8_t type, const std::vector<uint8_t>& payload)> write;
    std::function<bool(uint8_t* buffer, size_t n)> read;
    std::function<void()> endRead;
};

struct Run {
    double bytesPerSecond = 0;
    std::vector<int64_t> latencyNs;
};

// The client: reads frames, notes when each message (numbered in its first 4 bytes) arrived.
void readFrames(const Transport& t, int count, std::vector<int64_t>& arrived) {
    std::vector<uint8_t> buffer(1 << 21);
    for (int i = 0; i < count; i++) {
        uint8_t header[5];
        if (!t.read(header, 5)) return;
        size_t n =
            size_t(header[0]) << 24 | size_t(header[1]) << 16 | size_t(header[2]) << 8 | header[3];
        if (!t.read(buffer.data(), n)) return;
        uint32_t index = 0;
        std::memcpy(&index, buffer.data() + 4, 4);
        if (index < arrived.size()) arrived[index] = nowNs();
    }
}

std::vector<uint8_t> payloadFor(const Stream& s, int i) {
    std::vector<uint8_t> p(sizeOf(s, i), uint8_t(i));
    uint32_t generation = 1, index = uint32_t(i);
    std::memcpy(p.data(), &generation, 4);
    std::memcpy(p.data() + 4, &index, 4);
    return p;
}

// Bytes per second of `count` messages sent back to back.
double throughput(const Transport& t, const Stream& s, int count) {
    std::vector<std::vector<uint8_t>> payloads;
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        payloads.push_back(payloadFor(s, i));
        total += payloads.back().size() + 5;
    }
    std::vector<int64_t> arrived(size_t(count), 0);
    int64_t start = nowNs();
    sendRound(
        size_t(count), Clock::duration::zero(),
        [&](size_t i) { return t.write(i % (s.fps * 2) ? 2 : 1, payloads[i]); },
        [&] { readFrames(t, count, arrived); }, t.endRead);
    return double(total) / (double(arrived.back() - start) / 1e9);
}

Run measure(const Transport& t, const Stream& s) {
    Run run;
    // Throughput: every message at once.
    run.bytesPerSecond = throughput(t, s, kThroughputMessages);
    // Latency: at the stream's frame rate.
    {
        std::vector<int64_t> arrived(kLatencyMessages, 0), sent(kLatencyMessages, 0);
        sendRound(
            kLatencyMessages, std::chrono::microseconds(1000000 / s.fps),
            [&](size_t i) {
                auto payload = payloadFor(s, int(i));
                sent[i] = nowNs();
                return t.write(i % (s.fps * 2) ? 2 : 1, payload);
            },
            [&] { readFrames(t, kLatencyMessages, arrived); }, t.endRead);
        for (int i = 0; i < kLatencyMessages; i++)
            run.latencyNs.push_back(arrived[size_t(i)] - sent[size_t(i)]);
    }
    return run;
}

}  // namespace

int main() {
    AgentPipe agentPipe;
    if (!agentPipe.connected) return 1;
    HANDLE client = agentPipe.client;
    Transport pipe{[](uint8_t type, const std::vector<uint8_t>& p) {
                       return writePipeMessage(type, p.data(), p.size());
                   },
                   [client](uint8_t* b, size_t n) { return readExactly(client, b, n); },
                   [&agentPipe] { agentPipe.disconnect(); }};

    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return 1;
    Transport socket{[&](uint8_t type, const std::vector<uint8_t>& p) {
                         // One write of the whole frame, as writePipeMessage makes it.
                         std::vector<uint8_t> frame(5 + p.size());
                         frame[0] = uint8_t(p.size() >> 24);
                         frame[1] = uint8_t(p.size() >> 16);
                         frame[2] = uint8_t(p.size() >> 8);
                         frame[3] = uint8_t(p.size());
                         frame[4] = type;
                         std::memcpy(frame.data() + 5, p.data(), p.size());
                         for (size_t at = 0; at < frame.size();) {
                             ssize_t n = ::write(sockets[0], frame.data() + at, frame.size() - at);
                             if (n <= 0) return false;
                             at += size_t(n);
                         }
                         return true;
                     },
                     [&](uint8_t* b, size_t n) {
                         while (n > 0) {
                             ssize_t got = ::read(sockets[1], b, n);
                             if (got <= 0) return false;
                             b += got;
                             n -= size_t(got);
                         }
                         return true;
                     },
                     [&] { shutdown(sockets[0], SHUT_WR); }};

    std::printf("%-8s %12s %12s %6s   %9s %9s %9s %9s %10s\n", "stream", "pipe MB/s", "socket MB/s",
                "ratio", "pipe p50", "pipe p99", "sock p50", "sock p99", "added p99");
    try {
        // Each transport carries a stream's worth first: the one measured first would otherwise
        // pay for the first use of its buffers and threads.
        for (const Transport* t : {&pipe, &socket})
            throughput(*t, kStreams[1], kThroughputMessages / 4);
        for (const auto& s : kStreams) {
            Run p = measure(pipe, s);
            Run r = measure(socket, s);
            double ratio = p.bytesPerSecond / r.bytesPerSecond;
            double added =
                double(percentile(p.latencyNs, 0.99) - percentile(r.latencyNs, 0.99)) / 1e6;
            std::printf("%-8s %12.1f %12.1f %6.2f   %7.3fms %7.3fms %7.3fms %7.3fms %8.3fms\n",
                        s.name, p.bytesPerSecond / 1e6, r.bytesPerSecond / 1e6, ratio,
                        double(percentile(p.latencyNs, 0.5)) / 1e6,
                        double(percentile(p.latencyNs, 0.99)) / 1e6,
                        double(percentile(r.latencyNs, 0.5)) / 1e6,
                        double(percentile(r.latencyNs, 0.99)) / 1e6, added);
        }
    } catch (const SendFailed& e) {
        std::fprintf(stderr, "%s: %s; benchmark stopped\n", e.what(),
                     whyFailed("a write to the socket failed"));
        close(sockets[0]);
        close(sockets[1]);
        return 1;
    }
    std::printf("goals: throughput ratio >= 0.50, added p99 < 1 ms\n");
    close(sockets[0]);
    close(sockets[1]);
    return 0;
}
