// Handles, events, waits, waitable timers, threads and the machine's clocks.
#include "objects.h"

#include "platform_sim/description.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace sim::kernel {
namespace {

// Allocated once and never freed, so the mutex, like the table below, stays usable from code that
// runs while static objects are being destroyed.
std::mutex& tableMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<uintptr_t, std::shared_ptr<Object>>& table() {
    static auto* t = new std::map<uintptr_t, std::shared_ptr<Object>>();
    return *t;
}
// Guarded by tableMutex. Values grow by 4 and are never reused (0x100, 0x104, 0x108, …), so a
// closed handle never names a later object.
uintptr_t nextHandle = 0x100;

// Per thread, as on Windows. Each thread sees only the errors its own calls set.
thread_local DWORD lastError = ERROR_SUCCESS;

// Handles are never the pseudo-handles of the current process (-1) and thread (-2).
constexpr uintptr_t kCurrentProcess = uintptr_t(-1);
constexpr uintptr_t kCurrentThread = uintptr_t(-2);

// Signalled while state is true. A wait that takes an auto-reset event clears it, so only one
// waiter is released. A manual-reset event stays set until ResetEvent.
struct Event : Object {
    bool manualReset = false;
    bool state = false;
    const char* typeName() const override { return "Event"; }
    bool signalled(int64_t) const override { return state; }
    void satisfy(int64_t) override {
        if (!manualReset) state = false;
    }
};

// dueNs of INT64_MAX means not armed. state latches a due time that has passed until a wait takes
// it (auto-reset) or the timer is set again.
struct Timer : Object {
    bool manualReset = false;
    bool state = false;
    int64_t dueNs = INT64_MAX;
    int64_t periodNs = 0;
    const char* typeName() const override { return "Timer"; }
    void fallDue(int64_t now) {
        if (dueNs > now) return;
        state = true;
        if (periodNs > 0) {
            // A periodic timer keeps its phase: the next due time is a whole period later.
            int64_t missed = (now - dueNs) / periodNs + 1;
            dueNs += missed * periodNs;
        } else {
            dueNs = INT64_MAX;
        }
    }
    // A due time that has passed counts as signalled before fallDue has latched it. satisfy then
    // latches it and moves the due time on.
    bool signalled(int64_t now) const override { return state || dueNs <= now; }
    void satisfy(int64_t now) override {
        fallDue(now);
        if (!manualReset) state = false;
    }
    // waitFor sleeps no later than this, so a timer wakes its waiter with nobody calling
    // notifyWaiters.
    int64_t wakeAtNs() const override { return dueNs; }
};

// Signalled once exited. suspended holds the new thread at its start until ResumeThread clears it.
// tid stays 0 until the thread has recorded its own id.
struct Thread : Object {
    bool exited = false;
    DWORD exitCode = STILL_ACTIVE;
    bool suspended = false;
    DWORD tid = 0;
    const char* typeName() const override { return "Thread"; }
    bool signalled(int64_t) const override { return exited; }
};

// Weak references, so a name resolves only while some handle or wait still holds its object. After
// that the next create under the name makes a new object.
std::map<std::wstring, std::weak_ptr<Object>>& namedObjects() {
    static auto* m = new std::map<std::wstring, std::weak_ptr<Object>>();
    return *m;
}

}  // namespace

// The table takes a shared owner, so the object lives at least as long as this handle.
HANDLE insert(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(tableMutex());
    uintptr_t value = nextHandle;
    nextHandle += 4;
    table()[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

// The returned pointer keeps the object alive even if another thread closes the handle meanwhile.
// A miss sets ERROR_INVALID_HANDLE.
std::shared_ptr<Object> lookup(HANDLE handle) {
    std::lock_guard<std::mutex> lock(tableMutex());
    auto it = table().find(reinterpret_cast<uintptr_t>(handle));
    if (it == table().end()) {
        lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return it->second;
}

bool close(HANDLE handle) {
    // Declared before the lock guard, so it is destroyed after the lock is released. An object's
    // destructor (a job's ends its members) then runs without the table lock, and close itself
    // sets no last error.
    std::shared_ptr<Object> dropped;  // destroyed outside the table lock
    std::lock_guard<std::mutex> lock(tableMutex());
    auto it = table().find(reinterpret_cast<uintptr_t>(handle));
    if (it == table().end()) return false;
    dropped = std::move(it->second);
    table().erase(it);
    return true;
}

// INFINITE never expires. Otherwise the deadline is on the machine clock, for example 250 ms gives
// now + 250,000,000 ns.
int64_t deadlineAfterMs(DWORD ms) {
    if (ms == INFINITE) return INT64_MAX;
    return sim::clockNowNs() + int64_t(ms) * 1000000;
}

namespace {

// The wait of WaitForMultipleObjects and its single-object forms, on the machine clock.
DWORD waitFor(DWORD count, const HANDLE* handles, bool waitAll, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        lastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Object>> objects;
    for (DWORD i = 0; i < count; i++) {
        // Holding the objects, not the handles, keeps them alive through the wait even if their
        // handles are closed.
        auto o = lookup(handles[i]);
        if (!o) {
            lastError = ERROR_INVALID_HANDLE;
            return WAIT_FAILED;
        }
        if (!o->grantsSynchronize()) {
            lastError = ERROR_ACCESS_DENIED;
            return WAIT_FAILED;
        }
        objects.push_back(std::move(o));
    }
    int64_t deadline = deadlineAfterMs(ms);
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    DWORD which = WAIT_TIMEOUT;
    // This runs under waitMutex, which also guards every object's state, and is re-checked on each
    // wake. With waitAll, nothing is taken until all objects are signalled, so no auto-reset
    // object is consumed by a wait that does not finish.
    auto ready = [&] {
        int64_t now = sim::clockNowNs();
        if (waitAll) {
            for (auto& o : objects) {
                if (!o->signalled(now)) return false;
            }
            for (auto& o : objects) o->satisfy(now);
            which = WAIT_OBJECT_0;
            return true;
        }
        // The lowest signalled index wins, and only it is taken.
        for (DWORD i = 0; i < count; i++) {
            if (objects[i]->signalled(now)) {
                objects[i]->satisfy(now);
                which = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        return false;
    };
    // The earliest time any object can become signalled by itself (a timer's due time). Objects
    // without one report their own default.
    auto wakeAt = [&] {
        int64_t at = INT64_MAX;
        for (auto& o : objects) at = std::min(at, o->wakeAtNs());
        return at;
    };
    // A false return means the deadline passed with ready never true. Otherwise which holds the
    // index that ready chose.
    if (!sim::waitUntil(lock, deadline, ready, wakeAt)) return WAIT_TIMEOUT;
    return which;
}

// A null or empty name always makes a new object. names[name] adds an empty entry for an unseen
// name, so lock() fails and one is made. The lookup and creation happen under tableMutex, so two
// callers with one name share an object. The same name with another type is refused with
// ERROR_INVALID_HANDLE.
std::shared_ptr<Object> findOrMake(LPCWSTR name,
                                   const std::function<std::shared_ptr<Object>()>& make,
                                   const char* type) {
    if (!name || !*name) return make();
    if (!sim::isUtf16(name)) {
        lastError = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(tableMutex());
    auto& names = namedObjects();
    if (auto existing = names[name].lock()) {
        if (std::string(existing->typeName()) != type) {
            lastError = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        lastError = ERROR_ALREADY_EXISTS;
        return existing;
    }
    auto object = make();
    names[name] = object;
    lastError = ERROR_SUCCESS;
    return object;
}

// A new handle to the object of that name (ERROR_ALREADY_EXISTS when it existed), or to a new
// unnamed object.
HANDLE createNamed(LPCWSTR name, const std::function<std::shared_ptr<Object>()>& make,
                   const char* type) {
    // The last error findOrMake set is what the caller sees: ERROR_ALREADY_EXISTS or ERROR_SUCCESS
    // for a named object. An unnamed one leaves the caller's earlier error in place.
    auto object = findOrMake(name, make, type);
    if (!object) return nullptr;
    DWORD err = lastError;
    HANDLE h = insert(std::move(object));
    lastError = err;
    return h;
}

}  // namespace
}  // namespace sim::kernel

using namespace sim::kernel;

// ---- fault points ---------------------------------------------------------------------------

namespace {
using sim::FailsWith;
// Each fault point pairs a function's name with how it fails and the value it returns when it
// does, checked by SIM_FAULT at the function's entry.
const sim::FaultPointOf<BOOL> kCloseHandle{"CloseHandle", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kDuplicateHandle{"DuplicateHandle", FailsWith::LastError, FALSE};
const sim::FaultPointOf<HANDLE> kCreateEventW{"CreateEventW", FailsWith::LastError, nullptr};
const sim::FaultPointOf<HANDLE> kCreateEventExW{"CreateEventExW", FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kSetEvent{"SetEvent", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kResetEvent{"ResetEvent", FailsWith::LastError, FALSE};
const sim::FaultPointOf<DWORD> kWaitForMultipleObjects{"WaitForMultipleObjects",
                                                       FailsWith::LastError, WAIT_FAILED};
const sim::FaultPointOf<DWORD> kWaitForSingleObject{"WaitForSingleObject", FailsWith::LastError,
                                                    WAIT_FAILED};
const sim::FaultPointOf<DWORD> kWaitForSingleObjectEx{"WaitForSingleObjectEx", FailsWith::LastError,
                                                      WAIT_FAILED};
const sim::FaultPointOf<HANDLE> kCreateWaitableTimerW{"CreateWaitableTimerW", FailsWith::LastError,
                                                      nullptr};
const sim::FaultPointOf<HANDLE> kCreateWaitableTimerExW{"CreateWaitableTimerExW",
                                                        FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kSetWaitableTimer{"SetWaitableTimer", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kCancelWaitableTimer{"CancelWaitableTimer", FailsWith::LastError,
                                                   FALSE};
const sim::FaultPointOf<BOOL> kFileTimeToSystemTime{"FileTimeToSystemTime", FailsWith::LastError,
                                                    FALSE};
const sim::FaultPointOf<HANDLE> kCreateThread{"CreateThread", FailsWith::LastError, nullptr};
const sim::FaultPointOf<DWORD> kResumeThread{"ResumeThread", FailsWith::LastError, DWORD(-1)};
const sim::FaultPointOf<BOOL> kGetExitCodeThread{"GetExitCodeThread", FailsWith::LastError, FALSE};
}  // namespace

// Lets code in other files set the calling thread's error, kept in this file's thread-local.
void sim::setThreadLastError(uint32_t code) {
    lastError = code;
}

// ---- errors ---------------------------------------------------------------------------------

DWORD WINAPI GetLastError(void) {
    return lastError;
}
void WINAPI SetLastError(DWORD code) {
    lastError = code;
}

// ---- handles --------------------------------------------------------------------------------

BOOL WINAPI CloseHandle(HANDLE h) {
    SIM_FAULT(kCloseHandle);
    auto v = reinterpret_cast<uintptr_t>(h);
    // The pseudo-handles are not in the table, and closing them succeeds without effect.
    if (v == kCurrentProcess || v == kCurrentThread) return TRUE;
    if (!close(h)) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                            LPHANDLE target, DWORD, BOOL, DWORD options) {
    SIM_FAULT(kDuplicateHandle);
    // Only handles within this process are modelled. The access and inherit arguments are ignored,
    // so the copy shares the object as it is.
    if (reinterpret_cast<uintptr_t>(sourceProcess) != kCurrentProcess ||
        reinterpret_cast<uintptr_t>(targetProcess) != kCurrentProcess || !target) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    auto object = lookup(source);
    if (!object) return FALSE;
    *target = insert(object);
    // The source is closed only after the new handle holds the object, so the object survives the
    // close.
    if (options & DUPLICATE_CLOSE_SOURCE) close(source);
    return TRUE;
}

// ---- events and waits -----------------------------------------------------------------------

namespace {
// The flag form shared by both create functions. A named event that already exists keeps its reset
// mode and state, and these flags are then unused.
HANDLE createEvent(LPCWSTR name, DWORD flags) {
    return createNamed(
        name,
        [flags] {
            auto e = std::make_shared<Event>();
            e->manualReset = (flags & CREATE_EVENT_MANUAL_RESET) != 0;
            e->state = (flags & CREATE_EVENT_INITIAL_SET) != 0;
            return std::shared_ptr<Object>(e);
        },
        "Event");
}
}  // namespace

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags, DWORD) {
    SIM_FAULT(kCreateEventExW);
    return createEvent(name, flags);
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                           LPCWSTR name) {
    SIM_FAULT(kCreateEventW);
    return createEvent(name, (manualReset ? CREATE_EVENT_MANUAL_RESET : 0) |
                                 (initialState ? CREATE_EVENT_INITIAL_SET : 0));
}

namespace {
// lookupAs checks both the handle and the type before the state changes.
BOOL setEventFunction(HANDLE h, bool state, const sim::FaultPointOf<BOOL>& point) {
    SIM_FAULT(point);
    if (!lookupAs<Event>(h)) return FALSE;
    sim::kernel::setEventState(h, state);
    return TRUE;
}
}  // namespace

bool sim::kernel::setEventState(HANDLE h, bool state) {
    // lookup would set ERROR_INVALID_HANDLE on a miss. The saved value is restored so other files
    // can call this without disturbing the caller's error.
    DWORD saved = lastError;
    auto e = std::dynamic_pointer_cast<Event>(lookup(h));
    lastError = saved;
    if (!e) return false;
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        e->state = state;
    }
    // Only setting can make a wait ready, so a reset wakes nobody.
    if (state) sim::notifyWaiters();
    return true;
}

BOOL WINAPI SetEvent(HANDLE h) {
    sim::PlatformCall platformCall;  // its fault point is checked in setEventFunction
    return setEventFunction(h, true, kSetEvent);
}
BOOL WINAPI ResetEvent(HANDLE h) {
    sim::PlatformCall platformCall;
    return setEventFunction(h, false, kResetEvent);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    SIM_FAULT(kWaitForMultipleObjects);
    return waitFor(count, handles, waitAll != FALSE, ms);
}

// One object with waitAll false, so success is always WAIT_OBJECT_0.
DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) {
    SIM_FAULT(kWaitForSingleObject);
    return waitFor(1, &h, false, ms);
}

// The alertable flag is ignored, since no completion routines are queued.
DWORD WINAPI WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL) {
    SIM_FAULT(kWaitForSingleObjectEx);
    return waitFor(1, &h, false, ms);
}

void WINAPI Sleep(DWORD ms) {
    sim::PlatformCall platformCall;  // no fault point: it cannot fail
    // Sleep(0) yields the processor and does not touch the machine clock.
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    int64_t deadline = deadlineAfterMs(ms);
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    // The condition is never true, so this returns only when the machine clock reaches the
    // deadline.
    sim::waitUntil(lock, deadline, [] { return false; });
}

// Not alertable, so it never returns WAIT_IO_COMPLETION.
DWORD WINAPI SleepEx(DWORD ms, BOOL) {
    Sleep(ms);
    return 0;
}

// ---- waitable timers ------------------------------------------------------------------------

namespace {
// Description section "kernel": { "highResolutionTimers": true } (false: a Windows before 10
// version 1803, which refuses the flag).
bool parseHighResolutionTimers(const sim::desc::Field& section) {
    return section["highResolutionTimers"].boolean(true);
}
const sim::desc::Section<bool> kHighResolutionTimers{"kernel", parseHighResolutionTimers};

// Unknown flag bits are refused. So is the high-resolution flag on a machine without it, or
// together with a name: with L"t" and CREATE_WAITABLE_TIMER_HIGH_RESOLUTION the call fails with
// ERROR_INVALID_PARAMETER.
HANDLE createTimer(LPCWSTR name, DWORD flags) {
    constexpr DWORD known =
        CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION;
    bool highRes = (flags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) != 0;
    // High-resolution timers exist from Windows 10 1803 on; the machine may be older. They are
    // never named.
    bool highResAvailable = kHighResolutionTimers.get();
    if ((flags & ~known) || (highRes && (!highResAvailable || (name && *name)))) {
        lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return createNamed(
        name,
        [flags] {
            auto t = std::make_shared<Timer>();
            t->manualReset = (flags & CREATE_WAITABLE_TIMER_MANUAL_RESET) != 0;
            return std::shared_ptr<Object>(t);
        },
        "Timer");
}
}  // namespace

HANDLE WINAPI CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags, DWORD) {
    SIM_FAULT(kCreateWaitableTimerExW);
    return createTimer(name, flags);
}

HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR name) {
    SIM_FAULT(kCreateWaitableTimerW);
    return createTimer(name, manualReset ? CREATE_WAITABLE_TIMER_MANUAL_RESET : 0);
}

BOOL WINAPI SetWaitableTimer(HANDLE h, const LARGE_INTEGER* due, LONG periodMs,
                             PTIMERAPCROUTINE routine, LPVOID, BOOL) {
    SIM_FAULT(kSetWaitableTimer);
    if (!due || periodMs < 0 || routine) {
        // Completion routines need alertable waits, which this machine does not model.
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    auto t = lookupAs<Timer>(h);
    if (!t) return FALSE;
    // Due times are kept on the machine clock, in nanoseconds since boot.
    int64_t now = sim::clockNowNs();
    int64_t at;
    if (due->QuadPart < 0) {
        // Example: a due of -10,000,000 (one second in 100-ns units) gives now + 1,000,000,000 ns.
        at = now + (-due->QuadPart) * 100;  // relative, 100-ns units
    } else {
        // An absolute FILETIME minus the FILETIME at boot, times 100. A time before boot lands in
        // the past and falls due at once.
        at = (due->QuadPart - sim::systemTimeAtBoot100ns()) * 100;  // absolute FILETIME (UTC)
    }
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        // Setting the timer drops a signal already latched, and waiters are woken below so they
        // take the new due time into account.
        t->state = false;
        t->dueNs = at;
        t->periodNs = int64_t(periodMs) * 1000000;
    }
    sim::notifyWaiters();
    lastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL WINAPI CancelWaitableTimer(HANDLE h) {
    SIM_FAULT(kCancelWaitableTimer);
    auto t = lookupAs<Timer>(h);
    if (!t) return FALSE;
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    // A signal already latched stays. No waiter is woken, since cancelling cannot make a wait
    // ready.
    t->dueNs = INT64_MAX;
    t->periodNs = 0;
    return TRUE;
}

// ---- time -----------------------------------------------------------------------------------

ULONGLONG WINAPI GetTickCount64(void) {
    // Milliseconds since the machine's boot, from its clock.
    return ULONGLONG(sim::clockNowNs() / 1000000);
}
DWORD WINAPI GetTickCount(void) {
    // The 32-bit form wraps after 2^32 ms, about 49.7 days.
    return DWORD(GetTickCount64());
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* f) {
    // At 10 MHz one count is 100 ns, which matches the division in QueryPerformanceCounter.
    f->QuadPart = 10000000;  // 10 MHz, as on current Windows
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* c) {
    c->QuadPart = sim::clockNowNs() / 100;
    return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft) {
    // Wall time is the boot FILETIME plus the elapsed 100-ns units, split into two 32-bit halves.
    int64_t t = sim::systemTimeAtBoot100ns() + sim::clockNowNs() / 100;
    ft->dwLowDateTime = DWORD(uint64_t(t));
    ft->dwHighDateTime = DWORD(uint64_t(t) >> 32);
}

namespace {
BOOL fileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    // Values with the top bit set are refused, as the signed conversion below would not hold them.
    uint64_t t = (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    if (t >= 0x8000000000000000ull) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // 11644473600 seconds separate the FILETIME epoch (1601) from the Unix epoch (1970). Example:
    // t = 116444736000000000 gives 0, that is 1970-01-01 00:00:00.000.
    int64_t unixSeconds = int64_t(t / 10000000) - 11644473600LL;
    time_t tt = time_t(unixSeconds);
    tm parts{};
    gmtime_r(&tt, &parts);
    st->wYear = WORD(parts.tm_year + 1900);
    st->wMonth = WORD(parts.tm_mon + 1);
    st->wDayOfWeek = WORD(parts.tm_wday);
    st->wDay = WORD(parts.tm_mday);
    st->wHour = WORD(parts.tm_hour);
    st->wMinute = WORD(parts.tm_min);
    st->wSecond = WORD(parts.tm_sec);
    // Milliseconds come from the 100-ns count itself, since the time_t conversion drops them.
    st->wMilliseconds = WORD((t / 10000) % 1000);
    return TRUE;
}

}  // namespace

BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    SIM_FAULT(kFileTimeToSystemTime);
    return fileTimeToSystemTime(ft, st);
}

void WINAPI GetSystemTime(LPSYSTEMTIME st) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // The internal form skips the fault point, and the clock's FILETIME never has its top bit set.
    fileTimeToSystemTime(&ft, st);
}

// ---- threads and processes ------------------------------------------------------------------

DWORD WINAPI GetCurrentThreadId(void) {
    // The Linux thread id is unique among live threads and never 0, which CreateThread relies on
    // when it waits for it.
    return DWORD(syscall(SYS_gettid));
}
DWORD WINAPI GetCurrentProcessId(void) {
    return DWORD(getpid());
}
// A fixed value that is never in the handle table, so it need not be closed.
HANDLE WINAPI GetCurrentProcess(void) {
    return reinterpret_cast<HANDLE>(kCurrentProcess);
}
HANDLE WINAPI GetCurrentThread(void) {
    return reinterpret_cast<HANDLE>(kCurrentThread);
}

namespace {

// The threads CreateThread made, guarded by sim::waitMutex().
std::vector<std::weak_ptr<Thread>>& createdThreads() {
    static auto* threads = new std::vector<std::weak_ptr<Thread>>();
    return *threads;
}

// ExitProcess ends every other thread: their handles are signalled, with the process's exit
// code, before the libraries' exit-time functions run (and may wait on them).
void threadsEndWithProcess(int exitCode, unsigned long exitingThread) {
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        for (auto& weak : createdThreads()) {
            auto t = weak.lock();
            if (!t || t->exited || t->tid == DWORD(exitingThread)) continue;
            t->exitCode = DWORD(exitCode);
            t->exited = true;
        }
    }
    sim::notifyWaiters();
}

// The comma expression registers the observer during static initialisation. The bool itself is
// never read.
const bool threadsObserveExit = (sim::addProcessExitObserver(threadsEndWithProcess), true);

}  // namespace

// The new thread records its id, then waits under waitMutex until it is not suspended. The creator
// waits until that id is stored, so the id returned through threadId is known and the local atomic
// is not read after this call. The handle is inserted only after the thread exists.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start,
                           LPVOID param, DWORD flags, LPDWORD threadId) {
    SIM_FAULT(kCreateThread);
    if (!start) {
        lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    auto t = std::make_shared<Thread>();
    t->suspended = (flags & CREATE_SUSPENDED) != 0;
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        auto& threads = createdThreads();
        std::erase_if(threads, [](const std::weak_ptr<Thread>& w) { return w.expired(); });
        threads.push_back(t);
    }
    std::atomic<DWORD> tid{0};
    try {
        std::thread([t, start, param, &tid] {
            tid.store(GetCurrentThreadId());
            {
                std::unique_lock<std::mutex> lock(sim::waitMutex());
                t->tid = tid.load();
                sim::notifyWaiters();
                sim::waitUntil(lock, INT64_MAX, [&] { return !t->suspended; });
            }
            DWORD code = start(param);
            {
                std::lock_guard<std::mutex> lock(sim::waitMutex());
                // Ended already when the process's exit ended it.
                if (!t->exited) t->exitCode = code;
                t->exited = true;
            }
            sim::notifyWaiters();
        }).detach();
    } catch (const std::system_error&) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(sim::waitMutex());
        // Waiting on INT64_MAX does not depend on the machine clock: the thread's notifyWaiters
        // above ends it.
        sim::waitUntil(lock, INT64_MAX, [&] { return t->tid != 0; });
    }
    if (threadId) *threadId = tid.load();
    return insert(t);
}

DWORD WINAPI ResumeThread(HANDLE h) {
    SIM_FAULT(kResumeThread);
    // Objects with their own resume (a process started held) report their count. For the test's
    // held probe that is 1 and then 0.
    if (auto object = lookup(h)) {
        DWORD count = 0;
        if (object->resume(&count)) return count;
    }
    auto t = lookupAs<Thread>(h);
    if (!t) return DWORD(-1);
    DWORD previous;
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        // Threads here count at most one suspension, so the result is 1 or 0.
        previous = t->suspended ? 1 : 0;
        t->suspended = false;
    }
    sim::notifyWaiters();
    return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE h, LPDWORD code) {
    SIM_FAULT(kGetExitCodeThread);
    auto t = lookupAs<Thread>(h);
    if (!t || !code) return FALSE;
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    *code = t->exitCode;
    return TRUE;
}
