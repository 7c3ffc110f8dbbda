// GlobalAlloc, GlobalLock, GlobalUnlock, GlobalSize and GlobalFree. A fixed block's handle is its
// address; a movable block's handle is a number that only GlobalLock turns into an address, so a
// caller that uses the handle as memory fails as it would on Windows.
#include "global_memory.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HGLOBAL> kGlobalAlloc{"GlobalAlloc", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<LPVOID> kGlobalLock{"GlobalLock", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kGlobalUnlock{"GlobalUnlock", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<SIZE_T> kGlobalSize{"GlobalSize", sim::FailsWith::LastError, 0};
const sim::FaultPoint kGlobalFree{"GlobalFree", sim::FailsWith::LastError,
                                  "returns the handle (the code is the last error)"};
}  // namespace

namespace {

struct Block {
    std::unique_ptr<uint8_t[]> memory;
    size_t size = 0;
    bool moveable = false;
    int locks = 0;
    bool systemOwned = false;
};

std::mutex& blocksMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<HGLOBAL, Block>& blocks() {
    static auto* map = new std::map<HGLOBAL, Block>;
    return *map;
}
uintptr_t nextMoveable = 0x40000;

Block* find(HGLOBAL h) {
    auto it = blocks().find(h);
    return it == blocks().end() ? nullptr : &it->second;
}

// The block behind a handle the caller passed; ERROR_INVALID_HANDLE for one that is none.
Block* findOrFail(HGLOBAL h) {
    Block* b = find(h);
    if (!b) SetLastError(ERROR_INVALID_HANDLE);
    return b;
}

}  // namespace

namespace sim::globalmem {

HGLOBAL allocate(UINT flags, size_t bytes) {
    Block b;
    b.size = bytes;
    // A block of no bytes still has a place of its own.
    b.memory.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
    if (!b.memory) return nullptr;
    if (flags & GMEM_ZEROINIT) std::memset(b.memory.get(), 0, bytes ? bytes : 1);
    b.moveable = flags & GMEM_MOVEABLE;
    std::lock_guard<std::mutex> lock(blocksMutex());
    HGLOBAL h = b.moveable ? HGLOBAL(nextMoveable += 8) : HGLOBAL(b.memory.get());
    blocks()[h] = std::move(b);
    return h;
}

std::optional<std::vector<uint8_t>> contents(HGLOBAL h) {
    std::lock_guard<std::mutex> lock(blocksMutex());
    Block* b = find(h);
    if (!b) return std::nullopt;
    return std::vector<uint8_t>(b->memory.get(), b->memory.get() + b->size);
}

void handOver(HGLOBAL h) {
    std::lock_guard<std::mutex> lock(blocksMutex());
    if (Block* b = find(h)) b->systemOwned = true;
}

void release(HGLOBAL h) {
    std::lock_guard<std::mutex> lock(blocksMutex());
    blocks().erase(h);
}

}  // namespace sim::globalmem

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    SIM_FAULT(kGlobalAlloc);
    // The obsolete flags (no compaction, discardable, shared, notify) are accepted and ignored.
    constexpr UINT kKnown =
        GMEM_MOVEABLE | GMEM_ZEROINIT | 0x0010 | 0x0020 | 0x0100 | 0x1000 | 0x2000 | 0x4000;
    if (flags & ~kKnown) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HGLOBAL h = sim::globalmem::allocate(flags, bytes);
    if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

LPVOID WINAPI GlobalLock(HGLOBAL h) {
    SIM_FAULT(kGlobalLock);
    std::lock_guard<std::mutex> lock(blocksMutex());
    Block* b = findOrFail(h);
    if (!b) return nullptr;
    if (b->moveable) b->locks++;
    return b->memory.get();
}

// FALSE with NO_ERROR when the last lock went; ERROR_NOT_LOCKED when there was none.
BOOL WINAPI GlobalUnlock(HGLOBAL h) {
    SIM_FAULT(kGlobalUnlock);
    std::lock_guard<std::mutex> lock(blocksMutex());
    Block* b = findOrFail(h);
    if (!b) return FALSE;
    if (!b->moveable || b->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--b->locks > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL h) {
    SIM_FAULT(kGlobalSize);
    std::lock_guard<std::mutex> lock(blocksMutex());
    Block* b = findOrFail(h);
    return b ? b->size : 0;
}

// A block the clipboard owns is not the process's to free.
HGLOBAL WINAPI GlobalFree(HGLOBAL h) {
    sim::PlatformCall platformCall;
    // A failure returns the handle itself, which no fixed failure value can be.
    if (auto code = kGlobalFree.take()) {
        SetLastError(*code);
        return h;
    }
    if (!h) return nullptr;
    std::lock_guard<std::mutex> lock(blocksMutex());
    Block* b = find(h);
    if (!b || b->systemOwned) {
        SetLastError(ERROR_INVALID_HANDLE);
        return h;
    }
    blocks().erase(h);
    return nullptr;
}
