// Code that calls a member of a projected type whose namespace's own header it does not include.
// A namespace's header gives the declarations of the types of the namespaces it uses, not their
// members: the Windows build refuses such code, and so must this one. Each case is compiled by
// the tests twice (tests/CMakeLists.txt): as it stands, where it must be refused for the member's
// deduced type, and with OWN_HEADER, where the namespace's own header makes the same code whole.
#if defined(ASYNC_GET) || defined(ASYNC_WAIT_FOR) || defined(ASYNC_CANCEL) || \
    defined(DEVICE_CLOSE) || defined(REQUEST_CLOSE)
#include <winrt/Windows.Devices.WiFiDirect.h>
#ifdef OWN_HEADER
#include <winrt/Windows.Foundation.h>
#endif
#elif defined(VECTOR_APPEND)
#include <winrt/Windows.Devices.WiFiDirect.h>
#ifdef OWN_HEADER
#include <winrt/Windows.Foundation.Collections.h>
#endif
#elif defined(DEVICE_PAIRING)
#include <winrt/Windows.Devices.WiFiDirect.h>
#ifdef OWN_HEADER
#include <winrt/Windows.Devices.Enumeration.h>
#endif
#elif defined(SESSION_CLOSE) || defined(HANDLER_INVOKE)
#include <winrt/Windows.Graphics.Capture.h>
#ifdef OWN_HEADER
#include <winrt/Windows.Foundation.h>
#endif
#elif defined(SURFACE_DESCRIPTION)
#include <winrt/Windows.Graphics.Capture.h>
#ifdef OWN_HEADER
#include <winrt/Windows.Graphics.DirectX.Direct3D11.h>
#endif
#elif defined(BUFFER_LENGTH)
#include <winrt/Windows.Security.Cryptography.h>
#ifdef OWN_HEADER
#include <winrt/Windows.Storage.Streams.h>
#endif
#else
#error no case chosen
#endif

#include <chrono>
#include <cstdint>

namespace Foundation = winrt::Windows::Foundation;

#if defined(ASYNC_GET) || defined(ASYNC_WAIT_FOR) || defined(ASYNC_CANCEL) ||    \
    defined(DEVICE_CLOSE) || defined(REQUEST_CLOSE) || defined(VECTOR_APPEND) || \
    defined(DEVICE_PAIRING)
using namespace winrt::Windows::Devices::WiFiDirect;

void Use(const WiFiDirectAdvertisement& advertisement, const WiFiDirectInformationElement& element,
         const WiFiDirectConnectionRequest& request) {
    Foundation::IAsyncOperation<WiFiDirectDevice> opening = WiFiDirectDevice::FromIdAsync(L"id");
#if defined(ASYNC_GET)
    WiFiDirectDevice device = opening.get();
#elif defined(ASYNC_WAIT_FOR)
    Foundation::AsyncStatus status = opening.wait_for(std::chrono::seconds(1));
#elif defined(ASYNC_CANCEL)
    opening.Cancel();
#elif defined(DEVICE_CLOSE)
    WiFiDirectDevice device{nullptr};
    device.Close();
#elif defined(REQUEST_CLOSE)
    request.Close();
#elif defined(VECTOR_APPEND)
    advertisement.InformationElements().Append(element);
#elif defined(DEVICE_PAIRING)
    winrt::Windows::Devices::Enumeration::DeviceInformationPairing pairing =
        request.DeviceInformation().Pairing();
#endif
}
#endif

#if defined(SESSION_CLOSE) || defined(HANDLER_INVOKE) || defined(SURFACE_DESCRIPTION)
using namespace winrt::Windows::Graphics::Capture;

void Use(const GraphicsCaptureItem& item, const GraphicsCaptureSession& session,
         const Direct3D11CaptureFrame& frame) {
#if defined(SESSION_CLOSE)
    session.Close();
#elif defined(HANDLER_INVOKE)
    Foundation::TypedEventHandler<GraphicsCaptureItem, Foundation::IInspectable> handler;
    handler(item, nullptr);
#elif defined(SURFACE_DESCRIPTION)
    int32_t width = frame.Surface().Description().Width;
#endif
}
#endif

#if defined(BUFFER_LENGTH)
using winrt::Windows::Security::Cryptography::CryptographicBuffer;

uint32_t Use() {
    const uint8_t bytes[] = {1, 2, 3};
    return CryptographicBuffer::CreateFromByteArray(bytes).Length();
}
#endif
