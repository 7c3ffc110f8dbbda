// The machine's GPU adapters, as the description gives them, and which monitors are their
// outputs. Read by DXGI (enumeration), Direct3D (device creation) and later the encoders.
//
// Description section "adapters", in the order EnumAdapters1 gives (Windows puts the adapter of
// the primary monitor first):
//   [{ "description": "Simulated GPU", "vendorId": "0x10DE", "deviceId": "0x2684",
//      "luid": 53921, "software": false, "outputs": [0],
//      "highPerformanceRank": 0, "minimumPowerRank": 1 }]
// Numbers may be JSON numbers or "0x" hexadecimal strings. A monitor that no adapter lists in
// "outputs" belongs to the adapter its own "adapter" key names.
#pragma once

#include <dxgi1_6.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/monitors.h"

namespace sim::dxgi {

struct Adapter {
    int index = 0;  // position in the description: the EnumAdapters1 order
    std::wstring description;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint32_t subSysId = 0;
    uint32_t revision = 0;
    uint64_t dedicatedVideoMemory = 0;
    LUID luid{};
    bool software = false;
    std::vector<int> outputs;  // monitor indices listed by the description
    int highPerformanceRank = 0;
    int minimumPowerRank = 0;
    uint32_t maxFeatureLevel = 0xb100;  // D3D_FEATURE_LEVEL_11_1
    bool video = true;                  // offers the video processor
};

std::vector<Adapter> adapters();

// Adapter indices in the order EnumAdapterByGpuPreference gives for `preference`: ascending rank,
// ties in description order; DXGI_GPU_PREFERENCE_UNSPECIFIED is the plain order.
std::vector<int> preferenceOrder(DXGI_GPU_PREFERENCE preference);

// The monitors that exist now and are outputs of adapter `index`, in output order.
std::vector<model::Monitor> outputsOf(int index);

// A text that changes whenever adapters or outputs change (IDXGIFactory1::IsCurrent).
std::string topologySignature();

}  // namespace sim::dxgi
