/*
 * Keeps a process-wide map from an identity pointer to a Surface, guarded by one mutex.
 * Registering again under an identity replaces the entry. A lookup returns a copy whose shared_ptr
 * keeps the bytes alive even after the identity is unregistered.
 */
#include "model/surfaces.h"

#include <map>

namespace sim::model {
namespace {
std::mutex& registryMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<const void*, Surface>& registry() {
    static auto* r = new std::map<const void*, Surface>();
    return *r;
}
}  // namespace

void registerSurface(const void* identity, const Surface& surface) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[identity] = surface;
}

void unregisterSurface(const void* identity) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().erase(identity);
}

std::optional<Surface> surface(const void* identity) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(identity);
    if (it == registry().end()) return std::nullopt;
    return it->second;
}

}  // namespace sim::model
