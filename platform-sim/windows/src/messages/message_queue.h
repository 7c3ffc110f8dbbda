// The calling process's message queues (one per thread that uses them) and the windows its
// threads create. Families that put messages into queues or run calls on a queue's thread
// (session notifications, low-level hooks) use this interface; the system's code calls the
// user32 functions.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform_sim/live.h"

namespace sim::messages {

// A window created by a thread of this process, while it exists.
struct OwnWindow {
    HWND hwnd = nullptr;
    DWORD tid = 0;
    WNDPROC proc = nullptr;
    std::wstring className;
    bool messageOnly = false;
};
std::optional<OwnWindow> ownWindow(HWND hwnd);

// Makes sure the calling thread has a queue (a thread gets one the first time it calls a function
// that needs it: retrieving messages, creating a window, installing a hook).
void ensureQueue();
bool hasQueue(DWORD tid);

// Runs `call` on thread `tid` the next time it looks for messages, before its posted messages,
// and waits for its result until machine time `deadlineNs`. Nothing when the thread has no queue
// or did not answer in time; a call that has not begun by then is withdrawn, one that has begun
// finishes unheard.
std::optional<LRESULT> sendToThread(DWORD tid, std::function<LRESULT()> call, int64_t deadlineNs);

// Posts to the queue of the window's thread; false when the window is not one of this process's.
bool postToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts to a thread's queue; false when the thread has no queue.
bool postToThread(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam);
// Makes the thread's GetMessageW look again (its queue works run again).
void wakeThread(DWORD tid);

// Work that a thread's queue does on that thread each time it looks for messages, before it
// looks, with no lock held; it may post to the thread. It returns the machine time at which it
// wants to run again by itself (INT64_MAX: only when one of `areas` changes or the thread is
// woken). Registered once, from a static initialiser.
using QueueWork = int64_t (*)(DWORD tid, int64_t nowNs);
void addQueueWork(QueueWork work, std::initializer_list<live::Area> areas);

// Told when one of this process's windows is destroyed, so that a family drops what it keeps
// for it (a session notification registration).
using WindowGone = void (*)(HWND hwnd);
void addWindowGone(WindowGone gone);

}  // namespace sim::messages
