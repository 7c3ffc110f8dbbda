#include "surfaces.h"

namespace sim::gpu {

std::optional<model::Surface> findSurface(IUnknown* object) {
    if (!object) return std::nullopt;
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return std::nullopt;
    identity->Release();
    return model::surface(identity);
}

}  // namespace sim::gpu
