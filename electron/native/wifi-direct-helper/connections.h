// Incoming connections: pairing, opening the device, the list of open devices, disconnections.
#pragma once

#include <winrt/Windows.Devices.Enumeration.h>
#include <winrt/Windows.Devices.WiFiDirect.h>

#include <mutex>
#include <vector>

// Every open device; holding its reference keeps that peer's connection up.
struct ConnectedDeviceList {
    std::mutex mutex;
    std::vector<winrt::Windows::Devices::WiFiDirect::WiFiDirectDevice> devices;
    // Set by the stop as it empties the list: from then on no worker lists or reports a device.
    bool stopping = false;
};
ConnectedDeviceList& ConnectedDevices();

// Ends the device's connection (IClosable), whoever else still holds a reference to it; one
// already gone is no failure.
void CloseDevice(const winrt::Windows::Devices::WiFiDirect::WiFiDirectDevice& device);
// Removes (and releases) the entry that is this very device object, keeping the others in order;
// false when it is not listed. A peer that connected again has a second device object with the
// same id, which stays. Call with the list's mutex held.
bool RemoveConnectedDevice(std::vector<winrt::Windows::Devices::WiFiDirect::WiFiDirectDevice>& list,
                           const winrt::Windows::Devices::WiFiDirect::WiFiDirectDevice& device);

void OnConnectionRequested(
    const winrt::Windows::Devices::WiFiDirect::WiFiDirectConnectionListener& listener,
    const winrt::Windows::Devices::WiFiDirect::WiFiDirectConnectionRequestedEventArgs& args);

void ConnectionWorker(winrt::Windows::Devices::WiFiDirect::WiFiDirectConnectionRequest request,
                      winrt::Windows::Devices::Enumeration::DeviceInformation info);

void OnPairingRequested(
    const winrt::Windows::Devices::Enumeration::DeviceInformationCustomPairing& pairing,
    const winrt::Windows::Devices::Enumeration::DevicePairingRequestedEventArgs& args);

void OnConnectionStatusChanged(const winrt::Windows::Devices::WiFiDirect::WiFiDirectDevice& device,
                               const winrt::Windows::Foundation::IInspectable& ignored);
