// The feeder's process-wide state and what its JavaScript functions do, apart from reading
// their arguments (module.cc). Every JavaScript environment of the process (the main thread and
// workers) shares the state; one lock serialises everything that touches it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_options.h"

// Availability.
bool IsWindowsBuildSupported();
bool IsVirtualCameraApiSupported();
bool IsSourceRegistered();
bool IsVirtualCameraRegistered();
// Makes sure the feeder holds a view of a valid frame section that the camera source created.
bool OpenFrameSharedMemory();

bool Connect();
void Disconnect();

// Converts and publishes one frame: false when it was dropped (and counted) or refused. Not
// connected, or no valid section: dropped, whatever the arguments.
bool PushFrame(const FrameBytes& buffer, const FrameOptions& options);
void CountDropped();

struct FeederStats {
    uint64_t pushed = 0, dropped = 0;
    double avgConvertMs = 0;
};
FeederStats GetStats();
std::string DebugInfo();
bool SelfTest();
