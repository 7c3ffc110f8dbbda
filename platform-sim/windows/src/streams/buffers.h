// Buffers of Windows.Storage.Streams, for the families that take or hand out IBuffer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::streams {

// A new buffer holding `bytes` (capacity and length both their size), with one reference.
void* makeBuffer(const std::vector<uint8_t>& bytes);

// The bytes of any IBuffer (its first Length bytes), read without the caller's fault points;
// nothing when `buffer` is no buffer.
std::optional<std::vector<uint8_t>> bufferBytes(void* buffer);

}  // namespace sim::streams
