// Thread message queues: posting, retrieval order and filters, WM_QUIT, the queue's life and its
// limit, and calls sent to a thread while it waits for messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../messages/thread_queues.h"
#include "platform_sim/control.h"
#include "test_util.h"

namespace {

// A thread that has made its queue and then waits for `go` before retrieving messages.
struct QueueThread {
    std::atomic<DWORD> id{0};
    std::atomic<bool> go{false};
    std::thread thread;
    template <typename Body>
    explicit QueueThread(Body body) {
        thread = std::thread([this, body] {
            MSG m;
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            id = GetCurrentThreadId();
            while (!go) std::this_thread::yield();
            body();
        });
        while (id == 0) std::this_thread::yield();
    }
    ~QueueThread() {
        go = true;
        if (thread.joinable()) thread.join();
    }
};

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
        EXPECT_TRUE(PostThreadMessageW(t.id, WM_QUIT, 7, 0));
        t.go = true;
    }
    EXPECT_EQ(got, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
    EXPECT_EQ(quitCode, 7);
}

TEST(ThreadMessages, PeekFiltersAndPostQuitMessageComesLast) {
    simctl::ScopedMachine machine;
    MSG m{};
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DWORD self = GetCurrentThreadId();
    PostQuitMessage(3);
    ASSERT_TRUE(PostThreadMessageW(self, WM_APP + 5, 11, 22));
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP + 10, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_APP + 5));
    EXPECT_EQ(m.wParam, WPARAM(11));
    EXPECT_EQ(m.lParam, LPARAM(22));
    ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_APP + 5));
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, UINT(WM_USER));
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, WPARAM(3));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(ThreadMessages, PostingNeedsAQueueAndRoomInIt) {
    simctl::ScopedMachine machine;
    DWORD ended = 0;
    std::thread([&] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        ended = GetCurrentThreadId();
    }).join();
    EXPECT_FAILS_WITH(PostThreadMessageW(ended, WM_APP, 0, 0), FALSE, ERROR_INVALID_THREAD_ID);
    DWORD noQueue = 0;
    std::atomic<bool> done{false};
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
    for (int i = 0; i < 10000; i++) ASSERT_TRUE(PostThreadMessageW(self, WM_APP, 0, 0));
    EXPECT_FAILS_WITH(PostThreadMessageW(self, WM_APP, 0, 0), FALSE, ERROR_NOT_ENOUGH_QUOTA);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_FAILS_WITH(GetMessageW(nullptr, nullptr, 0, 0), BOOL(-1), ERROR_INVALID_PARAMETER);
}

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
    EXPECT_FALSE(late.has_value());
    t.go = true;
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
    EXPECT_TRUE(PostThreadMessageW(t.id, WM_QUIT, 0, 0));
}

}  // namespace
