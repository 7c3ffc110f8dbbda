// The time this process spends in simulated device work, for benchmarks.
#include "internal.h"

namespace sim {
using core::monotonicNs;

namespace {
// The device is busy while any device work runs; work that overlaps (an encoder reading its
// next picture while it encodes the last) is busy time once, as on a device whose engines work
// side by side, so that the device's time never exceeds the time that passed.
struct DeviceWorkTotals {
    std::mutex mutex;
    int64_t busyNs = 0;       // finished busy stretches
    int64_t running = 0;      // device work alive now
    int64_t busySinceNs = 0;  // when the current busy stretch began, while running > 0
};
DeviceWorkTotals& deviceWorkTotals() {
    static auto* totals = new DeviceWorkTotals();
    return *totals;
}
}  // namespace

DeviceWork::DeviceWork() : startNs_(monotonicNs()) {
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A stretch begins with the earliest start among the work that opens it.
    if (t.running++ == 0 || startNs_ < t.busySinceNs) t.busySinceNs = startNs_;
}

DeviceWork::~DeviceWork() {
    int64_t end = monotonicNs();
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (--t.running == 0) t.busyNs += end - t.busySinceNs;
}

int64_t deviceWorkNs() {
    auto& t = deviceWorkTotals();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.busyNs + (t.running > 0 ? monotonicNs() - t.busySinceNs : 0);
}

}  // namespace sim
