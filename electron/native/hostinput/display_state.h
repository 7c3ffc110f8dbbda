// The display configuration's process-wide records: the layout saved before the virtual display
// became the only one, and the last error of the virtual-display functions. Built after the
// input queue and destroyed before it (process_state.cc). Every JavaScript environment of the
// process (worker threads load the addon too) shares them, under their lock.
#pragma once

#include <windows.h>

#include <node_api.h>

#include <mutex>
#include <string>
#include <vector>

#include "environment_cleanups.h"

namespace hostinput {

struct DisplayState {
    std::mutex mutex;  // guards everything below; held through each function's calls
    // Empty paths: nothing is saved.
    std::vector<DISPLAYCONFIG_PATH_INFO> savedPaths;
    std::vector<DISPLAYCONFIG_MODE_INFO> savedModes;
    std::string lastError;
    // The environment whose enable saved the layout: when it ends, the layout is put back.
    napi_env savedBy = nullptr;
    // The restores at the end of an environment that saved the layout, and at the exit.
    EnvironmentCleanups restores;
};

extern DisplayState displayState;

}  // namespace hostinput
