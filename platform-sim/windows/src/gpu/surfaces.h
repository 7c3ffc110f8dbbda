// The CPU memory behind simulated GPU resources. Direct3D textures register their memory here
// when they are created; other families (the Media Foundation encoders, the capture service)
// find it from the texture's COM identity, without knowing the Direct3D family's classes.
#pragma once

#include <dxgiformat.h>
#include <unknwn.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim::gpu {

struct Memory {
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
    std::shared_ptr<Memory> memory;
    const IUnknown* device = nullptr;  // COM identity of the device that made it, when known
};

// `identity` is the object's IUnknown pointer (its COM identity).
void registerSurface(const IUnknown* identity, const Surface& surface);
void unregisterSurface(const IUnknown* identity);
// The surface behind any interface of a registered object.
std::optional<Surface> findSurface(IUnknown* object);

}  // namespace sim::gpu
