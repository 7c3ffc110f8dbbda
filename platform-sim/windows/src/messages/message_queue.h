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
    WNDPROC proc =
        nullptr;  // the window's procedure now (a subclass may have replaced the class's)
    std::wstring className;
    bool messageOnly = false;
    HWND parent = nullptr;  // a child window's parent; null for a top-level window
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};                 // screen coordinates (a child's too)
    intptr_t dpiAwareness = -1;  // the creating thread's, as a DPI_AWARENESS_CONTEXT constant
};
std::optional<OwnWindow> ownWindow(HWND hwnd);

// The calling thread's DPI awareness, as the value of a DPI_AWARENESS_CONTEXT constant (-1 to
// -5): the one it set, else the process's, else unaware.
intptr_t threadDpiAwareness();

// Calls the window's procedure now, on the calling thread (which must be the window's).
LRESULT callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Replaces the window's procedure (as SetWindowLongPtrW with GWLP_WNDPROC does); the previous
// one, or null for a window that is not one of this process's.
WNDPROC setWindowProc(HWND hwnd, WNDPROC proc);

// Moves or sizes one of this process's windows to `rect` (screen coordinates); false when the
// window is not one of this process's. Its children move along with its corner.
bool setWindowRect(HWND hwnd, const RECT& rect);

// The part of the window its procedure draws, in screen coordinates: its rectangle without the
// frame and the caption that its style gives it.
RECT clientRectOnScreen(const OwnWindow& w);

// The window holding the mouse capture in this process, and its thread; null when none does.
HWND captureWindow();

// Input reaching this process's windows: a mouse event goes to the capture window, else to the
// topmost of the process's visible top-level windows under the point; a key to the process's
// active window (the last one pressed on, else the last one shown). Each becomes an input
// message in the queue of the window's thread, carrying the record's extra information; what a
// mouse message finally is (client or non-client, and where) is decided when the thread takes
// it, by the capture and the window's answer to WM_NCHITTEST. `message` is the client-area
// message (WM_MOUSEMOVE, WM_LBUTTONDOWN, ...) or the key message.
void deliverMouseInput(UINT message, POINT pt, ULONG_PTR extraInfo, DWORD time);
void deliverKeyInput(UINT message, WPARAM vk, LPARAM keyFlags, ULONG_PTR extraInfo, DWORD time);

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
