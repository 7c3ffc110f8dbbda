// HMONITOR values for the machine's monitors (model/monitors.h): one per monitor index, never
// null.
#pragma once

#include <minwindef.h>

#include <optional>

#include "model/monitors.h"

namespace sim::display {

HMONITOR monitorHandle(int index);
// The monitor behind a handle, if it exists now.
std::optional<model::Monitor> monitorFromHandle(HMONITOR monitor);
// The DPI awareness the process set (a DPI_AWARENESS_CONTEXT constant's value, -1 to -5), or 0
// while it has set none.
intptr_t processDpiAwareness();

}  // namespace sim::display
