// Global memory blocks of this process, for the families that take them over (the clipboard) or
// read them (DragQueryFileW) without the public entry points' faults.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::globalmem {

HGLOBAL allocate(UINT flags, size_t bytes);
// A copy of a block's bytes; nothing for a handle that is no block.
std::optional<std::vector<uint8_t>> contents(HGLOBAL block);
// The block now belongs to the system: the process may read it, but no longer free it.
void handOver(HGLOBAL block);
// Frees a block the system owns.
void release(HGLOBAL block);

}  // namespace sim::globalmem
