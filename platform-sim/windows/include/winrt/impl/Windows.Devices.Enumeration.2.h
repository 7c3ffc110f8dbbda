// Windows.Devices.Enumeration's declarations: device information and custom pairing, the
// members of its classes defined in Windows.Devices.Enumeration.h.
#pragma once
#pragma GCC system_header

#include <cstdint>
#include <memory>

#include "../base.h"
#include "Windows.Foundation.2.h"

#include "../../sim/interfaces_begin.h"

namespace winrt::Windows::Devices::Enumeration {
class DevicePairingResult;
}

namespace ABI::Windows::Devices::Enumeration {

struct IDeviceInformation : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xABA0FB95, 0x4398, 0x489D, 0x8E, 0x44, 0xE6, 0x13, 0x09, 0x27,
                  0x01, 0x1F);
    virtual HRESULT STDMETHODCALLTYPE get_Id(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Pairing(void** value) = 0;  // DeviceInformationPairing
};

struct IDeviceInformationPairing : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x2C4769F5, 0xF684, 0x40D5, 0x84, 0x69, 0xE8, 0xDB, 0xAA, 0xB7,
                  0x04, 0x85);
    virtual HRESULT STDMETHODCALLTYPE get_IsPaired(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanPair(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtectionLevel(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_Custom(void** value) = 0;  // DeviceInformationCustomPairing
};

struct IDeviceInformationCustomPairing : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x85138C02, 0x4EE6, 0x4914, 0x83, 0x70, 0x10, 0x7A, 0x39, 0x14,
                  0x4C, 0x0E);
    virtual HRESULT STDMETHODCALLTYPE
    PairAsync(uint32_t pairingKindsSupported, int32_t minProtectionLevel,
              std::shared_ptr<winrt::impl::async_state<
                  winrt::Windows::Devices::Enumeration::DevicePairingResult>>* operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PairingRequested(winrt::impl::delegate_abi* handler,
                                                           int64_t* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PairingRequested(int64_t token) = 0;
};

struct IDevicePairingRequestedEventArgs : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xF717FC56, 0xDE6B, 0x487F, 0x83, 0x76, 0x01, 0x80, 0xAC, 0xA6,
                  0x99, 0x63);
    virtual HRESULT STDMETHODCALLTYPE get_DeviceInformation(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PairingKind(uint32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Pin(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Accept() = 0;
    virtual HRESULT STDMETHODCALLTYPE AcceptWithPin(HSTRING pin) = 0;
};

struct IDevicePairingResult : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x072B02BF, 0xDD95, 0x4025, 0x9B, 0x37, 0xDE, 0x51, 0xAD, 0xBA,
                  0x37, 0xB7);
    virtual HRESULT STDMETHODCALLTYPE get_Status(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtectionLevelUsed(int32_t* value) = 0;
};

}  // namespace ABI::Windows::Devices::Enumeration

namespace winrt::impl {
namespace enumeration_abi = ::ABI::Windows::Devices::Enumeration;
}  // namespace winrt::impl

namespace winrt::Windows::Devices::Enumeration {

enum class DevicePairingKinds : uint32_t {
    None = 0,
    ConfirmOnly = 0x1,
    DisplayPin = 0x2,
    ProvidePin = 0x4,
    ConfirmPinMatch = 0x8,
    ProvidePasswordCredential = 0x10,
};
constexpr DevicePairingKinds operator|(DevicePairingKinds a, DevicePairingKinds b) noexcept {
    return DevicePairingKinds(uint32_t(a) | uint32_t(b));
}
constexpr DevicePairingKinds operator&(DevicePairingKinds a, DevicePairingKinds b) noexcept {
    return DevicePairingKinds(uint32_t(a) & uint32_t(b));
}

enum class DevicePairingProtectionLevel : int32_t {
    Default = 0,
    None = 1,
    Encryption = 2,
    EncryptionAndAuthentication = 3,
};

enum class DevicePairingResultStatus : int32_t {
    Paired = 0,
    NotReadyToPair = 1,
    NotPaired = 2,
    AlreadyPaired = 3,
    ConnectionRejected = 4,
    TooManyConnections = 5,
    HardwareFailure = 6,
    AuthenticationTimeout = 7,
    AuthenticationNotAllowed = 8,
    AuthenticationFailure = 9,
    NoSupportedProfiles = 10,
    ProtectionLevelCouldNotBeMet = 11,
    AccessDenied = 12,
    InvalidCeremonyData = 13,
    PairingCanceled = 14,
    OperationAlreadyInProgress = 15,
    RequiredHandlerNotRegistered = 16,
    RejectedByHandler = 17,
    RemoteDeviceHasAssociation = 18,
    Failed = 19,
};

class DevicePairingResult : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::enumeration_abi::IDevicePairingResult;

  public:
    using IInspectable::IInspectable;

    auto Status() const;
    auto ProtectionLevelUsed() const;
};

class DevicePairingRequestedEventArgs : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::enumeration_abi::IDevicePairingRequestedEventArgs;

  public:
    using IInspectable::IInspectable;

    auto DeviceInformation() const;
    auto PairingKind() const;
    auto Pin() const;
    auto Accept() const;
    auto Accept(const hstring& pin) const;
};

class DeviceInformationCustomPairing : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::enumeration_abi::IDeviceInformationCustomPairing;

  public:
    using IInspectable::IInspectable;

    auto PairAsync(DevicePairingKinds pairingKindsSupported,
                   DevicePairingProtectionLevel minProtectionLevel) const;
    auto PairingRequested(
        const Foundation::TypedEventHandler<DeviceInformationCustomPairing,
                                            DevicePairingRequestedEventArgs>& handler) const;
    auto PairingRequested(const event_token& token) const noexcept;
};

class DeviceInformationPairing : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::enumeration_abi::IDeviceInformationPairing;

  public:
    using IInspectable::IInspectable;

    auto IsPaired() const;
    auto CanPair() const;
    auto ProtectionLevel() const;
    auto Custom() const;
};

class DeviceInformation : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::enumeration_abi::IDeviceInformation;

  public:
    using IInspectable::IInspectable;

    auto Id() const;
    auto Name() const;
    auto Pairing() const;
};

}  // namespace winrt::Windows::Devices::Enumeration

#include "../../sim/interfaces_end.h"
