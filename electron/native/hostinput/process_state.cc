#include "process_state.h"

#include "display_state.h"
#include "secure_pipe.h"

#include <new>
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
    // Nothing more is queued or sent from now on.
    shared.closed = true;
    // The process's other threads are gone by now (ExitProcess ends them before the library's
    // destructors run), the sender among them, perhaps half-way through a batch: a lock it held
    // is never released. So nothing is waited for; what a lock still held would guard is left to
    // the end of the process.
    std::unique_lock<std::mutex> lock(shared.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    RecordBlock* queued = std::exchange(shared.first, nullptr);
    shared.last = nullptr;
    RecordBlock* spare = std::exchange(shared.spare, nullptr);
    shared.spareCount = 0;
    lock.unlock();
    RecordBlock::destroyAll(queued);
    RecordBlock::destroyAll(spare);
}

// In construction order.
InputBatchQueue inputBatchQueue;
DisplayState displayState;
SecureDesktopPipeSlot securePipeSlot;

}  // namespace hostinput
