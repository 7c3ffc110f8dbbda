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

}  // namespace sim::display
