// Run loops with the documented stop rules: CFRunLoopRun returns when the loop is stopped with
// CFRunLoopStop while it runs, or when its mode has no source left. A stop asked for while the
// loop is not running stops nothing: it ends only a running activation.
#include "run_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "platform_sim/machine.h"

using sim::cf::as;

namespace {
// One lock for every run loop's sources and state, and the registry of loops, so that
// invalidating a source can take it out of every loop that holds it.
std::mutex& loopsMutex() {
    // The mutex and the registry are allocated once and never freed, so loops and sources can
    // still lock them while threads and statics are being torn down.
    static auto* m = new std::mutex;
    return *m;
}
std::vector<struct __CFRunLoop*>& allLoops() {
    static auto* v = new std::vector<struct __CFRunLoop*>;
    return *v;
}
}  // namespace

struct __CFRunLoopSource : sim::cf::Object {
    // A source holds a reference to its port for as long as the source lives.
    explicit __CFRunLoopSource(__CFMachPort* p) : Object(sim::cf::kRunLoopSourceType), port(p) {
        port->retain();
    }
    ~__CFRunLoopSource() override {
        {
            // The source leaves the port's list before the release, because that release can free
            // the port and its mutex with it.
            std::lock_guard g(port->sourcesMutex);
            std::erase(port->sources, this);
        }
        port->release();
    }
    __CFMachPort* port;
    // Cleared once, by CFRunLoopSourceInvalidate. runLoop skips an invalid source, and
    // CFRunLoopAddSource refuses one.
    std::atomic<bool> valid{true};
};

struct __CFRunLoop : sim::cf::Object {
    // The eventfd is non-blocking, so the drain in runLoop stops once the counter is empty. Every
    // new loop joins the registry so that an invalidated source can be removed from it.
    __CFRunLoop() : Object(sim::cf::kRunLoopType), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::lock_guard g(loopsMutex());
        allLoops().push_back(this);
    }
    ~__CFRunLoop() override {
        std::vector<Entry> held;
        {
            std::lock_guard g(loopsMutex());
            std::erase(allLoops(), this);
            // The entries are taken out under the lock and released after it, so no source
            // destructor runs with the loops lock held.
            held.swap(sources);
        }
        for (auto& e : held) e.source->release();
        close(wakeFd);
    }
    struct Entry {
        __CFRunLoopSource* source;
        // A source can appear once per mode name, and each entry carries its own retain.
        std::string mode;  // a mode name, or kCFRunLoopCommonModes
    };
    std::vector<Entry> sources;
    int wakeFd;
    // A count rather than a flag, so activations nested on the same thread are each counted.
    // CFRunLoopStop records a stop only while this is above zero.
    int running = 0;  // activations on the loop's thread
    // The first activation that checks this flag clears it, so one stop ends one activation.
    bool stopRequested = false;
    // True only while runLoop is blocked in poll with the lock dropped.
    bool waiting = false;

    void wake() const {
        // Adding 1 to the eventfd counter makes the descriptor readable, which returns a blocked
        // poll. Several wakes before a drain merge into one.
        uint64_t one = 1;
        ssize_t n = write(wakeFd, &one, sizeof one);
        (void)n;
    }
};

namespace {

const std::string kDefaultName = "kCFRunLoopDefaultMode";
const std::string kCommonName = "kCFRunLoopCommonModes";

// A mode that is not a string gives the empty name, which matches only entries that were also
// added with a non-string mode.
std::string modeName(CFRunLoopMode mode) {
    auto* s = as<__CFString>(mode, sim::cf::kStringType);
    return s ? s->utf8 : std::string();
}

// The default mode is one of the common modes.
bool inMode(const __CFRunLoop::Entry& e, const std::string& mode) {
    // An entry added for common modes is seen by a run in the default mode. An entry added for the
    // default mode is not seen by a run in kCFRunLoopCommonModes.
    return e.mode == mode || (e.mode == kCommonName && mode == kDefaultName);
}

// The thread's run loop: made on first use, released when the thread ends.
struct ThreadLoop {
    __CFRunLoop* loop = nullptr;
    ~ThreadLoop() {
        if (loop) loop->release();
    }
};
thread_local ThreadLoop threadLoop;

CFRunLoopRunResult runLoop(__CFRunLoop* loop, const std::string& mode, int64_t deadlineNs,
                           bool returnAfterSource) {
    std::unique_lock lock(loopsMutex());
    // The loops lock is held throughout, except while polling and handling messages.
    ++loop->running;
    CFRunLoopRunResult result = kCFRunLoopRunFinished;
    for (;;) {
        std::vector<__CFRunLoopSource*> active;
        for (auto& e : loop->sources) {
            // The active set is rebuilt on every pass, so sources added, removed or invalidated
            // while the loop waited take effect on the next pass.
            if (inMode(e, mode) && e.source->valid) active.push_back(e.source);
        }
        // A stop is checked before emptiness and the deadline, so a loop that is stopped while its
        // last source goes away reports Stopped.
        if (loop->stopRequested) {
            loop->stopRequested = false;
            result = kCFRunLoopRunStopped;
            break;
        }
        if (active.empty()) {
            result = kCFRunLoopRunFinished;
            break;
        }
        if (sim::clockNowNs() >= deadlineNs) {
            result = kCFRunLoopRunTimedOut;
            break;
        }
        std::vector<pollfd> fds;
        fds.push_back({loop->wakeFd, POLLIN, 0});
        for (auto* s : active) {
            // Each polled source is retained before the lock drops, so it stays alive even if a
            // removal gives up the loop's reference. The matching release is in the handling loop.
            s->retain();
            // fds[0] is the wake descriptor, so fds[i + 1] pairs with active[i].
            fds.push_back({s->port->fd, POLLIN, 0});
        }
        loop->waiting = true;
        lock.unlock();
        // A deadline is on the machine clock: look at it again every few milliseconds.
        int timeoutMs = deadlineNs == INT64_MAX ? -1 : 5;
        poll(fds.data(), fds.size(), timeoutMs);
        uint64_t drained;
        // Reading the non-blocking eventfd resets its counter. The loop ends when a read finds
        // nothing left.
        while (read(loop->wakeFd, &drained, sizeof drained) > 0) {
        }
        bool handled = false;
        for (size_t i = 0; i < active.size(); ++i) {
            // Errors and hangups count as ready. A source or port invalidated while the lock was
            // dropped is skipped even when its descriptor became readable.
            if ((fds[i + 1].revents & (POLLIN | POLLERR | POLLHUP)) && active[i]->valid &&
                active[i]->port->valid) {
                active[i]->port->handleMessage();
                handled = true;
            }
            active[i]->release();
        }
        lock.lock();
        loop->waiting = false;
        // Without returnAfterSource, the loop goes round again after handling.
        if (handled && returnAfterSource) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
    }
    --loop->running;
    return result;
}

}  // namespace

__CFMachPort::__CFMachPort(int descriptor) : Object(sim::cf::kMachPortType), fd(descriptor) {}
__CFMachPort::~__CFMachPort() {
    if (fd >= 0) close(fd);
}

namespace {
// Drops every entry for the source from every registered loop and wakes each loop, so a running
// activation rebuilds its active set and finishes if nothing is left.
void removeEverywhere(__CFRunLoopSource* source) {
    std::vector<__CFRunLoopSource*> dropped;
    {
        std::lock_guard g(loopsMutex());
        for (auto* l : allLoops()) {
            auto it = std::remove_if(l->sources.begin(), l->sources.end(),
                                     [&](auto& e) { return e.source == source; });
            for (auto j = it; j != l->sources.end(); ++j) dropped.push_back(j->source);
            l->sources.erase(it, l->sources.end());
            l->wake();
        }
    }
    // The releases come after the lock is dropped, because a source's destructor takes its port's
    // mutex.
    for (auto* s : dropped) s->release();
}
}  // namespace

namespace {
__CFRunLoop* loopOf(CFRunLoopRef loop, const char* function) {
    // A null reference aborts through sim::cf::object. The const is cast away so the run-loop
    // functions can change the loop's state.
    return static_cast<__CFRunLoop*>(const_cast<sim::cf::Object*>(sim::cf::object(loop, function)));
}
}  // namespace

namespace {
const sim::FaultPoint kCFRunLoopRunLate{"CFRunLoopRun.late", sim::FailsWith::Value,
                                        "the loop starts CODE ms late"};
const sim::FaultPointOf<CFRunLoopSourceRef> kCFMachPortCreateRunLoopSource{
    "CFMachPortCreateRunLoopSource", sim::FailsWith::Value, nullptr, "returns NULL"};
}  // namespace

extern "C" {

// The mode constants are interned strings, so modeName reads back exactly the names that runLoop
// compares.
const CFRunLoopMode kCFRunLoopDefaultMode = __CFStringMakeConstantString("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = __CFStringMakeConstantString("kCFRunLoopCommonModes");

CFTypeID CFRunLoopGetTypeID(void) {
    return sim::cf::kRunLoopType;
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
    // Only this thread touches threadLoop, so the lazy creation needs no lock. ThreadLoop's
    // destructor releases the loop when the thread ends.
    if (threadLoop.loop == nullptr) {
        threadLoop.loop = new __CFRunLoop;
    }
    return threadLoop.loop;
}

void CFRunLoopRun(void) {
    // A thread can be held up anywhere: this point starts the loop late by its code in ms.
    if (auto ms = kCFRunLoopRunLate.take())
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    CFRunLoopRunResult r;
    do {
        // With no deadline and returnAfterSource off, runLoop ends on a stop or when the mode runs
        // out of sources. The do-while repeats only if some other result comes back.
        r = runLoop(CFRunLoopGetCurrent(), kDefaultName, INT64_MAX, false);
    } while (r != kCFRunLoopRunStopped && r != kCFRunLoopRunFinished);
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
    int64_t now = sim::clockNowNs();
    // NaN fails seconds < 1e9, so it gets no deadline, and so do 1e9 seconds or more. Zero or
    // negative seconds give a deadline of now. For example, 0.25 gives now plus 250,000,000 ns.
    int64_t deadline = !(seconds < 1e9) ? INT64_MAX
                       : seconds <= 0   ? now
                                        : now + int64_t(seconds * 1e9);
    return runLoop(CFRunLoopGetCurrent(), modeName(mode), deadline, returnAfterSourceHandled);
}

void CFRunLoopStop(CFRunLoopRef loop) {
    auto* l = loopOf(loop, "CFRunLoopStop");
    {
        std::lock_guard lock(loopsMutex());
        // A stop asked for while no activation runs is dropped. The wake still goes out, so a
        // blocked poll returns and sees the flag.
        if (l->running > 0) l->stopRequested = true;
    }
    l->wake();
}

void CFRunLoopWakeUp(CFRunLoopRef loop) {
    auto* l = loopOf(loop, "CFRunLoopWakeUp");
    l->wake();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef loop) {
    auto* l = loopOf(loop, "CFRunLoopIsWaiting");
    std::lock_guard lock(loopsMutex());
    return l->waiting;
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    auto* l = loopOf(loop, "CFRunLoopAddSource");
    auto* s = as<__CFRunLoopSource>(source, sim::cf::kRunLoopSourceType);
    // A null, non-source or invalidated source is ignored.
    if (s == nullptr || !s->valid) return;
    std::string name = modeName(mode);
    {
        std::lock_guard lock(loopsMutex());
        for (auto& e : l->sources) {
            // Adding the same source in the same mode again changes nothing. Adding it in another
            // mode makes a second entry with its own retain.
            if (e.source == s && e.mode == name) return;
        }
        s->retain();
        l->sources.push_back({s, name});
    }
    // The wake makes a running activation rebuild its active set and see the new source.
    l->wake();
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    auto* l = loopOf(loop, "CFRunLoopRemoveSource");
    std::string name = modeName(mode);
    __CFRunLoopSource* dropped = nullptr;
    {
        std::lock_guard lock(loopsMutex());
        for (auto it = l->sources.begin(); it != l->sources.end(); ++it) {
            // Only an exact mode match is removed: removing from the default mode leaves an entry
            // added for common modes in place.
            if (it->source == static_cast<const void*>(source) && it->mode == name) {
                dropped = it->source;
                l->sources.erase(it);
                break;
            }
        }
    }
    l->wake();
    // The release happens after the lock is dropped and the loop is woken.
    if (dropped) dropped->release();
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    auto* l = loopOf(loop, "CFRunLoopContainsSource");
    std::string name = modeName(mode);
    std::lock_guard lock(loopsMutex());
    for (auto& e : l->sources) {
        // Unlike removal, this goes through inMode, so an entry added for common modes is reported
        // for the default mode.
        if (e.source == static_cast<const void*>(source) && inMode(e, name)) return true;
    }
    return false;
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    auto* s = as<__CFRunLoopSource>(source, sim::cf::kRunLoopSourceType);
    // exchange makes the first call the only one that removes the source; later calls return at
    // once.
    if (s == nullptr || !s->valid.exchange(false)) return;
    removeEverywhere(s);
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    auto* s = as<__CFRunLoopSource>(source, sim::cf::kRunLoopSourceType);
    return s != nullptr && s->valid;
}

CFTypeID CFMachPortGetTypeID(void) {
    return sim::cf::kMachPortType;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
    SIM_FAULT(kCFMachPortCreateRunLoopSource);
    auto* p = as<__CFMachPort>(port, sim::cf::kMachPortType);
    if (p == nullptr) sim::cf::object(port, "CFMachPortCreateRunLoopSource");
    // An invalidated port gets no new source.
    if (!p->valid) return nullptr;
    auto* s = new __CFRunLoopSource(p);
    std::lock_guard g(p->sourcesMutex);
    // The port's list lets CFMachPortInvalidate reach every source made for it. Each source takes
    // itself off the list when destroyed.
    p->sources.push_back(s);
    return s;
}

void CFMachPortInvalidate(CFMachPortRef port) {
    auto* p = as<__CFMachPort>(port, sim::cf::kMachPortType);
    // As with sources, only the first invalidation goes further.
    if (p == nullptr || !p->valid.exchange(false)) return;
    std::vector<CFRunLoopSourceRef> sources;
    {
        std::lock_guard g(p->sourcesMutex);
        // The list is copied and the port's mutex dropped before invalidating, because
        // invalidating can release a source whose destructor takes that same mutex.
        sources = p->sources;
    }
    // Invalidating a port invalidates its sources, which leaves every run loop holding them.
    for (auto* s : sources) CFRunLoopSourceInvalidate(s);
    p->invalidated();
}

Boolean CFMachPortIsValid(CFMachPortRef port) {
    auto* p = as<__CFMachPort>(port, sim::cf::kMachPortType);
    return p != nullptr && p->valid;
}

}  // extern "C"
