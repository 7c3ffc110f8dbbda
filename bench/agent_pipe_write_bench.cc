// The secure-desktop agent's own cost of sending: video messages through writePipeMessage (the
// frame built under the write lock, one overlapped write waited for within its time) against
// bare WriteFile calls of the same frames' bytes, prepared beforehand, on the same simulated
// pipe to the same reader, in the same run. What the pipe itself costs is in both.
//
// Printed per stream (1080p60 and 2160p30 sized packets, a keyframe every two seconds): the
// throughput of back-to-back messages both ways and their ratio (goal at least 0.9); the latency
// of messages sent at the stream's frame rate, from the start of the write to the end of the
// client's read, p50 and p99 both ways, and the p99 the agent's path adds (goal under 1 ms).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "agent_pipe_bench.h"

namespace {

using namespace agentbench;

// Throughput: many short rounds, the two ways back to back in each (which goes first taking
// turns), so that a load that comes and goes on the machine weighs on both alike; the ratio is
// the median of the rounds' ratios. Latency: the rounds' messages pooled.
constexpr int kThroughputMessages = 200;
constexpr int kThroughputRounds = 21;
constexpr int kLatencyMessages = 120;
constexpr int kLatencyRounds = 3;

// The messages of a stream: the payloads, and the same as whole frames for the bare writes.
struct Messages {
    std::vector<uint8_t> types;
    std::vector<std::vector<uint8_t>> payloads, frames;
    size_t bytes = 0;
};

Messages messagesOf(const Stream& s, int count) {
    Messages m;
    for (int i = 0; i < count; i++) {
        bool key = i % int(s.fps * 2) == 0;
        std::vector<uint8_t> p(key ? s.keyBytes : s.deltaBytes, uint8_t(i));
        uint32_t generation = 1, index = uint32_t(i);
        std::memcpy(p.data(), &generation, 4);
        std::memcpy(p.data() + 4, &index, 4);
        std::vector<uint8_t> f(kPipeHeaderSize + p.size());
        f[0] = uint8_t(p.size() >> 24);
        f[1] = uint8_t(p.size() >> 16);
        f[2] = uint8_t(p.size() >> 8);
        f[3] = uint8_t(p.size());
        f[4] = key ? 1 : 0;
        std::memcpy(f.data() + kPipeHeaderSize, p.data(), p.size());
        m.bytes += f.size();
        m.types.push_back(f[4]);
        m.payloads.push_back(std::move(p));
        m.frames.push_back(std::move(f));
    }
    return m;
}

// How message i goes out.
using Send = std::function<bool(const Messages&, size_t i)>;

bool agentSend(const Messages& m, size_t i) {
    return writePipeMessage(m.types[i], m.payloads[i].data(), m.payloads[i].size());
}

// The reference: the frame's bytes, one overlapped WriteFile on the agent's pipe handle with an
// event made once, its completion waited for on the event as the agent waits (without a limit).
struct BareWriter {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~BareWriter() { CloseHandle(event); }
    bool operator()(const Messages& m, size_t i) const {
        const auto& f = m.frames[i];
        OVERLAPPED ov{};
        ov.hEvent = event;
        DWORD moved = 0;
        if (!WriteFile(pipeHandle, f.data(), DWORD(f.size()), &moved, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0 ||
                !GetOverlappedResult(pipeHandle, &ov, &moved, FALSE))
                return false;
        }
        return moved == f.size();
    }
};

// The client: reads frames, notes when each message (numbered in its payload) arrived.
void readFrames(HANDLE client, size_t count, std::vector<int64_t>& arrived) {
    std::vector<uint8_t> buffer(1 << 21);
    for (size_t i = 0; i < count; i++) {
        uint8_t header[5];
        if (!readExactly(client, header, 5)) return;
        size_t n =
            size_t(header[0]) << 24 | size_t(header[1]) << 16 | size_t(header[2]) << 8 | header[3];
        if (!readExactly(client, buffer.data(), n)) return;
        uint32_t index = 0;
        std::memcpy(&index, buffer.data() + 4, 4);
        if (index < arrived.size()) arrived[index] = nowNs();
    }
}

double throughput(const AgentPipe& pipe, const Messages& m, const Send& send) {
    std::vector<int64_t> arrived(m.payloads.size(), 0);
    int64_t start = nowNs();
    sendRound(
        m.payloads.size(), Clock::duration::zero(), [&](size_t i) { return send(m, i); },
        [&] { readFrames(pipe.client, m.payloads.size(), arrived); }, [&] { pipe.disconnect(); });
    return double(m.bytes) / (double(arrived.back() - start) / 1e9);
}

std::vector<int64_t> latencies(const AgentPipe& pipe, const Messages& m, uint32_t fps,
                               const Send& send) {
    size_t count = m.payloads.size();
    std::vector<int64_t> arrived(count, 0), sent(count, 0);
    sendRound(
        count, std::chrono::microseconds(1000000 / fps),
        [&](size_t i) {
            sent[i] = nowNs();
            return send(m, i);
        },
        [&] { readFrames(pipe.client, count, arrived); }, [&] { pipe.disconnect(); });
    std::vector<int64_t> out;
    for (size_t i = 0; i < count; i++) out.push_back(arrived[i] - sent[i]);
    return out;
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    AgentPipe agentPipe;
    if (!agentPipe.connected) return 1;
    BareWriter bare;
    const Send agent = agentSend;
    const Send reference = std::cref(bare);

    std::printf("%-8s %12s %12s %6s   %9s %9s %9s %9s %10s\n", "stream", "agent MB/s", "bare MB/s",
                "ratio", "agent p50", "agent p99", "bare p50", "bare p99", "added p99");
    for (const auto& s : kStreams) {
        Messages bulk = messagesOf(s, kThroughputMessages);
        Messages paced = messagesOf(s, kLatencyMessages);
        std::vector<double> agentRates, bareRates, ratios;
        std::vector<int64_t> agentLatency, bareLatency;
        try {
            // A shorter run of each first: the one measured first would otherwise pay for the
            // first use of the buffers, the frame buffer's growth among them.
            Messages warm = messagesOf(s, kThroughputMessages / 4);
            throughput(agentPipe, warm, agent);
            throughput(agentPipe, warm, reference);
            for (int round = 0; round < kThroughputRounds; round++) {
                double a = 0, b = 0;
                if (round % 2 == 0) {
                    a = throughput(agentPipe, bulk, agent);
                    b = throughput(agentPipe, bulk, reference);
                } else {
                    b = throughput(agentPipe, bulk, reference);
                    a = throughput(agentPipe, bulk, agent);
                }
                agentRates.push_back(a);
                bareRates.push_back(b);
                ratios.push_back(a / b);
            }
            for (int round = 0; round < kLatencyRounds; round++) {
                auto a = latencies(agentPipe, paced, s.fps, agent);
                auto b = latencies(agentPipe, paced, s.fps, reference);
                agentLatency.insert(agentLatency.end(), a.begin(), a.end());
                bareLatency.insert(bareLatency.end(), b.begin(), b.end());
            }
        } catch (const SendFailed& e) {
            std::fprintf(stderr, "%s: %s: %s; benchmark stopped\n", s.name, e.what(),
                         whyFailed("a bare WriteFile failed"));
            return 1;
        }
        double added = double(percentile(agentLatency, 0.99) - percentile(bareLatency, 0.99)) / 1e6;
        std::printf("%-8s %12.1f %12.1f %6.2f   %7.3fms %7.3fms %7.3fms %7.3fms %8.3fms\n", s.name,
                    median(agentRates) / 1e6, median(bareRates) / 1e6, median(ratios),
                    double(percentile(agentLatency, 0.5)) / 1e6,
                    double(percentile(agentLatency, 0.99)) / 1e6,
                    double(percentile(bareLatency, 0.5)) / 1e6,
                    double(percentile(bareLatency, 0.99)) / 1e6, added);
    }
    std::printf("goals: throughput ratio >= 0.90, added p99 < 1 ms\n");
    return 0;
}
