// The feeder's process-wide state and what its JavaScript functions do, apart from reading
// their arguments (module.cc). Everything runs on the JavaScript thread that calls it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_conversion.h"

// Availability.
bool IsWindowsBuildSupported();
bool IsVirtualCameraApiSupported();
bool IsSourceRegistered();
bool IsVirtualCameraRegistered();
// Makes sure the feeder holds a view of a valid frame section that the camera source created.
bool OpenFrameSharedMemory();

bool Connect();
void Disconnect();

// One frame, once its arguments have been read: the planes in `bytes`, the normalised rotation.
struct FrameRequest {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    int32_t width = 0, height = 0, rotation = 0;
    bool mirror = false;
    PlanarFormat format = PlanarFormat::I420;
    std::vector<PlaneLayout> layouts;
};
// Checks the connection and the section; false (counted as dropped) when the frame cannot go.
bool ReadyToPush();
// Converts and publishes; false when the frame was dropped (and counted).
bool PushFrame(const FrameRequest& request);
void CountDropped();
int32_t NormaliseRotation(int32_t rotation);

struct FeederStats {
    uint64_t pushed = 0, dropped = 0;
    double avgConvertMs = 0;
};
FeederStats GetStats();
std::string DebugInfo();
bool SelfTest();
