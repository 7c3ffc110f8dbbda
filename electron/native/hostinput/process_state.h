// The addon's process-wide records that have a constructor or a destructor. There is one copy
// per process, shared by every JavaScript environment that loads the addon. They are built in
// the order of this file when the addon is loaded and destroyed in the reverse order when the
// process exits. Their destructors only free memory; they stop no thread, because the addon's
// threads run until the process ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hostinput {

// Input records that go to the system together, in one SendInput call.
using InputBatch = std::vector<INPUT>;

// Queued records live in blocks of a fixed size, one batch after another, each block with the
// end of every batch it holds. A backlog grows by whole blocks: nothing queued is ever moved,
// and blocks the sender has emptied are kept (up to a bound) for the next ones, so that queueing
// a record is a copy into memory already in use.
struct RecordBlock {
    static constexpr uint32_t kRecords = 1024;  // a batch larger than this gets a block of its own

    RecordBlock* next = nullptr;
    uint32_t capacity = 0;  // records
    uint32_t used = 0;      // records
    uint32_t batches = 0;   // never more than used: a batch has at least one record

    INPUT* records() { return reinterpret_cast<INPUT*>(this + 1); }
    uint32_t* batchEnds() { return reinterpret_cast<uint32_t*>(records() + capacity); }

    // Raise std::bad_alloc.
    static RecordBlock* create(uint32_t capacity);
    static void destroy(RecordBlock* block);
    // Destroys a whole chain.
    static void destroyAll(RecordBlock* first);
};
static_assert(sizeof(RecordBlock) % alignof(INPUT) == 0);

// The first-in first-out list of batches waiting for the sender thread.
struct InputBatchQueue {
    // The detached sender thread may still be waiting on the queue while the process runs its
    // exit-time destructors, so what it touches lives on the heap and is never destroyed.
    struct Shared {
        std::mutex mutex;  // guards everything below
        std::condition_variable wake;
        RecordBlock* first = nullptr;  // the queued blocks, oldest first
        RecordBlock* last = nullptr;
        RecordBlock* spare = nullptr;  // emptied blocks kept for reuse
        uint32_t spareCount = 0;
        bool senderStarted = false;
        bool senderAsleep = false;  // waiting for batches, and not yet woken
        // Set at exit: nothing more is queued or sent. The sender reads it before each batch,
        // under `sending`.
        std::atomic<bool> closed{false};
        // Held by the sender while one batch is with the system.
        std::mutex sending;
    };

    InputBatchQueue();
    // Closes the queue and frees every batch still queued, unsent. It runs once the process's
    // other threads have ended, so it waits for none of them: the batches the sender had taken
    // go with the process.
    ~InputBatchQueue();
    InputBatchQueue(const InputBatchQueue&) = delete;
    InputBatchQueue& operator=(const InputBatchQueue&) = delete;

    Shared& shared;
};

extern InputBatchQueue inputBatchQueue;

}  // namespace hostinput
