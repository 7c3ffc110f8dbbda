// Windows.Devices.Enumeration: device information and custom pairing, declared in
// impl/Windows.Devices.Enumeration.2.h.
#pragma once
#pragma GCC system_header

#include "base.h"
#include "impl/Windows.Foundation.2.h"
#include "impl/Windows.Foundation.Collections.2.h"
#include "impl/Windows.Storage.Streams.2.h"
#include "impl/Windows.Devices.Enumeration.2.h"

namespace winrt::Windows::Devices::Enumeration {

inline auto DevicePairingResult::Status() const {
    int32_t v = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_Status(&v));
    return DevicePairingResultStatus(v);
}
inline auto DevicePairingResult::ProtectionLevelUsed() const {
    int32_t v = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_ProtectionLevelUsed(&v));
    return DevicePairingProtectionLevel(v);
}

inline auto DevicePairingRequestedEventArgs::DeviceInformation() const {
    Enumeration::DeviceInformation info{nullptr};
    check_hresult(sim_abi_as<sim_abi>()->get_DeviceInformation(put_abi(info)));
    return info;
}
inline auto DevicePairingRequestedEventArgs::PairingKind() const {
    uint32_t v = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_PairingKind(&v));
    return DevicePairingKinds(v);
}
inline auto DevicePairingRequestedEventArgs::Pin() const {
    HSTRING h = nullptr;
    check_hresult(sim_abi_as<sim_abi>()->get_Pin(&h));
    return impl::take_hstring(h);
}
inline auto DevicePairingRequestedEventArgs::Accept() const {
    check_hresult(sim_abi_as<sim_abi>()->Accept());
}
inline auto DevicePairingRequestedEventArgs::Accept(const hstring& pin) const {
    HSTRING h = impl::make_hstring(pin);
    HRESULT hr = sim_abi_as<sim_abi>()->AcceptWithPin(h);
    WindowsDeleteString(h);
    check_hresult(hr);
}

inline auto DeviceInformationCustomPairing::PairAsync(
    DevicePairingKinds pairingKindsSupported,
    DevicePairingProtectionLevel minProtectionLevel) const {
    std::shared_ptr<impl::async_state<DevicePairingResult>> state;
    check_hresult(sim_abi_as<sim_abi>()->PairAsync(uint32_t(pairingKindsSupported),
                                                   int32_t(minProtectionLevel), &state));
    return Foundation::IAsyncOperation<DevicePairingResult>(std::move(state));
}
inline auto DeviceInformationCustomPairing::PairingRequested(
    const Foundation::TypedEventHandler<DeviceInformationCustomPairing,
                                        DevicePairingRequestedEventArgs>& handler) const {
    return impl::add_event(sim_abi_as<sim_abi>(), &sim_abi::add_PairingRequested, handler);
}
inline auto DeviceInformationCustomPairing::PairingRequested(
    const event_token& token) const noexcept {
    impl::remove_event(sim_get(), &sim_abi::remove_PairingRequested, token);
}

inline auto DeviceInformationPairing::IsPaired() const {
    boolean v = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_IsPaired(&v));
    return v != 0;
}
inline auto DeviceInformationPairing::CanPair() const {
    boolean v = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_CanPair(&v));
    return v != 0;
}
inline auto DeviceInformationPairing::ProtectionLevel() const {
    int32_t v = 0;
    check_hresult(sim_abi_as<sim_abi>()->get_ProtectionLevel(&v));
    return DevicePairingProtectionLevel(v);
}
inline auto DeviceInformationPairing::Custom() const {
    DeviceInformationCustomPairing custom{nullptr};
    check_hresult(sim_abi_as<sim_abi>()->get_Custom(put_abi(custom)));
    return custom;
}

inline auto DeviceInformation::Id() const {
    HSTRING h = nullptr;
    check_hresult(sim_abi_as<sim_abi>()->get_Id(&h));
    return impl::take_hstring(h);
}
inline auto DeviceInformation::Name() const {
    HSTRING h = nullptr;
    check_hresult(sim_abi_as<sim_abi>()->get_Name(&h));
    return impl::take_hstring(h);
}
inline auto DeviceInformation::Pairing() const {
    DeviceInformationPairing pairing{nullptr};
    check_hresult(sim_abi_as<sim_abi>()->get_Pairing(put_abi(pairing)));
    return pairing;
}

}  // namespace winrt::Windows::Devices::Enumeration
