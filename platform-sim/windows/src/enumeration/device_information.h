// Device information objects of Windows.Devices.Enumeration for the radio's peers.
#pragma once

#include <string>

namespace sim::enumeration {

// DeviceInformation of the radio peer `peerName`, with one reference.
void* makeDeviceInformation(const std::string& peerName);

}  // namespace sim::enumeration
