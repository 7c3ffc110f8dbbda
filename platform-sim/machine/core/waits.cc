// Waits on the machine clock: one process-wide lock and condition, woken by every clock move and
// live change of any process.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include "internal.h"
#include "platform_sim/calls.h"

namespace sim {
namespace core {

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, nullptr, nullptr,
            0);
}

void futexWakeAll(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

std::mutex& waitLock() {
    static auto* m = new std::mutex();
    return *m;
}
std::condition_variable& waitCondition() {
    static auto* c = new std::condition_variable();
    return *c;
}

namespace {
// Wakes this process's waiters whenever any process moves the clock or changes live state,
// from generation `seen` of page `p` on.
void wakeWatcher(SharedPage* p, uint32_t seen) {
    for (;;) {
        futexWait(&p->wakeGeneration, seen);
        // The generation is read before the waiters are woken: a change made while they look
        // again moves it past `seen`, so the next futex wait returns at once instead of
        // sleeping through that change.
        p = &page();
        seen = p->wakeGeneration.load();
        { std::lock_guard<std::mutex> lock(waitLock()); }
        waitCondition().notify_all();
    }
}

// The generation is taken here, before the first waiter first looks, not when the thread
// gets going: a change made in between would otherwise be slept through.
void ensureWakeWatcher() {
    static std::once_flag once;
    std::call_once(once, [] {
        SharedPage* p = &page();
        std::thread(wakeWatcher, p, p->wakeGeneration.load()).detach();
    });
}
}  // namespace

void wakeEveryProcess(SharedPage& p) {
    p.wakeGeneration.fetch_add(1);
    futexWakeAll(&p.wakeGeneration);
    { std::lock_guard<std::mutex> lock(waitLock()); }
    waitCondition().notify_all();
}

}  // namespace core

using namespace core;

std::mutex& waitMutex() {
    return waitLock();
}

void notifyWaiters() {
    waitCondition().notify_all();
}

bool waitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineNs,
               const std::function<bool()>& ready, const std::function<int64_t()>& wakeAtNs) {
    ensureWakeWatcher();
    BlockedInCall blocked;
    for (;;) {
        // A thread that its process's exit has ended never comes back from the wait.
        if (stopsInWait()) {
            for (;;) waitCondition().wait(lock);
        }
        if (ready()) return true;
        int64_t now = clockNowNs();
        if (now >= deadlineNs) return false;
        int64_t until = deadlineNs;
        if (wakeAtNs) until = std::min(until, wakeAtNs());
        if (until <= now) continue;  // a timer fell due: look again
        if (until == INT64_MAX || clockManual()) {
            waitCondition().wait(lock);
        } else {
            waitCondition().wait_for(lock, std::chrono::nanoseconds(until - now));
        }
    }
}

}  // namespace sim
