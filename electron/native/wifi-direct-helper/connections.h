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
};
ConnectedDeviceList& ConnectedDevices();

// Removes (and releases) every entry whose DeviceId is `deviceId`, keeping the others in order.
// Call with the list's mutex held. Should reading an id fail, the list is left as it was.
void RemoveConnectedDevice(std::vector<winrt::Windows::Devices::WiFiDirect::WiFiDirectDevice>& list,
                           const winrt::hstring& deviceId);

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
