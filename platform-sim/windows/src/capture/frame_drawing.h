// What a capture frame shows: the target's picture, and the cursor on top when it is captured.
#pragma once

#include "model/surfaces.h"
#include "capture_objects.h"
#include "items.h"

namespace sim::capture {

// Draws the target into a frame surface: the content at its own size from the top-left corner,
// cut to the surface; the rest of the surface black. The cursor, when asked for, on top.
void drawFrame(const model::Surface& surface, const TargetState& state, abi::SizeInt32 content,
               int64_t now, bool cursor);

}  // namespace sim::capture
