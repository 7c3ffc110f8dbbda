#include "process_state.h"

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
    RecordBlock *queued = nullptr, *spare = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.closed = true;
        queued = std::exchange(shared.first, nullptr);
        shared.last = nullptr;
        spare = std::exchange(shared.spare, nullptr);
        shared.spareCount = 0;
    }
    RecordBlock::destroyAll(queued);
    RecordBlock::destroyAll(spare);
}

// In construction order.
InputBatchQueue inputBatchQueue;

}  // namespace hostinput
