#include "stuck_button_watchdog.h"

#include <node_api.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "arguments.h"
#include "functions.h"
#include "injected_event_tag.h"
#include "input_queue.h"

namespace hostinput {
namespace {

std::atomic<uint32_t> heldButtonMask{0};
std::atomic<int64_t> lastAliveTime{0};  // MonotonicMs() at the last aliveTick; 0: never
std::mutex watchdogMutex;
bool watchdogStarted = false;

void StuckButtonWatchdog() {
    for (;;) {
        Sleep(120);
        if (heldButtonMask.load() == 0) continue;
        int64_t alive = lastAliveTime.load();
        if (alive == 0) continue;
        if (MonotonicMs() - alive < 600) continue;
        EnqueueHeldButtonRelease();
    }
}

}  // namespace

void ApplyHeldButtonChange(HeldButtonChange change) {
    if (change.bit == 0) return;
    if (change.pressed) {
        heldButtonMask.fetch_or(change.bit);
    } else {
        heldButtonMask.fetch_and(~change.bit);
    }
}

size_t TakeHeldButtonReleases(INPUT (&releases)[3], uint32_t* taken) {
    static constexpr struct {
        uint32_t bit;
        DWORD flag;
    } kReleases[] = {{kHeldLeft, MOUSEEVENTF_LEFTUP},
                     {kHeldRight, MOUSEEVENTF_RIGHTUP},
                     {kHeldMiddle, MOUSEEVENTF_MIDDLEUP}};
    uint32_t held = heldButtonMask.exchange(0);
    size_t count = 0;
    for (const auto& r : kReleases) {
        if (held & r.bit) releases[count++] = MouseRecord(0, 0, 0, r.flag, InjectedEventTag);
    }
    *taken = held;
    return count;
}

void RestoreHeldButtons(uint32_t taken) {
    heldButtonMask.fetch_or(taken);
}

void EnsureWatchdogRunning() {
    std::lock_guard<std::mutex> lock(watchdogMutex);
    if (watchdogStarted) return;
    try {
        std::thread(StuckButtonWatchdog).detach();
        watchdogStarted = true;
    } catch (const std::system_error&) {
        // Tried again at the next press.
    }
}

int64_t MonotonicMs() {
    LARGE_INTEGER frequency{}, counter{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Counter x 10^9 would overflow 64 bits after about fifteen minutes at 10 MHz: whole seconds
    // and the remainder are converted apart. The result equals the nanoseconds divided by 10^6.
    int64_t f = frequency.QuadPart, c = counter.QuadPart;
    return (c / f) * 1000 + (c % f) * 1000 / f;
}

napi_value aliveTick(napi_env env, napi_callback_info) {
    lastAliveTime.store(MonotonicMs(), std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return booleanResult(env, true);
}

}  // namespace hostinput
