#include "input_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace hostinput {
namespace {

// Takes the queue's lock. Its holders keep it for a few instructions (an append, taking the
// blocks), so a waiter spins briefly first: sleeping on a contended lock would cost a thread
// wake-up, tens of microseconds, on every collision between the JavaScript thread and the sender.
std::unique_lock<std::mutex> lockQueue(std::mutex& mutex) {
    for (int i = 0; i < 1000; i++) {
        if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
        std::this_thread::yield();
    }
    return std::unique_lock<std::mutex>(mutex);
}

// Emptied blocks are kept for the next ones while input flows, so that a long burst reuses the
// memory it has touched instead of faulting in new pages for every block; once the queue has
// been idle this long, all but a few are freed. The peak stays what the backlog needed.
constexpr auto kIdleBeforeTrim = std::chrono::seconds(1);
constexpr uint32_t kSpareBlocksWhenIdle = 6;  // 240 KiB of records

// Takes blocks off the spare list until `keep` are left; the caller frees them.
RecordBlock* takeSparesBeyond(InputBatchQueue::Shared& q, uint32_t keep) {
    RecordBlock* unwanted = nullptr;
    while (q.spareCount > keep) {
        RecordBlock* b = q.spare;
        q.spare = std::exchange(b->next, unwanted);
        unwanted = b;
        q.spareCount--;
    }
    return unwanted;
}

// Sends the batches of the taken blocks, until the queue closes.
void sendTaken(InputBatchQueue::Shared& q, RecordBlock* taken) {
    for (RecordBlock* b = taken; b; b = b->next) {
        INPUT* records = b->records();
        const uint32_t* ends = b->batchEnds();
        uint32_t start = 0;
        for (uint32_t i = 0; i < b->batches; i++) {
            std::lock_guard<std::mutex> sending(q.sending);
            if (q.closed) return;
            SendInput(ends[i] - start, records + start, int(sizeof(INPUT)));
            start = ends[i];
        }
    }
}

// Sends the queued batches in order, one SendInput call each. It takes every block queued so far
// in one step, and gives the queue the emptied blocks back. Once the queue is closed (the process
// is exiting) it sends nothing more and frees what it still holds.
void InputSenderThread() {
    auto& q = inputBatchQueue.shared;
    RecordBlock* taken = nullptr;
    for (;;) {
        {
            auto lock = lockQueue(q.mutex);
            RecordBlock* unwanted = nullptr;
            while (taken) {
                RecordBlock* next = std::exchange(taken->next, nullptr);
                taken->used = taken->batches = 0;
                RecordBlock** list = &unwanted;
                if (taken->capacity == RecordBlock::kRecords && !q.closed) {
                    list = &q.spare;
                    q.spareCount++;
                }
                taken->next = *list;
                *list = taken;
                taken = next;
            }
            if (unwanted) {
                lock.unlock();
                RecordBlock::destroyAll(unwanted);
                lock.lock();
            }
            while (q.closed || !q.first) {
                q.senderAsleep = true;
                if (q.spareCount <= kSpareBlocksWhenIdle) {
                    q.wake.wait(lock);
                } else if (q.wake.wait_for(lock, kIdleBeforeTrim) == std::cv_status::timeout &&
                           !q.first) {
                    RecordBlock* idle = takeSparesBeyond(q, kSpareBlocksWhenIdle);
                    lock.unlock();
                    RecordBlock::destroyAll(idle);
                    lock.lock();
                }
            }
            q.senderAsleep = false;
            taken = std::exchange(q.first, nullptr);
            q.last = nullptr;
        }
        sendTaken(q, taken);
    }
}

// With the queue's lock held: a block at the end of the queue with room for `count` records.
// Raises std::bad_alloc.
RecordBlock* roomFor(InputBatchQueue::Shared& q, size_t count) {
    if (q.last && q.last->capacity - q.last->used >= count) return q.last;
    RecordBlock* block = nullptr;
    if (count <= RecordBlock::kRecords && q.spare) {
        block = q.spare;
        q.spare = std::exchange(block->next, nullptr);
        q.spareCount--;
    } else if (count > UINT32_MAX) {
        throw std::bad_alloc();
    } else {
        block = RecordBlock::create(std::max<uint32_t>(RecordBlock::kRecords, uint32_t(count)));
    }
    (q.last ? q.last->next : q.first) = block;
    q.last = block;
    return block;
}

enum class Appended { no, yes, wakeSender };

// With the queue's lock held: appends a batch, and starts the sender with the first one. The
// sleeping sender is woken once, after the lock is released: a thread takes tens of microseconds
// to wake, and signalling it again meanwhile for every batch would make each a system call. A
// batch that finds no memory is dropped whole.
Appended appendLocked(InputBatchQueue::Shared& q, std::span<const INPUT> batch) {
    RecordBlock* block = nullptr;
    try {
        block = roomFor(q, batch.size());
    } catch (const std::bad_alloc&) {
        return Appended::no;
    }
    std::copy(batch.begin(), batch.end(), block->records() + block->used);
    block->used += uint32_t(batch.size());
    block->batchEnds()[block->batches++] = block->used;
    bool asleep = q.senderAsleep;
    q.senderAsleep = false;
    if (!q.senderStarted) {
        try {
            std::thread(InputSenderThread).detach();
            q.senderStarted = true;
        } catch (const std::system_error&) {
            // The batch stays queued; the next one tries again to start the sender.
        }
    }
    return asleep ? Appended::wakeSender : Appended::yes;
}

}  // namespace

void EnqueueInputBatch(std::span<const INPUT> batch, HeldButtonChange change) {
    if (batch.empty()) return;
    auto& q = inputBatchQueue.shared;
    Appended appended = Appended::no;
    {
        auto lock = lockQueue(q.mutex);
        if (q.closed) return;  // the process is exiting
        appended = appendLocked(q, batch);
        if (appended != Appended::no) ApplyHeldButtonChange(change);
    }
    if (appended == Appended::wakeSender) q.wake.notify_one();
}

void EnqueueHeldButtonRelease() {
    auto& q = inputBatchQueue.shared;
    INPUT releases[3];
    Appended appended = Appended::no;
    {
        auto lock = lockQueue(q.mutex);
        if (q.closed) return;
        uint32_t held = 0;
        size_t count = TakeHeldButtonReleases(releases, &held);
        if (count == 0) return;
        appended = appendLocked(q, std::span<const INPUT>(releases, count));
        if (appended == Appended::no) RestoreHeldButtons(held);  // tried again on the next pass
    }
    if (appended == Appended::wakeSender) q.wake.notify_one();
}

INPUT MouseRecord(LONG dx, LONG dy, DWORD mouseData, DWORD flags, ULONG_PTR extraInfo) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dy = dy;
    in.mi.mouseData = mouseData;
    in.mi.dwFlags = flags;
    in.mi.dwExtraInfo = extraInfo;
    return in;
}

INPUT KeyRecord(WORD vk, WORD scan, DWORD flags, ULONG_PTR extraInfo) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    in.ki.dwExtraInfo = extraInfo;
    return in;
}

}  // namespace hostinput
