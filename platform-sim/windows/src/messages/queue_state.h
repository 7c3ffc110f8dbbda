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

// Mouse or keyboard input on its way to a window: taken after the posted messages.
struct InputMessage {
    HWND hwnd = nullptr;
    UINT message = 0;   // the client-area mouse message, or the key message
    POINT pt{};         // mouse: screen position
    WPARAM wParam = 0;  // key: the virtual key; mouse: the MK_ state of the keys
    LPARAM lParam = 0;  // key: the keystroke flags
    DWORD time = 0;
    ULONG_PTR extraInfo = 0;
    bool keyboard = false;
};

// Guarded by sim::waitMutex().
struct Queue {
    DWORD tid = 0;
    std::deque<MSG> posted;
    std::deque<InputMessage> input;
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
// The windows in the order they were made, the most recent (the topmost) last.
std::vector<HWND>& windowOrder();

// A window being destroyed gives up the capture and stops being the active window.
void releaseCaptureOf(HWND hwnd);
// A window made visible becomes the active window, which key input reaches.
void noteShown(HWND hwnd);

// Queues input for a window's thread; false when the thread has no queue or it is full.
bool queueInput(DWORD tid, const InputMessage& m);
// Turns an input message the calling thread took into the message it retrieves: the hit test,
// the capture and the thread's keyboard hooks (with `remove` false, HC_NOREMOVE). False when it
// comes to nothing (a hook swallowed the key, the window has gone).
bool cookInput(const InputMessage& in, bool remove, MSG* out);
// The extra information of the message the calling thread retrieved last.
void setLastExtraInfo(ULONG_PTR extraInfo);

// Posts a thread message: ERROR_SUCCESS, ERROR_INVALID_THREAD_ID (no queue) or
// ERROR_NOT_ENOUGH_QUOTA (the queue is full).
DWORD postToThreadQueue(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam);

// Drops the queue entries (posted messages, timers) of a window that has gone.
void forgetWindowInQueues(HWND hwnd);
// Tells the families that asked (addWindowGone), then forgets the window's queue entries.
void windowGone(HWND hwnd);

}  // namespace sim::messages
