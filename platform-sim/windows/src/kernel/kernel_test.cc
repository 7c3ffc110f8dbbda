/*
 * Checks the simulated Windows kernel: type widths and HRESULT encodings, per-thread last error,
 * handle closing, events and waits, clocks, waitable timers, threads and system message texts.
 * Most tests build a simctl::ScopedMachine first. The ManualClock fixture also switches that
 * machine's clock to manual, so time moves only through simctl::advanceClockMs or the simulator
 * host command. Waiter runs a blocking call on a std::thread so a test can check, with short real
 * sleeps, that the call stays blocked until a signal or clock advance and then returns.
 * EXPECT_FAILS_WITH takes a call, its expected failing result and an expected error code.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {
using namespace std::chrono_literals;

// A machine whose clock moves only when a test advances it.
struct ManualClock : testing::Test {
    // Declared as a member, so the machine is built before the constructor body runs and
    // setClockManual applies to it.
    simctl::ScopedMachine machine;
    ManualClock() { simctl::setClockManual(true); }
};

// Runs `wait` on a thread and reports whether it has returned.
struct Waiter {
    // done and result are declared before thread, so they are initialized before the thread starts
    // and writes them.
    std::atomic<bool> done{false};
    std::atomic<DWORD> result{0xDEAD};
    std::thread thread;
    // wait is copied into the thread's lambda, so the caller's function object may go out of scope
    // once construction returns.
    explicit Waiter(std::function<DWORD()> wait)
        : thread([this, wait] {
              result = wait();
              done = true;
          }) {}
    // Joining means a wait that never returns hangs the test at end of scope; the tests end each
    // wait before their Waiter is destroyed.
    ~Waiter() { thread.join(); }
    // Polls every 5 ms, up to 400 times, so the call gets about 2 s of real time before this
    // reports false.
    bool finishesSoon() {
        for (int i = 0; i < 400 && !done; i++) std::this_thread::sleep_for(5ms);
        return done;
    }
    // Gives the thread 50 ms of real time; true only shows the call had not returned within that
    // window.
    bool stillWaiting() {
        std::this_thread::sleep_for(50ms);
        return !done;
    }
};

// These are the widths of 64-bit Windows: LONG and ULONG stay 4 bytes while pointer-sized types
// such as HANDLE and ULONG_PTR are 8.
TEST(WindowsTypes, HaveWindowsWidths) {
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(ULONG), 4u);
    EXPECT_EQ(sizeof(HRESULT), 4u);
    EXPECT_EQ(sizeof(BOOL), 4u);
    EXPECT_EQ(sizeof(WORD), 2u);
    EXPECT_EQ(sizeof(ULONG_PTR), 8u);
    EXPECT_EQ(sizeof(WPARAM), 8u);
    EXPECT_EQ(sizeof(LPARAM), 8u);
    EXPECT_EQ(sizeof(SIZE_T), 8u);
    EXPECT_EQ(sizeof(HANDLE), 8u);
    EXPECT_EQ(sizeof(LARGE_INTEGER), 8u);
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_EQ(uint32_t(E_FAIL), 0x80004005u);
    // HRESULT_FROM_WIN32 sets the failure bit and facility 7 over the Win32 code, so
    // ERROR_ACCESS_DENIED (5) becomes 0x80070005.
    EXPECT_EQ(uint32_t(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
    EXPECT_EQ(uint32_t(HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)), 0x80070492u);
    // Zero maps to S_OK rather than to 0x80070000, so success stays success.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(WAIT_TIMEOUT, 258);
    EXPECT_EQ(WAIT_FAILED, 0xFFFFFFFFu);
}

// A new thread starts with a last error of 0, and its own SetLastError leaves the creating
// thread's value untouched.
TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread([] {
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(ERROR_INVALID_HANDLE);
    }).join();
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST(Handles, ClosingTwiceFails) {
    simctl::ScopedMachine machine;
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    // The second close fails with ERROR_INVALID_HANDLE, and the closed handle can no longer be
    // waited on.
    EXPECT_FAILS_WITH(CloseHandle(e), FALSE, ERROR_INVALID_HANDLE);
    EXPECT_FAILS_WITH(WaitForSingleObject(e, 0), WAIT_FAILED, ERROR_INVALID_HANDLE);
    // Closing the pseudo-handle of the current process still reports success.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(Events, AutoResetIsTakenByOneWaitAndManualResetStays) {
    simctl::ScopedMachine machine;
    HANDLE autoEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manualEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // A zero timeout only polls: the first wait takes the auto-reset event's signal so the second
    // times out, while the manual-reset event stays signalled until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    ResetEvent(manualEvent);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(autoEvent);
    CloseHandle(manualEvent);
}

TEST(Events, LowestSignalledIndexWinsAndOnlyItIsTaken) {
    simctl::ScopedMachine machine;
    HANDLE h[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                   CreateEventW(nullptr, FALSE, TRUE, nullptr),
                   CreateEventW(nullptr, FALSE, TRUE, nullptr)};
    // Only h[1] and h[2] start signalled; a wait-any returns the lowest signalled index and resets
    // only that event, so the calls give 1, then 2, then a timeout.
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), DWORD(WAIT_TIMEOUT));
    // Waiting for all takes none until every one is set.
    SetEvent(h[0]);
    SetEvent(h[1]);
    // With h[2] still unset the wait-all takes nothing, so h[0] and h[1] stay signalled for the
    // next call.
    EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), DWORD(WAIT_TIMEOUT));
    SetEvent(h[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), WAIT_OBJECT_0);
    // The successful wait-all reset all three auto-reset events, so nothing is left for a
    // wait-any.
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), DWORD(WAIT_TIMEOUT));
    // A count of zero is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(WaitForMultipleObjects(0, h, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    for (HANDLE x : h) CloseHandle(x);
}

TEST(Events, NamedEventIsSharedAndReportsThatItExisted) {
    simctl::ScopedMachine machine;
    // The first create sets ERROR_SUCCESS rather than leaving an older last error; creating it
    // again yields a handle to the same object and sets ERROR_ALREADY_EXISTS.
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"Local\\probe");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE b = CreateEventW(nullptr, TRUE, FALSE, L"Local\\probe");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
}

// Names and message texts are UTF-16: a pair names its own object (another character with the
// same first unit names another), a unit above 0xFFFF is refused.
TEST(Kernel, WideTextIsUtf16) {
    simctl::ScopedMachine machine;
    const std::wstring name = L"Local\\probe " + kWideEmoji;
    const std::wstring other = L"Local\\probe " + std::wstring{wchar_t(0xD83D), wchar_t(0xDE01)};
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    // CreateEventExW with the same name opens the event behind a, so a signal on a is seen through
    // b but not through c.
    HANDLE b = CreateEventExW(nullptr, name.c_str(), 0, EVENT_ALL_ACCESS);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    HANDLE c = CreateEventW(nullptr, TRUE, FALSE, other.c_str());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(c, 0), DWORD(WAIT_TIMEOUT));
    for (HANDLE h : {a, b, c}) CloseHandle(h);

    // Each named-object creator refuses the malformed name with ERROR_INVALID_NAME and a null
    // handle.
    const std::wstring bad = L"Local\\probe " + kNotUtf16;
    EXPECT_FAILS_WITH(CreateEventW(nullptr, TRUE, FALSE, bad.c_str()), HANDLE(nullptr),
                      ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(CreateEventExW(nullptr, bad.c_str(), 0, EVENT_ALL_ACCESS), HANDLE(nullptr),
                      ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(CreateWaitableTimerW(nullptr, TRUE, bad.c_str()), HANDLE(nullptr),
                      ERROR_INVALID_NAME);
    EXPECT_FAILS_WITH(CreateWaitableTimerExW(nullptr, bad.c_str(), 0, TIMER_ALL_ACCESS),
                      HANDLE(nullptr), ERROR_INVALID_NAME);

    wchar_t buffer[16];
    const std::wstring text = L"a" + kWideEmoji;
    // The count is in UTF-16 units, one for the letter and two for the pair, so 3; text from
    // FORMAT_MESSAGE_FROM_STRING gets no CR LF appended.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, text.c_str(), 0, 0, buffer, 16, nullptr),
              3u);
    EXPECT_EQ(std::wstring(buffer), text);
    // A malformed source string fails with ERROR_INVALID_PARAMETER, not ERROR_INVALID_NAME.
    EXPECT_FAILS_WITH(
        FormatMessageW(FORMAT_MESSAGE_FROM_STRING, bad.c_str(), 0, 0, buffer, 16, nullptr), 0u,
        ERROR_INVALID_PARAMETER);
}

TEST(Events, InjectedFailureSetsTheLastError) {
    simctl::ScopedMachine machine;
    // After the injected failure the next CreateEventW succeeds again.
    simctl::injectFault("CreateEventW", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FAILS_WITH(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr,
                      ERROR_NOT_ENOUGH_MEMORY);
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(e, nullptr);
    CloseHandle(e);
}

TEST(Events, SetEventWakesAnInfiniteWait) {
    simctl::ScopedMachine machine;
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // INFINITE never times out, so only SetEvent can end this wait.
    Waiter w([e] { return WaitForSingleObject(e, INFINITE); });
    EXPECT_TRUE(w.stillWaiting());
    SetEvent(e);
    EXPECT_TRUE(w.finishesSoon());
    EXPECT_EQ(w.result, WAIT_OBJECT_0);
    CloseHandle(e);
}

TEST_F(ManualClock, TimedWaitEndsExactlyWhenTheClockReachesItsDeadline) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The 500 ms timeout runs on simulated time only: 499 ms leaves the wait pending and the last
    // 1 ms ends it with WAIT_TIMEOUT.
    Waiter w([e] { return WaitForSingleObject(e, 500); });
    EXPECT_TRUE(w.stillWaiting());
    simctl::advanceClockMs(499);
    EXPECT_TRUE(w.stillWaiting());
    simctl::advanceClockMs(1);
    EXPECT_TRUE(w.finishesSoon());
    EXPECT_EQ(w.result, DWORD(WAIT_TIMEOUT));
    CloseHandle(e);
}

TEST_F(ManualClock, AdvanceFromAnotherProcessWakesSleep) {
    ULONGLONG before = GetTickCount64();
    Waiter w([] {
        Sleep(1000);
        return DWORD(0);
    });
    EXPECT_TRUE(w.stillWaiting());
    // The SIMHOST command advances this machine's clock from a separate process; Sleep(1000) wakes
    // and the tick count has moved by exactly 1000 ms.
    ASSERT_EQ(RunCommand(std::string(SIMHOST) + " clock advance 1000").exitCode, 0);
    EXPECT_TRUE(w.finishesSoon());
    EXPECT_EQ(GetTickCount64() - before, 1000u);
}

TEST_F(ManualClock, ClocksAgree) {
    LARGE_INTEGER f, c0, c1;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // The frequency is 10,000,000 counts a second, the same 100 ns unit as FILETIME, so 1234 ms
    // reads as 12,340,000 in both.
    EXPECT_EQ(f.QuadPart, 10000000);
    QueryPerformanceCounter(&c0);
    ULONGLONG t0 = GetTickCount64();
    FILETIME ft0, ft1;
    GetSystemTimeAsFileTime(&ft0);
    simctl::advanceClockMs(1234);
    QueryPerformanceCounter(&c1);
    GetSystemTimeAsFileTime(&ft1);
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, 12340000);
    EXPECT_EQ(GetTickCount64() - t0, 1234u);
    // FILETIME splits its 64-bit count of 100 ns units into two 32-bit halves; ticks rejoins them.
    auto ticks = [](FILETIME ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; };
    EXPECT_EQ(ticks(ft1) - ticks(ft0), 12340000u);
}

TEST(SystemTime, StartsAtTheDescriptionsTime) {
    simctl::Json d = simctl::defaultDescription();
    // Uptime starts at 5000 ms, so GetTickCount64 reads 5000 before any advance.
    d["clock"] = {{"mode", "manual"}, {"uptimeMs", 5000}, {"systemTime", "2026-03-01T12:00:00Z"}};
    simctl::ScopedMachine machine(d);
    EXPECT_EQ(GetTickCount64(), 5000u);
    // 61001 ms is 1 min, 1 s and 1 ms past the start time, giving 12:01:01.001.
    simctl::advanceClockMs(61001);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2026);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 0);  // a Sunday
    EXPECT_EQ(st.wHour, 12);
    EXPECT_EQ(st.wMinute, 1);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wMilliseconds, 1);
}

TEST_F(ManualClock, RelativeTimerFallsDueOnTheClock) {
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
    ASSERT_NE(t, nullptr);
    // A negative due time counts from now in 100 ns units; a positive one would be absolute.
    LARGE_INTEGER due;
    due.QuadPart = -100000;  // 10 ms, relative
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    Waiter w([t] { return WaitForSingleObject(t, INFINITE); });
    EXPECT_TRUE(w.stillWaiting());
    // 9 ms of the 10 leaves the timer unset; the 10th millisecond makes it due.
    simctl::advanceClockMs(9);
    EXPECT_TRUE(w.stillWaiting());
    simctl::advanceClockMs(1);
    EXPECT_TRUE(w.finishesSoon());
    EXPECT_EQ(w.result, WAIT_OBJECT_0);
    // An auto-reset one-shot timer is signalled once.
    EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(t);
}

TEST_F(ManualClock, PeriodicTimerKeepsItsPhase) {
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    LARGE_INTEGER due;
    // -10 * 10000 is 10 ms relative; with a 16 ms period the timer falls due at 10 ms, then 26 ms,
    // 42 ms and so on.
    due.QuadPart = -10 * 10000;
    ASSERT_TRUE(SetWaitableTimer(t, &due, 16, nullptr, nullptr, FALSE));
    simctl::advanceClockMs(10);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT));
    // The next due time counts from the first due time, not from the wait that took the signal, so
    // 25 ms is still early and 26 ms is due.
    simctl::advanceClockMs(15);
    EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT));
    simctl::advanceClockMs(1);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    CloseHandle(t);
}

TEST(Timers, HighResolutionNeedsAnUnnamedTimerOnANewEnoughSystem) {
    {
        // The block ends the default machine before old is built from the changed description.
        simctl::ScopedMachine machine;
        // A named high-resolution timer is refused even where high resolution is available.
        EXPECT_EQ(CreateWaitableTimerExW(nullptr, L"named", CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS),
                  nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    simctl::Json d = simctl::defaultDescription();
    d["kernel"] = {{"highResolutionTimers", false}};
    simctl::ScopedMachine old(d);
    // With highResolutionTimers off the flag is refused even for an unnamed timer, while flags 0
    // still work.
    EXPECT_EQ(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    HANDLE plain = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    EXPECT_NE(plain, nullptr);
    CloseHandle(plain);
}

TEST(Threads, RunSignalTheirHandleAndKeepTheirExitCode) {
    simctl::ScopedMachine machine;
    // Statics let the captureless lambda reach them; only a lambda without captures converts to
    // the function pointer CreateThread takes.
    static std::atomic<DWORD> seenId{0};
    static DWORD exitCode = 42;
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            seenId = GetCurrentThreadId();
            // The routine's return value becomes the thread's exit code, read back through
            // GetExitCodeThread.
            return *static_cast<DWORD*>(p);
        },
        &exitCode, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seenId.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
    // The simulated process id is the host process id.
    EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
}

TEST(Threads, SuspendedThreadStartsOnResume) {
    simctl::ScopedMachine machine;
    static std::atomic<bool> ran{false};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            ran = true;
            return 0;
        },
        nullptr, CREATE_SUSPENDED, nullptr);
    // 30 ms of real time without the routine running shows CREATE_SUSPENDED held it.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ran);
    // ResumeThread returns the suspend count before the call, 1 for a thread created suspended.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    CloseHandle(t);
}

TEST(FormatMessage, GivesTheSystemTextWithItsLineEnd) {
    wchar_t buffer[256];
    struct {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {DWORD(E_FAIL), L"Unspecified error\r\n"},
        {DWORD(E_INVALIDARG), L"The parameter is incorrect.\r\n"},
        {DWORD(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), L"Access is denied.\r\n"},
        {ERROR_INVALID_HANDLE, L"The handle is invalid.\r\n"},
        {DWORD(RPC_E_CHANGED_MODE), L"Cannot change thread mode after it is set.\r\n"},
    };
    for (const auto& c : cases) {
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, c.code, 0, buffer, 256, nullptr);
        // n excludes the terminator and includes the CR LF that system texts get.
        EXPECT_EQ(std::wstring(buffer, n), c.text);
    }
    // An unknown code returns 0 and sets last error 317, the message-not-found code.
    EXPECT_EQ(
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x8BADF00D, 0, buffer, 256, nullptr),
        0u);
    EXPECT_EQ(GetLastError(), 317u);
    // The 19-unit "Unspecified error\r\n" plus its terminator needs 20 units, so a 5-unit buffer
    // fails.
    EXPECT_EQ(
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_FAIL), 0, buffer, 5, nullptr),
        0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    LPWSTR allocated = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer to new storage,
    // released below with LocalFree.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                             DWORD(E_FAIL), 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::wstring(allocated, n), L"Unspecified error\r\n");
    LocalFree(allocated);
}

}  // namespace
