// Finds the surface behind a simulated GPU resource from any of its interfaces: the surfaces
// model (model/surfaces.h) keeps Direct3D textures under their COM identity, the object's
// IUnknown pointer.
#pragma once

#include <unknwn.h>

#include <optional>

#include "model/surfaces.h"

namespace sim::gpu {

// The surface behind any interface of a registered object; none for null or an object that is
// no registered surface.
std::optional<model::Surface> findSurface(IUnknown* object);

}  // namespace sim::gpu
