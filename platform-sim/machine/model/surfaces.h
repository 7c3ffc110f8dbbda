// The memory behind the machine's GPU resources. Each surface is kept under an identity that
// the family making it chooses (the Direct3D textures use their COM identity), so that other
// families (the Media Foundation encoders, screen capture, desktop duplication) can reach a
// resource's picture without knowing the classes of the family that made it.
#pragma once

#include <dxgiformat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim::model {

struct SurfaceMemory {
    std::mutex mutex;  // held while the bytes are read or written as a whole (a copy, a blit)
    std::vector<uint8_t> bytes;
};

// One subresource's picture. For NV12 the Y plane (height rows) is followed by the interleaved
// UV plane (height / 2 rows), both with the same row pitch.
struct Surface {
    uint32_t width = 0;
    uint32_t height = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    uint32_t rowPitch = 0;  // bytes per row
    std::shared_ptr<SurfaceMemory> memory;
    const void* device = nullptr;  // identity of the device that made it, when known
};

void registerSurface(const void* identity, const Surface& surface);
void unregisterSurface(const void* identity);
// The surface kept under `identity`, if any.
std::optional<Surface> surface(const void* identity);

}  // namespace sim::model
