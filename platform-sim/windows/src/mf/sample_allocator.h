// How the machine's video sample allocator lays out its buffers, for tests of a source that
// must cope with any pitch the platform picks (set through the control API, per process).
#pragma once

#include <cstdint>

namespace sim::mf {

struct AllocatorLayout {
    int32_t pitch = 0;         // bytes per row; 0: the frame width
    int64_t lengthAdjust = 0;  // added to pitch x rows (negative: a buffer too short)
    bool bottomUp = false;     // first row last in memory, negative pitch
};
void setAllocatorLayout(const AllocatorLayout& layout);
AllocatorLayout allocatorLayout();

}  // namespace sim::mf
