// The calls each thread makes into the stand-ins, and the Windows order of a process's end:
// see platform_sim/calls.h.
#include "platform_sim/calls.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

extern "C" void __cxa_finalize(void* dsoHandle);

namespace sim {

bool inInternalCall();  // faults.cc

struct ThreadCalls {
    pid_t tid = 0;
    int depth = 0;    // stand-ins open on this thread (one calls another, a callback calls one)
    int blocked = 0;  // blocking host calls open inside them
    // In a stand-in and not blocked in it: what an exit waits for.
    std::atomic<bool> busy{false};
};

namespace {

pid_t currentTid() {
    return pid_t(syscall(SYS_gettid));
}

// Never destroyed: threads come and go while the process exits.
struct Registry {
    std::mutex mutex;
    std::vector<ThreadCalls*> threads;
    std::vector<ProcessExitObserver> observers;
    std::vector<void*> programHandles;  // the program's own module (one, marked once or more)
};
Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

std::atomic<pid_t> exitingThread{0};
std::atomic<bool> windowsProcess{false};
std::atomic<bool> exitWatched{false};
constexpr auto kExitWaitForCalls = std::chrono::seconds(2);

// A thread's record lives from its first call until the thread ends (a key's destructor runs
// then, but not for the main thread when the process exits, whose record the exit still uses).
pthread_key_t threadKey;
std::once_flag threadKeyOnce;
thread_local ThreadCalls* self = nullptr;

void threadEnded(void* record) {
    auto* t = static_cast<ThreadCalls*>(record);
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        std::erase(r.threads, t);
    }
    self = nullptr;
    delete t;
}

[[noreturn]] void stopForever(ThreadCalls& t) {
    t.busy.store(false);
    for (;;) pause();
}

bool stopsNow(const ThreadCalls& t) {
    pid_t exiting = exitingThread.load();
    return exiting != 0 && exiting != t.tid && !inInternalCall();
}

void processExitBegins(int exitCode, void*) {
    Registry& r = registry();
    std::vector<void*> programs;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        programs = r.programHandles;
    }
    // As the C runtime's exit does before ExitProcess: the program's own exit-time functions and
    // destructors, while its threads still run.
    for (void* handle : programs) __cxa_finalize(handle);
    pid_t me = currentTid();
    exitingThread.store(me);
    std::vector<ProcessExitObserver> observers;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        observers = r.observers;
    }
    for (auto observer : observers) observer(exitCode, static_cast<unsigned long>(me));
    for (auto giveUp = std::chrono::steady_clock::now() + kExitWaitForCalls;;) {
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            for (const ThreadCalls* t : r.threads) busy = busy || (t->tid != me && t->busy.load());
        }
        if (!busy || std::chrono::steady_clock::now() > giveUp) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// On the main thread, whose thread-local destructors are the first thing its exit runs, before
// any exit-time function: from there the exit's first exit-time function is registered, which
// also learns the exit code.
struct ExitWatch {
    bool armed = false;
    ~ExitWatch() {
        if (armed) on_exit(processExitBegins, nullptr);
    }
};
thread_local ExitWatch exitWatch;

void watchExitIfMainThread() {
    if (currentTid() != getpid() || exitWatched.exchange(true)) return;
    exitWatch.armed = true;
}

ThreadCalls& makeSelf() {
    std::call_once(threadKeyOnce, [] { pthread_key_create(&threadKey, threadEnded); });
    auto* t = new ThreadCalls();
    t->tid = currentTid();
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.threads.push_back(t);
    }
    pthread_setspecific(threadKey, t);
    self = t;
    return *t;
}

}  // namespace

ThreadCalls& threadCalls() {
    ThreadCalls* t = self;
    return t ? *t : makeSelf();
}

void enterCall(ThreadCalls& t) {
    if (t.depth++ > 0) return;
    // A module loaded on another thread (a worker's addon): the exit is watched from the main
    // thread's first call.
    if (windowsProcess.load(std::memory_order_relaxed) &&
        !exitWatched.load(std::memory_order_relaxed))
        watchExitIfMainThread();
    if (t.blocked == 0) t.busy.store(true);
    if (stopsNow(t)) stopForever(t);
}

void leaveCall(ThreadCalls& t) {
    if (--t.depth > 0) return;
    t.busy.store(false);
    // The call is done, but its result does not reach a thread that ExitProcess has ended.
    if (stopsNow(t)) stopForever(t);
}

BlockedInCall::BlockedInCall() : thread_(threadCalls()) {
    if (thread_.blocked++ == 0 && thread_.depth > 0) thread_.busy.store(false);
}

BlockedInCall::~BlockedInCall() {
    if (--thread_.blocked == 0 && thread_.depth > 0) thread_.busy.store(true);
}

bool stopsInWait() {
    ThreadCalls& t = threadCalls();
    return t.depth > 0 && stopsNow(t);
}

void addProcessExitObserver(ProcessExitObserver observer) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.observers.push_back(observer);
}

}  // namespace sim

extern "C" void platform_sim_windows_module(void* dsoHandle) {
    using namespace sim;
    windowsProcess.store(true);
    // The program's own module has the main program's link map, whose name is empty.
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(dsoHandle, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map &&
        map->l_name && map->l_name[0] == '\0') {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (std::find(r.programHandles.begin(), r.programHandles.end(), dsoHandle) ==
            r.programHandles.end())
            r.programHandles.push_back(dsoHandle);
    }
    watchExitIfMainThread();
}
