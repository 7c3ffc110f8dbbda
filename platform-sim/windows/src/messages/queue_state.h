// Shared by the family's files: the queues (under sim::waitMutex()) and the window table.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "message_queue.h"
#include "platform_sim/machine.h"

namespace sim::messages {

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    int64_t intervalNs = 0;
    int64_t dueNs = 0;
    TIMERPROC proc = nullptr;
    uint64_t order = 0;  // when it was set: ties go to the older timer
};

// A call another thread sent (sendToThread), run by the queue's thread when it looks for messages.
struct SentCall {
    std::function<LRESULT()> call;
    bool begun = false;
    bool done = false;
    LRESULT result = 0;
};

// Guarded by sim::waitMutex().
struct Queue {
    DWORD tid = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentCall>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool woken = false;
};

// The calling thread's queue, made on first use; with sim::waitMutex() held.
Queue& currentQueue();
// Another thread's queue, or null; with sim::waitMutex() held.
Queue* findQueue(DWORD tid);

// The window table (its own lock; never held while sim::waitMutex() is taken or a window
// procedure runs).
struct WindowRecord {
    OwnWindow window;
    HINSTANCE instance = nullptr;
};
std::mutex& windowsMutex();
std::map<HWND, WindowRecord>& windowTable();

// Posts a thread message: ERROR_SUCCESS, ERROR_INVALID_THREAD_ID (no queue) or
// ERROR_NOT_ENOUGH_QUOTA (the queue is full).
DWORD postToThreadQueue(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam);

// Drops the queue entries (posted messages, timers) of a window that has gone.
void forgetWindowInQueues(HWND hwnd);
// Tells the families that asked (addWindowGone), then forgets the window's queue entries.
void windowGone(HWND hwnd);

}  // namespace sim::messages
