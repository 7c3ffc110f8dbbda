// The display configuration's process-wide records: the layout saved before the virtual display
// became the only one, and the last error of the virtual-display functions. Built after the
// input queue and destroyed before it (process_state.cc); they live only in memory.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hostinput {

struct DisplayState {
    // Empty paths: nothing is saved.
    std::vector<DISPLAYCONFIG_PATH_INFO> savedPaths;
    std::vector<DISPLAYCONFIG_MODE_INFO> savedModes;
    std::string lastError;
};

extern DisplayState displayState;

}  // namespace hostinput
