// Windows.Devices.WiFiDirect: the advertisement publisher, information elements, the connection
// listener and its requests, and Wi-Fi Direct devices.
#pragma once
#pragma GCC system_header

#include <memory>

#include "base.h"
#include "impl/Windows.Devices.Enumeration.2.h"
#include "impl/Windows.Foundation.2.h"
#include "impl/Windows.Foundation.Collections.2.h"
#include "impl/Windows.Storage.Streams.2.h"

#include "../sim/interfaces_begin.h"

namespace winrt::Windows::Devices::WiFiDirect {
class WiFiDirectDevice;
}

namespace ABI::Windows::Devices::WiFiDirect {

struct IWiFiDirectInformationElement : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xAFFB72D6, 0x76BB, 0x497E, 0xAC, 0x8B, 0xDC, 0x72, 0x83, 0x8B,
                  0xC3, 0x09);
    virtual HRESULT STDMETHODCALLTYPE get_Oui(void** value) = 0;  // IBuffer
    virtual HRESULT STDMETHODCALLTYPE put_Oui(void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OuiType(uint8_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_OuiType(uint8_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(void** value) = 0;  // IBuffer
    virtual HRESULT STDMETHODCALLTYPE put_Value(void* value) = 0;
};

struct IWiFiDirectAdvertisement : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xAB511A2D, 0x2A06, 0x49A1, 0xA5, 0x84, 0x61, 0x43, 0x5C, 0x79,
                  0x05, 0xA6);
    virtual HRESULT STDMETHODCALLTYPE get_InformationElements(void** value) = 0;  // IVector
    virtual HRESULT STDMETHODCALLTYPE put_InformationElements(void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ListenStateDiscoverability(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ListenStateDiscoverability(int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsAutonomousGroupOwnerEnabled(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsAutonomousGroupOwnerEnabled(boolean value) = 0;
};

struct IWiFiDirectAdvertisementPublisherStatusChangedEventArgs : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xAAFDE53C, 0x5481, 0x46E6, 0x90, 0xDD, 0x32, 0x11, 0x65, 0x18,
                  0xF1, 0x92);
    virtual HRESULT STDMETHODCALLTYPE get_Status(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Error(int32_t* value) = 0;
};

struct IWiFiDirectAdvertisementPublisher : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xB35A2D1A, 0x9B1F, 0x45D9, 0x92, 0x5A, 0x69, 0x4D, 0x66, 0xDF,
                  0x68, 0xEF);
    virtual HRESULT STDMETHODCALLTYPE get_Advertisement(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_StatusChanged(winrt::impl::delegate_abi* handler,
                                                        int64_t* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StatusChanged(int64_t token) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};

struct IWiFiDirectConnectionRequest : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x8EB99605, 0x914F, 0x49C3, 0xA6, 0x14, 0xD1, 0x8D, 0xC5, 0xB1,
                  0x9B, 0x43);
    virtual HRESULT STDMETHODCALLTYPE get_DeviceInformation(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;  // IClosable
};

struct IWiFiDirectConnectionRequestedEventArgs : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xF99D20BE, 0xD38D, 0x484F, 0x82, 0x15, 0xE7, 0xB6, 0x5A, 0xBF,
                  0x24, 0x4C);
    virtual HRESULT STDMETHODCALLTYPE GetConnectionRequest(void** result) = 0;
};

struct IWiFiDirectConnectionListener : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x699C1B0D, 0x8D13, 0x4EE9, 0xB9, 0xEC, 0x9C, 0x72, 0xF8, 0x25,
                  0x1F, 0x7D);
    virtual HRESULT STDMETHODCALLTYPE add_ConnectionRequested(winrt::impl::delegate_abi* handler,
                                                              int64_t* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ConnectionRequested(int64_t token) = 0;
};

struct IWiFiDirectDevice : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x72DEAAA8, 0x72EB, 0x4DAE, 0x8A, 0x28, 0x85, 0x13, 0x35, 0x5D,
                  0x27, 0x77);
    virtual HRESULT STDMETHODCALLTYPE get_ConnectionStatus(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    add_ConnectionStatusChanged(winrt::impl::delegate_abi* handler, int64_t* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ConnectionStatusChanged(int64_t token) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;  // IClosable
};

struct IWiFiDirectDeviceStatics : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xE86CB57C, 0x3AAC, 0x4851, 0xA7, 0x92, 0x48, 0x2A, 0xAF, 0x93,
                  0x1B, 0x04);
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    FromIdAsync(HSTRING deviceId,
                std::shared_ptr<winrt::impl::async_state<
                    winrt::Windows::Devices::WiFiDirect::WiFiDirectDevice>>* operation) = 0;
};

}  // namespace ABI::Windows::Devices::WiFiDirect

namespace winrt::impl {
namespace wifi_abi = ::ABI::Windows::Devices::WiFiDirect;
}  // namespace winrt::impl

namespace winrt::Windows::Devices::WiFiDirect {

enum class WiFiDirectAdvertisementListenStateDiscoverability : int32_t {
    None = 0,
    Normal = 1,
    Intensive = 2,
};
enum class WiFiDirectAdvertisementPublisherStatus : int32_t {
    Created = 0,
    Started = 1,
    Stopped = 2,
    Aborted = 3,
};
enum class WiFiDirectError : int32_t {
    Success = 0,
    RadioNotAvailable = 1,
    ResourceInUse = 2,
};
enum class WiFiDirectConnectionStatus : int32_t {
    Disconnected = 0,
    Connected = 1,
};

class WiFiDirectInformationElement : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::wifi_abi::IWiFiDirectInformationElement;
    static constexpr const wchar_t* sim_class_name =
        L"Windows.Devices.WiFiDirect.WiFiDirectInformationElement";

  public:
    using IInspectable::IInspectable;
    WiFiDirectInformationElement()
        : WiFiDirectInformationElement(impl::activate_instance<WiFiDirectInformationElement>()) {}

    Storage::Streams::IBuffer Oui() const {
        Storage::Streams::IBuffer b{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->get_Oui(put_abi(b)));
        return b;
    }
    void Oui(const Storage::Streams::IBuffer& value) const {
        check_hresult(sim_abi_as<sim_abi>()->put_Oui(get_abi(value)));
    }
    uint8_t OuiType() const {
        uint8_t v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_OuiType(&v));
        return v;
    }
    void OuiType(uint8_t value) const { check_hresult(sim_abi_as<sim_abi>()->put_OuiType(value)); }
    Storage::Streams::IBuffer Value() const {
        Storage::Streams::IBuffer b{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->get_Value(put_abi(b)));
        return b;
    }
    void Value(const Storage::Streams::IBuffer& value) const {
        check_hresult(sim_abi_as<sim_abi>()->put_Value(get_abi(value)));
    }
};

class WiFiDirectAdvertisement : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::wifi_abi::IWiFiDirectAdvertisement;

  public:
    using IInspectable::IInspectable;

    Foundation::Collections::IVector<WiFiDirectInformationElement> InformationElements() const {
        Foundation::Collections::IVector<WiFiDirectInformationElement> v{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->get_InformationElements(put_abi(v)));
        return v;
    }
    void InformationElements(
        const Foundation::Collections::IVector<WiFiDirectInformationElement>& value) const {
        check_hresult(sim_abi_as<sim_abi>()->put_InformationElements(get_abi(value)));
    }
    WiFiDirectAdvertisementListenStateDiscoverability ListenStateDiscoverability() const {
        int32_t v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_ListenStateDiscoverability(&v));
        return WiFiDirectAdvertisementListenStateDiscoverability(v);
    }
    void ListenStateDiscoverability(WiFiDirectAdvertisementListenStateDiscoverability value) const {
        check_hresult(sim_abi_as<sim_abi>()->put_ListenStateDiscoverability(int32_t(value)));
    }
    bool IsAutonomousGroupOwnerEnabled() const {
        boolean v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_IsAutonomousGroupOwnerEnabled(&v));
        return v != 0;
    }
    void IsAutonomousGroupOwnerEnabled(bool value) const {
        check_hresult(sim_abi_as<sim_abi>()->put_IsAutonomousGroupOwnerEnabled(value));
    }
};

class WiFiDirectAdvertisementPublisherStatusChangedEventArgs : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::wifi_abi::IWiFiDirectAdvertisementPublisherStatusChangedEventArgs;

  public:
    using IInspectable::IInspectable;

    WiFiDirectAdvertisementPublisherStatus Status() const {
        int32_t v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_Status(&v));
        return WiFiDirectAdvertisementPublisherStatus(v);
    }
    WiFiDirectError Error() const {
        int32_t v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_Error(&v));
        return WiFiDirectError(v);
    }
};

class WiFiDirectAdvertisementPublisher : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::wifi_abi::IWiFiDirectAdvertisementPublisher;
    static constexpr const wchar_t* sim_class_name =
        L"Windows.Devices.WiFiDirect.WiFiDirectAdvertisementPublisher";

  public:
    using IInspectable::IInspectable;
    WiFiDirectAdvertisementPublisher()
        : WiFiDirectAdvertisementPublisher(
              impl::activate_instance<WiFiDirectAdvertisementPublisher>()) {}

    WiFiDirectAdvertisement Advertisement() const {
        WiFiDirectAdvertisement a{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->get_Advertisement(put_abi(a)));
        return a;
    }
    WiFiDirectAdvertisementPublisherStatus Status() const {
        int32_t v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_Status(&v));
        return WiFiDirectAdvertisementPublisherStatus(v);
    }
    event_token StatusChanged(
        const Foundation::TypedEventHandler<WiFiDirectAdvertisementPublisher,
                                            WiFiDirectAdvertisementPublisherStatusChangedEventArgs>&
            handler) const {
        return impl::add_event(sim_abi_as<sim_abi>(), &sim_abi::add_StatusChanged, handler);
    }
    void StatusChanged(const event_token& token) const noexcept {
        impl::remove_event(sim_get(), &sim_abi::remove_StatusChanged, token);
    }
    void Start() const { check_hresult(sim_abi_as<sim_abi>()->Start()); }
    void Stop() const { check_hresult(sim_abi_as<sim_abi>()->Stop()); }
};

class WiFiDirectConnectionRequest
    : public Foundation::IInspectable,
      public impl::consume_Windows_Foundation_IClosable<WiFiDirectConnectionRequest> {
  private:
    friend struct impl::projection;
    using sim_abi = impl::wifi_abi::IWiFiDirectConnectionRequest;

  public:
    using IInspectable::IInspectable;

    Enumeration::DeviceInformation DeviceInformation() const {
        Enumeration::DeviceInformation info{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->get_DeviceInformation(put_abi(info)));
        return info;
    }
};

class WiFiDirectConnectionRequestedEventArgs : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::wifi_abi::IWiFiDirectConnectionRequestedEventArgs;

  public:
    using IInspectable::IInspectable;

    WiFiDirectConnectionRequest GetConnectionRequest() const {
        WiFiDirectConnectionRequest r{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->GetConnectionRequest(put_abi(r)));
        return r;
    }
};

class WiFiDirectConnectionListener : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::wifi_abi::IWiFiDirectConnectionListener;
    static constexpr const wchar_t* sim_class_name =
        L"Windows.Devices.WiFiDirect.WiFiDirectConnectionListener";

  public:
    using IInspectable::IInspectable;
    WiFiDirectConnectionListener()
        : WiFiDirectConnectionListener(impl::activate_instance<WiFiDirectConnectionListener>()) {}

    event_token ConnectionRequested(
        const Foundation::TypedEventHandler<
            WiFiDirectConnectionListener, WiFiDirectConnectionRequestedEventArgs>& handler) const {
        return impl::add_event(sim_abi_as<sim_abi>(), &sim_abi::add_ConnectionRequested, handler);
    }
    void ConnectionRequested(const event_token& token) const noexcept {
        impl::remove_event(sim_get(), &sim_abi::remove_ConnectionRequested, token);
    }
};

class WiFiDirectDevice : public Foundation::IInspectable,
                         public impl::consume_Windows_Foundation_IClosable<WiFiDirectDevice> {
  private:
    friend struct impl::projection;
    using sim_abi = impl::wifi_abi::IWiFiDirectDevice;
    static constexpr const wchar_t* sim_class_name = L"Windows.Devices.WiFiDirect.WiFiDirectDevice";

  public:
    using IInspectable::IInspectable;

    WiFiDirectConnectionStatus ConnectionStatus() const {
        int32_t v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_ConnectionStatus(&v));
        return WiFiDirectConnectionStatus(v);
    }
    hstring DeviceId() const {
        HSTRING h = nullptr;
        check_hresult(sim_abi_as<sim_abi>()->get_DeviceId(&h));
        return impl::take_hstring(h);
    }
    event_token ConnectionStatusChanged(
        const Foundation::TypedEventHandler<WiFiDirectDevice, Foundation::IInspectable>& handler)
        const {
        return impl::add_event(sim_abi_as<sim_abi>(), &sim_abi::add_ConnectionStatusChanged,
                               handler);
    }
    void ConnectionStatusChanged(const event_token& token) const noexcept {
        impl::remove_event(sim_get(), &sim_abi::remove_ConnectionStatusChanged, token);
    }

    static hstring GetDeviceSelector() {
        HSTRING h = nullptr;
        check_hresult(statics()->GetDeviceSelector(&h));
        return impl::take_hstring(h);
    }
    static Foundation::IAsyncOperation<WiFiDirectDevice> FromIdAsync(const hstring& deviceId) {
        HSTRING h = impl::make_hstring(deviceId);
        std::shared_ptr<impl::async_state<WiFiDirectDevice>> state;
        HRESULT hr = statics()->FromIdAsync(h, &state);
        WindowsDeleteString(h);
        check_hresult(hr);
        return Foundation::IAsyncOperation<WiFiDirectDevice>(std::move(state));
    }

  private:
    static com_ptr<impl::wifi_abi::IWiFiDirectDeviceStatics> statics() {
        return get_activation_factory<WiFiDirectDevice, impl::wifi_abi::IWiFiDirectDeviceStatics>();
    }
};

}  // namespace winrt::Windows::Devices::WiFiDirect

#include "../sim/interfaces_end.h"
