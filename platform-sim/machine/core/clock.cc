// The machine clock: one for every process of the machine, real or manual.
#include "internal.h"

namespace sim {
using namespace core;

int64_t clockNowNs() {
    SharedPage& p = page();
    for (;;) {
        uint32_t s = p.clockSeq.load(std::memory_order_acquire);
        if (s & 1) continue;
        // Acquire loads keep the second look at the sequence after them (as a fence would, in a
        // form ThreadSanitizer follows).
        bool manual = p.clockManual.load(std::memory_order_acquire) != 0;
        int64_t epoch = p.clockEpochNs.load(std::memory_order_acquire);
        int64_t offset = p.clockOffsetNs.load(std::memory_order_acquire);
        if (p.clockSeq.load(std::memory_order_relaxed) != s) continue;
        return (manual ? 0 : monotonicNs() - epoch) + offset;
    }
}

int64_t systemTimeAtBoot100ns() {
    return page().systemTimeAtBoot100ns.load();
}

namespace {
template <typename F>
void writeClock(F change) {
    Machine& m = machine();
    SharedPage& p = *m.page;
    {
        FileLock lock(m.root / "state" / "lock");
        p.clockSeq.fetch_add(1, std::memory_order_acq_rel);
        change(p);
        p.clockSeq.fetch_add(1, std::memory_order_acq_rel);
    }
    wakeEveryProcess(p);
}
}  // namespace

void clockAdvance(int64_t ns) {
    if (ns <= 0) return;
    writeClock([ns](SharedPage& p) { p.clockOffsetNs.fetch_add(ns); });
}

void clockSetManual(bool manual) {
    writeClock([manual](SharedPage& p) {
        bool was = p.clockManual.load() != 0;
        if (was == manual) return;
        int64_t elapsed = monotonicNs() - p.clockEpochNs.load();
        // Keep "now" continuous across the switch.
        if (manual) {
            p.clockOffsetNs.fetch_add(elapsed);
        } else {
            p.clockOffsetNs.fetch_sub(elapsed);
        }
        p.clockManual.store(manual ? 1 : 0);
    });
}

bool clockManual() {
    return page().clockManual.load() != 0;
}

}  // namespace sim
