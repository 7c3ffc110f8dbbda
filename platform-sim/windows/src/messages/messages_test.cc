// The messages family: thread message queues (posting, retrieval order and filters, WM_QUIT, the
// queue's life and its limit, calls sent to a thread while it waits), window classes and windows
// of the process, and window timers on the machine clock.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../messages/message_queue.h"
#include "platform_sim/control.h"
#include "test_util.h"

namespace {

// A thread that has made its queue and then waits for `go` before retrieving messages.
struct QueueThread {
    // Written by the new thread only after its queue exists; the constructor spins while it is
    // zero, so `id` can be posted to as soon as construction returns.
    std::atomic<DWORD> id{0};
    // Holds the body back so the test can post or send to the thread before it starts retrieving,
    // which fixes the order the messages are found in.
    std::atomic<bool> go{false};
    std::thread thread;
    template <typename Body>
    explicit QueueThread(Body body) {
        // The lambda captures `this`, so the object must outlive the thread; the destructor joins
        // before the members go.
        thread = std::thread([this, body] {
            MSG m;
            // This must come before `id` is published, because posting to a thread that has no
            // queue fails with ERROR_INVALID_THREAD_ID.
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            id = GetCurrentThreadId();
            while (!go) std::this_thread::yield();
            body();
        });
        while (id == 0) std::this_thread::yield();
    }
    // Releasing `go` here lets a body the test never released still run and end. A body that loops
    // on GetMessageW ends only on WM_QUIT or an error, so without one the join would block.
    ~QueueThread() {
        go = true;
        if (thread.joinable()) thread.join();
    }
};

// Everything is posted before `go`, so the loop finds the three messages already queued, in the
// order they were posted.
TEST(ThreadMessages, ArriveInOrderAndWmQuitEndsTheLoop) {
    simctl::ScopedMachine machine;
    std::vector<UINT> got;
    int quitCode = -1;
    {
        QueueThread t([&] {
            MSG m;
            BOOL r;
            while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) got.push_back(m.message);
            EXPECT_EQ(r, 0);
            quitCode = int(m.wParam);
        });
        EXPECT_TRUE(PostThreadMessageW(t.id, WM_APP + 1, 0, 0));
        EXPECT_TRUE(PostThreadMessageW(t.id, WM_APP + 2, 0, 0));
        // A posted WM_QUIT queues like any other message; retrieving it makes GetMessageW return
        // 0, with the exit code in wParam.
        EXPECT_TRUE(PostThreadMessageW(t.id, WM_QUIT, 7, 0));
        t.go = true;
    }
    // WM_QUIT ends the loop before it is recorded, so only the two application messages appear.
    EXPECT_EQ(got, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
    EXPECT_EQ(quitCode, 7);
}

// PostQuitMessage is called first, yet WM_QUIT comes only after the posted messages have been
// taken.
TEST(ThreadMessages, PeekFiltersAndPostQuitMessageComesLast) {
    simctl::ScopedMachine machine;
    MSG m{};
    // Besides finding nothing, this call gives the main thread its queue, so the posts to `self`
    // below succeed.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DWORD self = GetCurrentThreadId();
    PostQuitMessage(3);
    ASSERT_TRUE(PostThreadMessageW(self, WM_APP + 5, 11, 22));
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
    // WM_USER and WM_QUIT both lie below WM_APP, so this range can only match WM_APP + 5.
    // PM_NOREMOVE copies the message, so the next peek finds it again.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP + 10, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_APP + 5));
    EXPECT_EQ(m.wParam, WPARAM(11));
    EXPECT_EQ(m.lParam, LPARAM(22));
    // The handle -1 matches only messages posted with no window, and thread messages are such
    // messages.
    ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_APP + 5));
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, UINT(WM_USER));
    // FALSE is the WM_QUIT result; wParam carries PostQuitMessage's code 3. Taking it clears the
    // request, so the last peek finds nothing.
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, WPARAM(3));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(ThreadMessages, PostingNeedsAQueueAndRoomInIt) {
    simctl::ScopedMachine machine;
    DWORD ended = 0;
    // The thread makes a queue and then ends; the queue goes with it, so posting to its id is
    // refused.
    std::thread([&] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        ended = GetCurrentThreadId();
    }).join();
    EXPECT_FAILS_WITH(PostThreadMessageW(ended, WM_APP, 0, 0), FALSE, ERROR_INVALID_THREAD_ID);
    std::atomic<DWORD> noQueue{0};  // read by this thread while the other writes it
    std::atomic<bool> done{false};
    // This thread never calls a message function, so it never gets a queue, even while it is
    // alive.
    std::thread quiet([&] {
        noQueue = GetCurrentThreadId();
        while (!done) std::this_thread::yield();
    });
    while (noQueue == 0) std::this_thread::yield();
    EXPECT_FAILS_WITH(PostThreadMessageW(noQueue, WM_APP, 0, 0), FALSE, ERROR_INVALID_THREAD_ID);
    done = true;
    quiet.join();
    DWORD self = GetCurrentThreadId();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    // 10000 posts fill the queue to its limit exactly; the next post fails with
    // ERROR_NOT_ENOUGH_QUOTA and leaves the queue unchanged.
    for (int i = 0; i < 10000; i++) ASSERT_TRUE(PostThreadMessageW(self, WM_APP, 0, 0));
    EXPECT_FAILS_WITH(PostThreadMessageW(self, WM_APP, 0, 0), FALSE, ERROR_NOT_ENOUGH_QUOTA);
    // Empties the queue again before the error check below.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    // -1 is GetMessageW's error return, kept apart from 0, which means WM_QUIT.
    EXPECT_FAILS_WITH(GetMessageW(nullptr, nullptr, 0, 0), BOOL(-1), ERROR_NOACCESS);
}

// A sent call runs only on the target thread and only while that thread retrieves messages.
TEST(ThreadMessages, SentCallsRunOnTheThreadWhileItWaitsAndTimeOutOtherwise) {
    simctl::ScopedMachine machine;
    std::atomic<DWORD> ranOn{0};
    QueueThread t([&] {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        }
    });
    // Not retrieving yet: the call is withdrawn when its time is up.
    auto late = sim::messages::sendToThread(
        t.id, [] { return LRESULT(1); }, simctl::clockNowNs() + 20000000);
    // The deadline is 20 ms (20000000 ns) of machine time ahead. The thread is still spinning on
    // `go`, so the call never begins and is withdrawn with no result.
    EXPECT_FALSE(late.has_value());
    t.go = true;
    // INT64_MAX waits with no deadline. The call runs inside the thread's GetMessageW, so `ranOn`
    // records that thread's id, and its 42 comes back to the sender.
    auto answer = sim::messages::sendToThread(
        t.id,
        [&] {
            ranOn = GetCurrentThreadId();
            return LRESULT(42);
        },
        INT64_MAX);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 42);
    EXPECT_EQ(ranOn.load(), t.id.load());
    // Ends the body's GetMessageW loop so the destructor's join can return.
    EXPECT_TRUE(PostThreadMessageW(t.id, WM_QUIT, 0, 0));
}

// Every class and window here uses this one instance handle. Classes are looked up per instance,
// so a creation with a null instance does not find them.
HINSTANCE instance() {
    return reinterpret_cast<HINSTANCE>(0x140000000);
}

// Shared by every window using recordingProc, and kept across tests, so each test clears it before
// it looks.
std::vector<UINT>& seen() {
    static std::vector<UINT> s;
    return s;
}
LRESULT CALLBACK recordingProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    seen().push_back(message);
    return DefWindowProcW(hwnd, message, w, l);
}
LRESULT CALLBACK refusingProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    // -1 from WM_CREATE makes CreateWindowExW fail and return null.
    if (message == WM_CREATE) return -1;
    return DefWindowProcW(hwnd, message, w, l);
}

ATOM registerClass(LPCWSTR name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    // cbSize must be exact; one byte short is refused with ERROR_INVALID_PARAMETER.
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance();
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

HWND createWindow(LPCWSTR cls, HWND parent = nullptr) {
    return CreateWindowExW(0, cls, L"t", 0, 0, 0, 1, 1, parent, nullptr, instance(), nullptr);
}

TEST(Messages, ClassesAreRegisteredOncePerInstanceAndFoundWithoutRegardToCase) {
    simctl::ScopedMachine machine;
    EXPECT_NE(registerClass(L"MsgTestClassA", DefWindowProcW), 0);
    // Registering the same name in lower case under the same instance fails, so names are compared
    // without regard to case.
    EXPECT_FAILS_WITH(registerClass(L"msgtestclassa", DefWindowProcW), ATOM(0),
                      ERROR_CLASS_ALREADY_EXISTS);
    WNDCLASSEXW bad{};
    bad.cbSize = sizeof bad - 1;
    bad.lpfnWndProc = DefWindowProcW;
    bad.lpszClassName = L"MsgTestBad";
    EXPECT_FAILS_WITH(RegisterClassExW(&bad), ATOM(0), ERROR_INVALID_PARAMETER);
    // The upper-case spelling finds the class registered above.
    HWND w = createWindow(L"MSGTESTCLASSA");
    ASSERT_NE(w, nullptr);
    // A class cannot be unregistered while any of its windows exists.
    EXPECT_FAILS_WITH(UnregisterClassW(L"MsgTestClassA", instance()), FALSE,
                      ERROR_CLASS_HAS_WINDOWS);
    // Same name, but a null instance: the class is registered only under `instance()`, so it is
    // not found.
    EXPECT_FAILS_WITH(CreateWindowExW(0, L"MsgTestClassA", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                      nullptr, nullptr),
                      HWND(nullptr), ERROR_CANNOT_FIND_WND_CLASS);
    EXPECT_TRUE(DestroyWindow(w));
    // After the first destroy the handle is no longer valid.
    EXPECT_FAILS_WITH(DestroyWindow(w), FALSE, ERROR_INVALID_WINDOW_HANDLE);
    // Succeeds now because the class's only window is gone.
    EXPECT_TRUE(UnregisterClassW(L"MsgTestClassA", instance()));
}

// Class names and titles are UTF-16: a class named with a pair is found by it, not by another
// character with the same first unit; a unit above 0xFFFF is refused.
TEST(Messages, ClassNamesAndTitlesAreUtf16) {
    simctl::ScopedMachine machine;
    const std::wstring name = L"MsgTest " + kWideEmoji;
    ASSERT_NE(registerClass(name.c_str(), DefWindowProcW), 0);
    const std::wstring other = L"MsgTest " + std::wstring{wchar_t(0xD83D), wchar_t(0xDE01)};
    EXPECT_FAILS_WITH(createWindow(other.c_str()), HWND(nullptr), ERROR_CANNOT_FIND_WND_CLASS);
    HWND w = CreateWindowExW(0, name.c_str(), (L"title " + kWideEmoji).c_str(), 0, 0, 0, 1, 1,
                             nullptr, nullptr, instance(), nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(DestroyWindow(w));

    // Each entry point refuses the ill-formed name with ERROR_INVALID_PARAMETER: registering,
    // creating by class, creating with it as title, and unregistering.
    const std::wstring bad = L"MsgTest " + kNotUtf16;
    EXPECT_FAILS_WITH(registerClass(bad.c_str(), DefWindowProcW), ATOM(0), ERROR_INVALID_PARAMETER);
    EXPECT_FAILS_WITH(createWindow(bad.c_str()), HWND(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_FAILS_WITH(CreateWindowExW(0, name.c_str(), bad.c_str(), 0, 0, 0, 1, 1, nullptr, nullptr,
                                      instance(), nullptr),
                      HWND(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_FAILS_WITH(UnregisterClassW(bad.c_str(), instance()), FALSE, ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(UnregisterClassW(name.c_str(), instance()));
}

TEST(Messages, SystemClassesServeEveryInstanceAndCannotBeUnregistered) {
    simctl::ScopedMachine machine;
    // Their default procedure is the system's own use: an injected DefWindowProcW fault stays.
    simctl::injectFault("DefWindowProcW", 1, 0);
    // A null instance, the test's instance and an instance nothing registered under all find the
    // system class.
    for (HINSTANCE from :
         {HINSTANCE(nullptr), instance(), reinterpret_cast<HINSTANCE>(0x1230000)}) {
        HWND w =
            CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, from, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(DestroyWindow(w));
    }
    // Taking the fault on this first direct call shows the three creations above left it in place.
    EXPECT_EQ(DefWindowProcW(nullptr, WM_NCCREATE, 0, 0), 0);  // the fault, taken here
    // "Static" names the system class in another case; it cannot be unregistered, and the call
    // reports that no such class exists.
    EXPECT_FAILS_WITH(UnregisterClassW(L"Static", nullptr), FALSE, ERROR_CLASS_DOES_NOT_EXIST);
    EXPECT_FAILS_WITH(CreateWindowExW(0, L"NoSuchSystemClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, nullptr, nullptr),
                      HWND(nullptr), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(Messages, CreationAndDestructionSendTheirMessagesAndARefusedCreateFails) {
    simctl::ScopedMachine machine;
    registerClass(L"MsgTestRecording", recordingProc);
    registerClass(L"MsgTestRefusing", refusingProc);
    // Cleared after registering, so only this window's messages are compared.
    seen().clear();
    HWND w = createWindow(L"MsgTestRecording");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(DestroyWindow(w));
    // Creation sends WM_NCCREATE, then WM_CREATE; destruction sends WM_DESTROY, then WM_NCDESTROY.
    EXPECT_EQ(seen(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_EQ(createWindow(L"MsgTestRefusing"), nullptr);
}

TEST(Messages, OnlyTheOwningThreadDestroysAWindowAndRunsItsProcedure) {
    simctl::ScopedMachine machine;
    registerClass(L"MsgTestOwned", recordingProc);
    HWND w = createWindow(L"MsgTestOwned", HWND_MESSAGE);
    ASSERT_NE(w, nullptr);
    // The window belongs to the test's main thread, so this thread is refused the destroy with
    // ERROR_ACCESS_DENIED.
    std::thread([w] {
        EXPECT_FAILS_WITH(DestroyWindow(w), FALSE, ERROR_ACCESS_DENIED);
        // Posting from another thread is fine: it lands in the owner's queue.
        EXPECT_TRUE(PostMessageW(w, WM_USER + 1, 7, 8));
    }).join();
    MSG m{};
    // A null window filter takes window messages as well as thread messages.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    EXPECT_EQ(m.wParam, WPARAM(7));
    seen().clear();
    // Dispatching on the owning thread runs recordingProc, which records only the posted message.
    DispatchMessageW(&m);
    EXPECT_EQ(seen(), std::vector<UINT>{WM_USER + 1});
    EXPECT_TRUE(DestroyWindow(w));
}

// WM_TIMER comes when the queue is looked at after the timer fell due on the machine clock, one
// message however many periods passed, the earlier-due timer first.
TEST(Messages, TimersFallDueOnTheMachineClockAndCoalesce) {
    simctl::ScopedMachine machine;
    // With a manual clock, machine time moves only through advanceClockMs, so due times are exact.
    simctl::setClockManual(true);
    registerClass(L"MsgTestTimers", DefWindowProcW);
    HWND w = createWindow(L"MsgTestTimers");
    // SetTimer on a window returns the id it was given.
    EXPECT_EQ(SetTimer(w, 1, 1000, nullptr), UINT_PTR(1));
    EXPECT_EQ(SetTimer(w, 2, 100, nullptr), UINT_PTR(2));
    // Each timer is journaled with the machine time it counts from.
    auto set = simctl::journal("timers");
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[1]["id"], 2);
    EXPECT_EQ(set[1]["elapseMs"], 100);
    // The clock has not moved since SetTimer, so the time the timer counts from is the current
    // time.
    EXPECT_EQ(set[1]["setAt"], simctl::clockNowNs());
    MSG m{};
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // After 99 ms, timer 2 (100 ms) is not due yet.
    simctl::advanceClockMs(99);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // At exactly 100 ms it falls due.
    simctl::advanceClockMs(1);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_EQ(m.wParam, WPARAM(2));
    // Timer 1 is due only at 1000 ms, so nothing else is waiting.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // Ten periods of timer 2 and timer 1's first: timer 2 was due first, then timer 1, then
    // nothing until another period has passed.
    simctl::advanceClockMs(1000);
    std::vector<WPARAM> ids;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ids.push_back(m.wParam);
    // The clock now reads 1100 ms. Timer 2 was next due at 200 ms and timer 1 at 1000 ms, so timer
    // 2 comes first, as one message.
    EXPECT_EQ(ids, (std::vector<WPARAM>{2, 1}));
    EXPECT_TRUE(KillTimer(w, 2));
    // A killed timer is gone; killing it again fails with ERROR_INVALID_PARAMETER.
    EXPECT_FAILS_WITH(KillTimer(w, 2), FALSE, ERROR_INVALID_PARAMETER);
    simctl::advanceClockMs(5000);
    ids.clear();
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ids.push_back(m.wParam);
    // 5000 ms covers five periods of timer 1, yet only one message comes.
    EXPECT_EQ(ids, std::vector<WPARAM>{1});
    // SetTimer on a handle that is no window returns 0 with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FAILS_WITH(SetTimer(reinterpret_cast<HWND>(0x1234), 1, 10, nullptr), UINT_PTR(0),
                      ERROR_INVALID_WINDOW_HANDLE);
    // Destroying the window drops its timers, so 5000 ms later nothing is due.
    DestroyWindow(w);
    simctl::advanceClockMs(5000);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, GetMessageWaitsForATimerOnTheMachineClock) {
    simctl::ScopedMachine machine;
    simctl::setClockManual(true);
    registerClass(L"MsgTestWait", DefWindowProcW);
    std::atomic<bool> armed{false}, got{false};
    // The window and its timer are made on the loop thread, so WM_TIMER goes to that thread's
    // queue.
    std::thread loop([&] {
        HWND w = createWindow(L"MsgTestWait");
        SetTimer(w, 9, 500, nullptr);
        // Set only after SetTimer, so the clock advances count from the timer's start.
        armed = true;
        MSG m{};
        EXPECT_GT(GetMessageW(&m, nullptr, 0, 0), 0);
        EXPECT_EQ(m.wParam, WPARAM(9));
        got = true;
        DestroyWindow(w);
    });
    while (!armed) std::this_thread::yield();
    simctl::advanceClockMs(499);
    // The real sleep gives a wrongly woken GetMessageW time to return. With the clock manual, it
    // does not move machine time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    // Machine time reaches 500 ms, the timer falls due, and the blocked GetMessageW returns
    // WM_TIMER 9.
    simctl::advanceClockMs(1);
    loop.join();
    EXPECT_TRUE(got);
}

}  // namespace
