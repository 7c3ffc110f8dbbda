// Thread message queues: GetMessageW, PeekMessageW, PostThreadMessageW, PostQuitMessage,
// TranslateMessage and DispatchMessageW for thread messages, and the calls the platform sends a
// thread. Queues live under the machine's wait lock, so a retrieval waits like any other wait.
#include "thread_queues.h"

#include <deque>
#include <map>
#include <memory>

#include "../kernel/objects.h"
#include "model/input_state.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<BOOL> kGetMessageW{"GetMessageW", sim::FailsWith::LastError, BOOL(-1),
                                           "returns -1"};
const sim::FaultPointOf<BOOL> kPeekMessageW{"PeekMessageW", sim::FailsWith::Value, FALSE,
                                            "returns FALSE: no message"};
const sim::FaultPointOf<BOOL> kPostThreadMessageW{"PostThreadMessageW", sim::FailsWith::LastError,
                                                  FALSE};
const sim::FaultPointOf<BOOL> kTranslateMessage{"TranslateMessage", sim::FailsWith::Value, FALSE,
                                                "returns FALSE"};
const sim::FaultPointOf<LRESULT> kDispatchMessageW{"DispatchMessageW", sim::FailsWith::Value, 0,
                                                   "returns 0"};
}  // namespace

namespace sim::messages {
namespace {

// Windows refuses a post to a queue that already holds this many posted messages.
constexpr size_t kPostedLimit = 10000;

struct SentCall {
    std::function<LRESULT()> call;
    bool begun = false;
    bool done = false;
    LRESULT result = 0;
};

struct Queue {
    DWORD threadId = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentCall>> sent;
    bool quitRequested = false;  // PostQuitMessage: WM_QUIT once nothing else is posted
    int quitCode = 0;
};

// Under sim::waitMutex(). Never destroyed: threads may retrieve messages during exit.
std::map<DWORD, std::shared_ptr<Queue>>& queues() {
    static auto* m = new std::map<DWORD, std::shared_ptr<Queue>>();
    return *m;
}

// Removes the thread's queue when the thread ends; what was posted to it is lost.
struct QueueOwner {
    std::shared_ptr<Queue> queue;
    ~QueueOwner() {
        if (!queue) return;
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        queues().erase(queue->threadId);
        for (auto& c : queue->sent) c->done = true;  // the senders stop waiting
        sim::notifyWaiters();
    }
};
thread_local QueueOwner owner;

Queue& ownQueueLocked() {
    if (!owner.queue) {
        owner.queue = std::make_shared<Queue>();
        owner.queue->threadId = GetCurrentThreadId();
        queues()[owner.queue->threadId] = owner.queue;
    }
    return *owner.queue;
}

bool matches(const MSG& m, HWND window, UINT first, UINT last) {
    if (window == reinterpret_cast<HWND>(-1)) {
        if (m.hwnd) return false;
    } else if (window && m.hwnd != window) {
        return false;
    }
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// Runs the calls sent to the queue, with the lock released while each runs.
void runSentCalls(std::unique_lock<std::mutex>& lock, Queue& q) {
    while (!q.sent.empty()) {
        auto c = q.sent.front();
        q.sent.pop_front();
        c->begun = true;
        lock.unlock();
        LRESULT result = c->call();
        lock.lock();
        c->result = result;
        c->done = true;
        sim::notifyWaiters();
    }
}

// Takes (or, without `remove`, copies) the first posted message that matches; WM_QUIT from
// PostQuitMessage comes once the queue holds nothing else that matches.
bool takePosted(Queue& q, MSG* out, HWND window, UINT first, UINT last, bool remove) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!matches(*it, window, first, last)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    if (q.quitRequested && (first == 0 && last == 0 ? true : WM_QUIT >= first && WM_QUIT <= last)) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = WPARAM(q.quitCode);
        if (remove) q.quitRequested = false;
        return true;
    }
    return false;
}

bool validFilter(HWND window) {
    // Windows of this thread are not modelled yet: only thread messages can be asked for.
    return window == nullptr || window == reinterpret_cast<HWND>(-1);
}

}  // namespace

void ensureQueue() {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    ownQueueLocked();
}

bool hasQueue(DWORD threadId) {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    return queues().count(threadId) != 0;
}

std::optional<LRESULT> sendToThread(DWORD threadId, std::function<LRESULT()> call,
                                    int64_t deadlineNs) {
    auto c = std::make_shared<SentCall>();
    c->call = std::move(call);
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    auto it = queues().find(threadId);
    if (it == queues().end()) return std::nullopt;
    std::shared_ptr<Queue> q = it->second;
    q->sent.push_back(c);
    sim::notifyWaiters();
    if (sim::waitUntil(lock, deadlineNs, [&] { return c->done; }) && c->begun) return c->result;
    if (!c->begun) {
        for (auto s = q->sent.begin(); s != q->sent.end(); ++s) {
            if (*s == c) {
                q->sent.erase(s);
                break;
            }
        }
    }
    return std::nullopt;
}

}  // namespace sim::messages

using namespace sim::messages;

BOOL WINAPI GetMessageW(LPMSG msg, HWND window, UINT first, UINT last) {
    SIM_FAULT(kGetMessageW);
    if (!msg || !validFilter(window)) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return BOOL(-1);
    }
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    Queue& q = ownQueueLocked();
    for (;;) {
        runSentCalls(lock, q);
        if (takePosted(q, msg, window, first, last, true)) return msg->message == WM_QUIT ? 0 : 1;
        sim::waitUntil(lock, INT64_MAX, [&] {
            MSG peek;
            return !q.sent.empty() || takePosted(q, &peek, window, first, last, false);
        });
    }
}

BOOL WINAPI PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
    SIM_FAULT(kPeekMessageW);
    if (!msg || !validFilter(window)) return FALSE;
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    Queue& q = ownQueueLocked();
    runSentCalls(lock, q);
    return takePosted(q, msg, window, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kPostThreadMessageW);
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    auto it = queues().find(threadId);
    if (it == queues().end()) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    Queue& q = *it->second;
    if (q.posted.size() >= kPostedLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    MSG m{};
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    auto at = sim::model::cursorPosition();
    m.pt = POINT{at.x, at.y};
    q.posted.push_back(m);
    sim::notifyWaiters();
    return TRUE;
}

// It cannot fail, and has no fault point.
void WINAPI PostQuitMessage(int exitCode) {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    Queue& q = ownQueueLocked();
    q.quitRequested = true;
    q.quitCode = exitCode;
    sim::notifyWaiters();
}

// Key messages would become character messages; no window takes them here yet.
BOOL WINAPI TranslateMessage(const MSG* msg) {
    SIM_FAULT(kTranslateMessage);
    (void)msg;
    return FALSE;
}

// A thread message (no window) goes to no window procedure.
LRESULT WINAPI DispatchMessageW(const MSG* msg) {
    SIM_FAULT(kDispatchMessageW);
    (void)msg;
    return 0;
}
