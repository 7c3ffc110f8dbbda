#include "connections.h"

#include <windows.h>
#include <winrt/Windows.Foundation.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "wifi_events.h"

using namespace winrt::Windows::Devices::Enumeration;
using namespace winrt::Windows::Devices::WiFiDirect;
using winrt::Windows::Foundation::AsyncStatus;
using winrt::Windows::Foundation::IAsyncOperation;

namespace {

// Any device in radio range can ask to connect, so what one request may hold is bounded: a few
// workers at once, and no wait longer than a person needs to type a PIN.
constexpr int kMaxConnectionWorkers = 8;
constexpr auto kPairingDeadline = std::chrono::seconds(60);
constexpr auto kOpenDeadline = std::chrono::seconds(60);

std::atomic<int> activeWorkers{0};

struct WorkerSlot {
    ~WorkerSlot() { activeWorkers.fetch_sub(1); }
};

bool TakeWorkerSlot() {
    int n = activeWorkers.load();
    while (n < kMaxConnectionWorkers) {
        if (activeWorkers.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
}

// The operation's result, or a time-out failure (the operation cancelled) after `deadline`.
template <typename T>
T WaitWithDeadline(const IAsyncOperation<T>& operation, std::chrono::seconds deadline) {
    if (operation.wait_for(deadline) == AsyncStatus::Started) {
        operation.Cancel();
        throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    }
    return operation.get();
}

// Revokes the pairing handler on every way out of the pairing.
struct PairingRequestedRegistration {
    DeviceInformationCustomPairing pairing;
    winrt::event_token token;
    ~PairingRequestedRegistration() { pairing.PairingRequested(token); }
};

}  // namespace

ConnectedDeviceList& ConnectedDevices() {
    // Never destroyed: the process ends with workers and handlers still able to touch it.
    static auto* list = new ConnectedDeviceList();
    return *list;
}

void CloseDevice(const WiFiDirectDevice& device) {
    try {
        device.Close();
    } catch (const winrt::hresult_error&) {
        // Gone already: nothing is held.
    }
}

bool RemoveConnectedDevice(std::vector<WiFiDirectDevice>& list, const WiFiDirectDevice& device) {
    auto it = std::find(list.begin(), list.end(), device);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

void OnConnectionRequested(const WiFiDirectConnectionListener&,
                           const WiFiDirectConnectionRequestedEventArgs& args) {
    WiFiDirectConnectionRequest request = args.GetConnectionRequest();
    DeviceInformation info = request.DeviceInformation();
    if (!TakeWorkerSlot()) {
        request.Close();
        EmitWifiEvent("connection-failed", "too many connection requests at once");
        return;
    }
    try {
        std::thread(ConnectionWorker, request, info).detach();
    } catch (...) {
        activeWorkers.fetch_sub(1);
        throw;
    }
}

void ConnectionWorker(WiFiDirectConnectionRequest request, DeviceInformation info) {
    WorkerSlot slot;
    // The request is held, with the device information, until the worker ends.
    try {
        DeviceInformationPairing pairing = info.Pairing();
        // A device may come without pairing information. Such a peer can be neither paired nor
        // known to be paired, and only a paired peer is opened: its request is declined.
        if (!pairing) {
            request.Close();
            EmitWifiEvent("connection-failed", "the device has no pairing information");
            return;
        }
        if (!pairing.IsPaired()) {
            DeviceInformationCustomPairing custom = pairing.Custom();
            DevicePairingResult result{nullptr};
            {
                PairingRequestedRegistration registration{
                    custom, custom.PairingRequested(&OnPairingRequested)};
                // Only the PIN ceremony: the peer's user types the PIN shown at the host, so
                // nobody out of sight of the host pairs by merely asking.
                result = WaitWithDeadline(
                    custom.PairAsync(DevicePairingKinds::DisplayPin,
                                     DevicePairingProtectionLevel::EncryptionAndAuthentication),
                    kPairingDeadline);
            }
            DevicePairingResultStatus status = result.Status();
            if (status != DevicePairingResultStatus::Paired &&
                status != DevicePairingResultStatus::AlreadyPaired) {
                EmitWifiEvent("pairing-warning", std::to_string(int32_t(status)));
            }
        }
        WiFiDirectDevice device =
            WaitWithDeadline(WiFiDirectDevice::FromIdAsync(info.Id()), kOpenDeadline);
        if (!device) {
            EmitWifiEvent("connection-failed", "FromIdAsync returned null");
            return;
        }
        // Read before the device is listed, so that a failure leaves nothing held.
        std::string deviceId = winrt::to_string(device.DeviceId());
        device.ConnectionStatusChanged(&OnConnectionStatusChanged);
        ConnectedDeviceList& connected = ConnectedDevices();
        std::lock_guard<std::mutex> lock(connected.mutex);
        // The stop has closed every connection: this one goes with them, unreported.
        if (connected.stopping) {
            CloseDevice(device);
            return;
        }
        // A device that is not connected now (it went before the handler was registered, or
        // since) is not listed, and the handler reports only listed devices: the outcome is
        // this worker's. One that goes later is reported after `connected`, because the handler
        // needs this lock first. Like `connected`, the line is written under the lock, so it
        // cannot come once the stop has begun.
        if (device.ConnectionStatus() == WiFiDirectConnectionStatus::Disconnected) {
            EmitWifiEvent("connection-failed", "the device disconnected before it was connected");
            return;
        }
        // The stop closes what the list holds.
        connected.devices.push_back(std::move(device));
        EmitWifiEvent("connected", deviceId);
    } catch (const winrt::hresult_error& e) {
        EmitWifiEvent("connection-failed", winrt::to_string(e.message()));
    } catch (const std::exception& e) {
        EmitWifiEvent("connection-failed", e.what());
    }
}

void OnPairingRequested(const DeviceInformationCustomPairing&,
                        const DevicePairingRequestedEventArgs& args) {
    // A confirm-only request is never accepted: no one at the host has confirmed anything.
    if (args.PairingKind() == DevicePairingKinds::DisplayPin) {
        EmitWifiEvent("pin", winrt::to_string(args.Pin()));
        args.Accept();
    }
}

void OnConnectionStatusChanged(const WiFiDirectDevice& device,
                               const winrt::Windows::Foundation::IInspectable&) {
    if (device.ConnectionStatus() != WiFiDirectConnectionStatus::Disconnected) return;
    {
        ConnectedDeviceList& connected = ConnectedDevices();
        std::lock_guard<std::mutex> lock(connected.mutex);
        // Only a device reported `connected` is reported gone: one never listed is its worker's
        // to report, and one the stop let go needs no word.
        if (!RemoveConnectedDevice(connected.devices, device)) return;
    }
    // The id tells the shell which of several devices went; without it the line still goes.
    std::string deviceId;
    try {
        deviceId = winrt::to_string(device.DeviceId());
    } catch (const winrt::hresult_error&) {
    }
    EmitWifiEvent("disconnected", deviceId);
}
