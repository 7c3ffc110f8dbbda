// The time this process spends in simulated device work, for benchmarks.
#include "internal.h"

namespace sim {
using core::monotonicNs;

namespace {
// Finished work, and the calls still running as a count and the sum of their start times, so
// that the total up to any instant is finished + running x now - starts.
struct DeviceWorkTotals {
    std::mutex mutex;
    int64_t finishedNs = 0;
    int64_t running = 0;
    int64_t startSumNs = 0;
};
DeviceWorkTotals& deviceWorkTotals() {
    static auto* totals = new DeviceWorkTotals();
    return *totals;
}
}  // namespace

DeviceWork::DeviceWork() : startNs_(monotonicNs()) {
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.running++;
    t.startSumNs += startNs_;
}

DeviceWork::~DeviceWork() {
    int64_t end = monotonicNs();
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.running--;
    t.startSumNs -= startNs_;
    t.finishedNs += end - startNs_;
}

int64_t deviceWorkNs() {
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.finishedNs + t.running * monotonicNs() - t.startSumNs;
}

}  // namespace sim
