// The machine's fault table: injected failures, in the page every process maps.
#include <cstring>
#include <stdexcept>

#include "internal.h"

namespace sim {
using namespace core;

bool faultsPending() {
    return page().activeFaults.load(std::memory_order_acquire) != 0;
}

std::optional<uint32_t> takePendingFault(std::string_view function) {
    SharedPage& p = page();
    for (auto& f : p.faults) {
        int32_t left = f.remaining.load(std::memory_order_acquire);
        if (left <= 0 || function != std::string_view(f.function)) continue;
        // The calls to let through first each take one of those instead.
        for (int32_t pass = f.passing.load(); pass > 0;) {
            if (f.passing.compare_exchange_weak(pass, pass - 1)) return std::nullopt;
        }
        while (left > 0) {
            if (f.remaining.compare_exchange_weak(left, left - 1)) {
                if (left == 1) p.activeFaults.fetch_sub(1);
                return f.code.load();
            }
        }
    }
    return std::nullopt;
}

void injectFault(std::string_view function, uint32_t count, uint32_t code, uint32_t after) {
    if (!isFaultPoint(function)) {
        throw std::invalid_argument("no fault point named \"" + std::string(function) +
                                    "\" (simhost faults lists them)");
    }
    if (function.size() >= sizeof(FaultEntry::function)) {
        throw std::invalid_argument("fault point name too long: " + std::string(function));
    }
    Machine& m = machine();
    SharedPage& p = *m.page;
    FileLock lock(m.root / "state" / "lock");
    FaultEntry* slot = nullptr;
    for (auto& f : p.faults) {
        if (function == std::string_view(f.function)) {
            slot = &f;
            break;
        }
    }
    if (!slot) {
        for (auto& f : p.faults) {
            if (f.remaining.load() <= 0) {
                slot = &f;
                break;
            }
        }
    }
    if (!slot) throw std::runtime_error("platform-sim: fault table full");
    int32_t old = slot->remaining.exchange(0);
    if (old > 0) p.activeFaults.fetch_sub(1);
    std::memset(slot->function, 0, sizeof slot->function);
    std::memcpy(slot->function, function.data(), function.size());
    slot->code.store(code);
    slot->passing.store(int32_t(std::min<uint32_t>(after, INT32_MAX)));
    if (count > 0) {
        p.activeFaults.fetch_add(1);
        slot->remaining.store(int32_t(std::min<uint32_t>(count, INT32_MAX)),
                              std::memory_order_release);
    }
}

void clearFaults() {
    Machine& m = machine();
    SharedPage& p = *m.page;
    FileLock lock(m.root / "state" / "lock");
    for (auto& f : p.faults) {
        if (f.remaining.exchange(0) > 0) p.activeFaults.fetch_sub(1);
    }
}

}  // namespace sim
