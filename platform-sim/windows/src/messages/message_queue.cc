// Thread message queues: posted and thread messages, WM_QUIT, and window timers whose WM_TIMER
// is made when the queue is looked at after the timer fell due on the machine clock (one
// message however many periods passed, as user32 coalesces them).
#include "queue_state.h"

#include <algorithm>

#include "model/input_state.h"
#include "platform_sim/faults.h"

namespace {
const sim::FaultPointOf<BOOL> kGetMessageW{"GetMessageW", sim::FailsWith::LastError, BOOL(-1)};
const sim::FaultPointOf<BOOL> kPeekMessageW{"PeekMessageW", sim::FailsWith::Value, FALSE,
                                            "returns FALSE (no message)"};
const sim::FaultPointOf<BOOL> kTranslateMessage{"TranslateMessage", sim::FailsWith::Value, FALSE,
                                                "returns FALSE"};
const sim::FaultPointOf<LRESULT> kDispatchMessageW{"DispatchMessageW", sim::FailsWith::Value, 0,
                                                   "returns 0 without dispatching"};
const sim::FaultPointOf<BOOL> kPostThreadMessageW{"PostThreadMessageW", sim::FailsWith::LastError,
                                                  FALSE};
const sim::FaultPointOf<UINT_PTR> kSetTimer{"SetTimer", sim::FailsWith::LastError, 0};
const sim::FaultPointOf<BOOL> kKillTimer{"KillTimer", sim::FailsWith::LastError, FALSE};
const sim::FaultPoint kPostQuitMessage{"PostQuitMessage", sim::FailsWith::Value,
                                       "the quit message is not posted"};
}  // namespace

namespace sim::messages {
namespace {

std::map<DWORD, Queue*>& queues() {
    static auto* m = new std::map<DWORD, Queue*>();
    return *m;
}

// Windows refuses a post to a queue that already holds this many posted messages.
constexpr size_t kPostedLimit = 10000;

// The thread's queue goes with the thread, and what was posted to it is lost; callers waiting on
// a sent call stop waiting.
struct QueueOwner {
    Queue* queue = nullptr;
    ~QueueOwner() {
        if (!queue) return;
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        queues().erase(queue->tid);
        for (auto& c : queue->sent) c->done = true;
        delete queue;
        sim::notifyWaiters();
    }
};
thread_local QueueOwner ownQueue;

struct Work {
    QueueWork run;
    std::vector<live::Area> areas;
};
std::vector<Work>& works() {
    static auto* w = new std::vector<Work>();
    return *w;
}
std::vector<WindowGone>& goneHandlers() {
    static auto* g = new std::vector<WindowGone>();
    return *g;
}

uint64_t nextTimerOrder() {
    static std::atomic<uint64_t> order{0};
    return ++order;
}

DWORD tickMs(int64_t nowNs) {
    return DWORD(uint64_t(nowNs / 1000000));
}

// A posted message carries the time and the cursor position of its posting.
MSG postedMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto at = sim::model::cursorPosition();
    return MSG{hwnd, message, wParam, lParam, tickMs(sim::clockNowNs()), {at.x, at.y}};
}

// With sim::waitMutex() held: ERROR_SUCCESS, or why the post was refused.
DWORD postLocked(Queue* q, const MSG& m) {
    if (!q) return ERROR_INVALID_THREAD_ID;
    if (q->posted.size() >= kPostedLimit) return ERROR_NOT_ENOUGH_QUOTA;
    q->posted.push_back(m);
    sim::notifyWaiters();
    return ERROR_SUCCESS;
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

// Whether a message for `hwnd` passes GetMessageW's window filter: NULL takes every message of
// the thread, -1 thread messages only, a window its own.
bool windowPasses(HWND filter, HWND hwnd) {
    if (!filter) return true;
    if (filter == reinterpret_cast<HWND>(-1)) return hwnd == nullptr;
    return filter == hwnd;
}
bool messagePasses(UINT min, UINT max, UINT message) {
    if (min == 0 && max == 0) return true;
    return message >= min && message <= max;
}

// Takes (or, without `remove`, reads) the next message in user32's order: posted messages, input,
// the quit message, then timers. Input comes out raw in `input`, for the caller to cook with the
// lock released.
bool takeMessage(Queue& q, HWND filter, UINT min, UINT max, bool remove, MSG* out,
                 std::optional<InputMessage>* input) {
    int64_t now = sim::clockNowNs();
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!windowPasses(filter, it->hwnd) || !messagePasses(min, max, it->message)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    for (auto it = q.input.begin(); it != q.input.end(); ++it) {
        // A mouse message may become its non-client form: either passes the range.
        UINT nonClient =
            it->keyboard ? it->message : UINT(it->message - WM_MOUSEMOVE + WM_NCMOUSEMOVE);
        if (!windowPasses(filter, it->hwnd) ||
            !(messagePasses(min, max, it->message) || messagePasses(min, max, nonClient)))
            continue;
        *input = *it;
        if (remove) q.input.erase(it);
        return true;
    }
    if (q.quit) {
        *out = MSG{nullptr, WM_QUIT, WPARAM(q.quitCode), 0, tickMs(now), {0, 0}};
        if (remove) q.quit = false;
        return true;
    }
    if (!messagePasses(min, max, WM_TIMER)) return false;
    Timer* due = nullptr;
    for (auto& t : q.timers) {
        if (t.dueNs > now || !windowPasses(filter, t.hwnd)) continue;
        if (!due || t.dueNs < due->dueNs || (t.dueNs == due->dueNs && t.order < due->order))
            due = &t;
    }
    if (!due) return false;
    *out =
        MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), tickMs(now), {0, 0}};
    if (remove) due->dueNs = now + due->intervalNs;
    return true;
}

int64_t nextTimerNs(const Queue& q, HWND filter) {
    int64_t at = INT64_MAX;
    for (const auto& t : q.timers) {
        if (windowPasses(filter, t.hwnd)) at = std::min(at, t.dueNs);
    }
    return at;
}

// Runs the registered queue works for the calling thread; the earliest time one wants again.
int64_t runWorks(DWORD tid) {
    int64_t at = INT64_MAX;
    for (const auto& w : works()) at = std::min(at, w.run(tid, sim::clockNowNs()));
    return at;
}

std::vector<live::Area> workAreas() {
    std::vector<live::Area> areas;
    for (const auto& w : works()) areas.insert(areas.end(), w.areas.begin(), w.areas.end());
    return areas;
}

bool filterIsValid(HWND filter) {
    if (!filter || filter == reinterpret_cast<HWND>(-1)) return true;
    return ownWindow(filter).has_value();
}

// GetMessageW and PeekMessageW: `wait` blocks until a message comes.
bool getMessage(MSG* msg, HWND filter, UINT min, UINT max, bool remove, bool wait) {
    DWORD tid = GetCurrentThreadId();
    static const std::vector<live::Area> areas = workAreas();
    for (;;) {
        std::vector<std::pair<live::Area, uint32_t>> seen;
        for (auto a : areas) seen.emplace_back(a, live::generation(a));
        int64_t workAt = runWorks(tid);
        std::unique_lock<std::mutex> lock(sim::waitMutex());
        Queue& q = currentQueue();
        runSentCalls(lock, q);
        std::optional<InputMessage> input;
        bool taken = takeMessage(q, filter, min, max, remove, msg, &input);
        if (!taken && wait) {
            bool lookAgain = false;
            auto ready = [&] {
                if (!q.sent.empty()) lookAgain = true;
                if (lookAgain) return true;
                if (takeMessage(q, filter, min, max, remove, msg, &input)) return true;
                for (const auto& [a, g] : seen) {
                    if (live::generation(a) != g) lookAgain = true;
                }
                if (q.woken || sim::clockNowNs() >= workAt) lookAgain = true;
                return lookAgain;
            };
            auto wakeAt = [&] { return std::min(workAt, nextTimerNs(q, filter)); };
            sim::waitUntil(lock, INT64_MAX, ready, wakeAt);
            if (lookAgain) {
                q.woken = false;
                continue;
            }
            taken = true;
        }
        if (!taken) return false;
        lock.unlock();
        if (!input) {
            if (remove) setLastExtraInfo(0);
            return true;
        }
        // The hit test and the hooks run on this thread, with nothing locked.
        if (cookInput(*input, remove, msg)) return true;
        // Swallowed by a hook or meant for a window that has gone: a peek that leaves it in the
        // queue would see it again, so it goes.
        if (!remove) {
            std::lock_guard<std::mutex> again(sim::waitMutex());
            if (!q.input.empty() && q.input.front().hwnd == input->hwnd &&
                q.input.front().message == input->message)
                q.input.pop_front();
        }
        if (!wait && !remove) return false;
    }
}

}  // namespace

Queue& currentQueue() {
    if (!ownQueue.queue) {
        ownQueue.queue = new Queue();
        ownQueue.queue->tid = GetCurrentThreadId();
        queues()[ownQueue.queue->tid] = ownQueue.queue;
    }
    return *ownQueue.queue;
}

Queue* findQueue(DWORD tid) {
    auto it = queues().find(tid);
    return it == queues().end() ? nullptr : it->second;
}

void forgetWindowInQueues(HWND hwnd) {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    for (auto& [tid, q] : queues()) {
        std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
        std::erase_if(q->input, [&](const InputMessage& m) { return m.hwnd == hwnd; });
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    }
}

DWORD postToThreadQueue(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m = postedMessage(nullptr, message, wParam, lParam);
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    return postLocked(findQueue(tid), m);
}

bool queueInput(DWORD tid, const InputMessage& m) {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    Queue* q = findQueue(tid);
    if (!q || q->input.size() >= kPostedLimit) return false;
    q->input.push_back(m);
    sim::notifyWaiters();
    return true;
}

bool postToThread(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
    return postToThreadQueue(tid, message, wParam, lParam) == ERROR_SUCCESS;
}

bool postToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = ownWindow(hwnd);
    if (!w) return false;
    MSG m = postedMessage(hwnd, message, wParam, lParam);
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    return postLocked(findQueue(w->tid), m) == ERROR_SUCCESS;
}

void ensureQueue() {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    currentQueue();
}

bool hasQueue(DWORD tid) {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    return findQueue(tid) != nullptr;
}

std::optional<LRESULT> sendToThread(DWORD tid, std::function<LRESULT()> call, int64_t deadlineNs) {
    auto c = std::make_shared<SentCall>();
    c->call = std::move(call);
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    Queue* q = findQueue(tid);
    if (!q) return std::nullopt;
    q->sent.push_back(c);
    sim::notifyWaiters();
    if (sim::waitUntil(lock, deadlineNs, [&] { return c->done; }) && c->begun) return c->result;
    // The queue may have gone with its thread while this one waited.
    if (!c->begun) {
        if (Queue* still = findQueue(tid)) std::erase(still->sent, c);
    }
    return std::nullopt;
}

void wakeThread(DWORD tid) {
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    if (Queue* q = findQueue(tid)) q->woken = true;
    sim::notifyWaiters();
}

void addQueueWork(QueueWork work, std::initializer_list<live::Area> areas) {
    works().push_back({work, std::vector<live::Area>(areas)});
}

void addWindowGone(WindowGone gone) {
    goneHandlers().push_back(gone);
}

void windowGone(HWND hwnd) {
    for (auto g : goneHandlers()) g(hwnd);
    forgetWindowInQueues(hwnd);
}

}  // namespace sim::messages

using sim::messages::Queue;

BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max) {
    SIM_FAULT(kGetMessageW);
    if (!msg) {
        SetLastError(ERROR_NOACCESS);
        return -1;
    }
    if (!sim::messages::filterIsValid(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    sim::messages::getMessage(msg, hwnd, min, max, true, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT removeFlags) {
    SIM_FAULT(kPeekMessageW);
    if (!msg || !sim::messages::filterIsValid(hwnd)) return FALSE;
    return sim::messages::getMessage(msg, hwnd, min, max, (removeFlags & PM_REMOVE) != 0, false)
               ? TRUE
               : FALSE;
}

// Characters are not made from key messages: nothing of this system reads WM_CHAR, and the
// keyboard layouts that would make them are not modelled.
BOOL WINAPI TranslateMessage(const MSG* msg) {
    SIM_FAULT(kTranslateMessage);
    (void)msg;
    return FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
    SIM_FAULT(kDispatchMessageW);
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, UINT_PTR(msg->wParam), DWORD(GetTickCount64()));
        return 0;
    }
    if (!msg->hwnd) return 0;
    auto w = sim::messages::ownWindow(msg->hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A window's messages are dispatched on its own thread only.
    if (w->tid != GetCurrentThreadId()) return 0;
    return sim::messages::callWindowProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
    sim::PlatformCall platformCall;
    if (kPostQuitMessage.take()) return;
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    Queue& q = sim::messages::currentQueue();
    q.quit = true;
    q.quitCode = exitCode;
    sim::notifyWaiters();
}

BOOL WINAPI PostThreadMessageW(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
    SIM_FAULT(kPostThreadMessageW);
    DWORD error = sim::messages::postToThreadQueue(tid, message, wParam, lParam);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    SIM_FAULT(kSetTimer);
    DWORD owner = GetCurrentThreadId();
    if (hwnd) {
        auto w = sim::messages::ownWindow(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        owner = w->tid;
    }
    elapseMs = std::clamp<UINT>(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    int64_t now = sim::clockNowNs();
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        Queue* q = owner == GetCurrentThreadId() ? &sim::messages::currentQueue()
                                                 : sim::messages::findQueue(owner);
        if (!q) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (!hwnd) {
            // A thread timer's id is chosen by the system, unless it replaces one of its own.
            bool replaces = false;
            for (const auto& t : q->timers) replaces |= !t.hwnd && t.id == id && id != 0;
            if (!replaces) {
                static std::atomic<UINT_PTR> nextId{0x7FF0};
                id = ++nextId;
            }
        }
        std::erase_if(q->timers, [&](const auto& t) { return t.hwnd == hwnd && t.id == id; });
        int64_t interval = int64_t(elapseMs) * 1000000;
        q->timers.push_back(
            {hwnd, id, interval, now + interval, proc, sim::messages::nextTimerOrder()});
        sim::notifyWaiters();
    }
    // The machine time the timer counts from, which a test moving the clock has to know.
    sim::journal("timers", {{"hwnd", reinterpret_cast<uintptr_t>(hwnd)},
                            {"id", uint64_t(id)},
                            {"elapseMs", elapseMs},
                            {"setAt", now}});
    return hwnd ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    SIM_FAULT(kKillTimer);
    DWORD owner = GetCurrentThreadId();
    if (hwnd) {
        auto w = sim::messages::ownWindow(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        owner = w->tid;
    }
    std::lock_guard<std::mutex> lock(sim::waitMutex());
    Queue* q = sim::messages::findQueue(owner);
    size_t removed =
        q ? std::erase_if(q->timers, [&](const auto& t) { return t.hwnd == hwnd && t.id == id; })
          : 0;
    if (removed == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
