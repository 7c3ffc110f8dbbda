#include "process_state.h"

#include "display_state.h"
#include "secure_pipe.h"

#include <chrono>
#include <new>
#include <thread>
#include <utility>

namespace hostinput {

RecordBlock* RecordBlock::create(uint32_t capacity) {
    size_t bytes = sizeof(RecordBlock) + size_t(capacity) * (sizeof(INPUT) + sizeof(uint32_t));
    auto* block = new (::operator new(bytes)) RecordBlock();
    block->capacity = capacity;
    return block;
}

void RecordBlock::destroy(RecordBlock* block) {
    block->~RecordBlock();
    ::operator delete(block);
}

void RecordBlock::destroyAll(RecordBlock* first) {
    while (first) {
        RecordBlock* next = first->next;
        destroy(first);
        first = next;
    }
}

InputBatchQueue::InputBatchQueue() : shared(*new Shared()) {}

InputBatchQueue::~InputBatchQueue() {
    RecordBlock *queued = nullptr, *spare = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.closed = true;
        queued = std::exchange(shared.first, nullptr);
        shared.last = nullptr;
        spare = std::exchange(shared.spare, nullptr);
        shared.spareCount = 0;
    }
    // The batch being sent now may finish; none follows it once this returns. A call held up
    // longer than a second (a stalled low-level hook) is not waited for: exit must not hang.
    for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);;) {
        if (shared.sending.try_lock()) {
            shared.sending.unlock();
            break;
        }
        if (std::chrono::steady_clock::now() > giveUp) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    RecordBlock::destroyAll(queued);
    RecordBlock::destroyAll(spare);
}

// In construction order.
InputBatchQueue inputBatchQueue;
DisplayState displayState;
SecureDesktopPipeSlot securePipeSlot;

}  // namespace hostinput
