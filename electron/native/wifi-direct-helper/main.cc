// OrvendeliaWifiDirect: advertises the host as an autonomous Wi-Fi Direct group owner carrying
// the vendor information element, accepts and pairs incoming connections and reports events as
// JSON lines on standard output until "stop", "quit" or the end of standard input.
#include <windows.h>
#include <winrt/Windows.Devices.WiFiDirect.h>
#include <winrt/Windows.Foundation.Collections.h>
#include <winrt/Windows.Security.Cryptography.h>

#include <iostream>
#include <string>

#include "advertisement.h"
#include "connections.h"
#include "wifi_events.h"

using namespace winrt::Windows::Devices::WiFiDirect;
using winrt::Windows::Security::Cryptography::CryptographicBuffer;

namespace {

void ReadCommandsUntilStop() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (IsStopCommand(line)) return;
    }
}

void StopAdvertising(const WiFiDirectAdvertisementPublisher& publisher,
                     const WiFiDirectConnectionListener& listener, winrt::event_token statusToken,
                     winrt::event_token requestToken) {
    listener.ConnectionRequested(requestToken);
    {
        ConnectedDeviceList& connected = ConnectedDevices();
        std::lock_guard<std::mutex> lock(connected.mutex);
        connected.stopping = true;
        // Closed, not only let go: a runtime thread may still hold a reference to a device (the
        // finished open that produced it), and the connection must be gone before the
        // publisher stops.
        for (const WiFiDirectDevice& device : connected.devices) CloseDevice(device);
        connected.devices.clear();
    }
    try {
        publisher.Stop();
    } catch (const winrt::hresult_error&) {
        // Stopping is best effort: the process ends anyway.
    }
    for (int poll = 0; poll < 20; poll++) {
        if (publisher.Status() == WiFiDirectAdvertisementPublisherStatus::Stopped) break;
        if (publisher.Status() == WiFiDirectAdvertisementPublisherStatus::Aborted) break;
        Sleep(100);
    }
    publisher.StatusChanged(statusToken);
}

}  // namespace

void OnPublisherStatusChanged(const WiFiDirectAdvertisementPublisher&,
                              const WiFiDirectAdvertisementPublisherStatusChangedEventArgs& args) {
    switch (args.Status()) {
        case WiFiDirectAdvertisementPublisherStatus::Started:
            EmitWifiEvent("started");
            break;
        case WiFiDirectAdvertisementPublisherStatus::Stopped:
            EmitWifiEvent("stopped");
            break;
        case WiFiDirectAdvertisementPublisherStatus::Aborted:
            EmitWifiEvent("aborted", std::to_string(int32_t(args.Error())));
            break;
        default:
            break;
    }
}

int wmain(int argc, wchar_t** argv) {
    try {
        winrt::check_hresult(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        WifiOptions options = ParseWifiArguments(argc, argv);

        WiFiDirectAdvertisementPublisher publisher;
        WiFiDirectConnectionListener listener;
        WiFiDirectAdvertisement advertisement = publisher.Advertisement();

        WiFiDirectInformationElement element;
        element.Oui(CryptographicBuffer::CreateFromByteArray(kAdvertisementOui));
        element.OuiType(kAdvertisementOuiType);
        std::vector<uint8_t> payload = AdvertisementPayload(options);
        element.Value(CryptographicBuffer::CreateFromByteArray(payload));
        advertisement.InformationElements().Append(element);
        advertisement.ListenStateDiscoverability(
            WiFiDirectAdvertisementListenStateDiscoverability::Intensive);
        advertisement.IsAutonomousGroupOwnerEnabled(true);

        winrt::event_token statusToken = publisher.StatusChanged(&OnPublisherStatusChanged);
        winrt::event_token requestToken = listener.ConnectionRequested(&OnConnectionRequested);
        publisher.Start();

        ReadCommandsUntilStop();
        StopAdvertising(publisher, listener, statusToken, requestToken);
        // Nothing else is torn down: connection workers still running end with the process.
        EndWithWifiEvent("stopped", {}, 0);
    } catch (const winrt::hresult_error& e) {
        // Ends here too, not by returning: detached workers may still use what the return
        // would destroy.
        EndWithWifiEvent("fatal", winrt::to_string(e.message()), 1);
    } catch (const std::exception& e) {
        EndWithWifiEvent("fatal", e.what(), 1);
    }
}
