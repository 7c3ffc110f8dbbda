// DeviceInformation, DeviceInformationPairing and custom pairing for the radio's peers.
//
// PairAsync runs on a runtime thread. A peer paired already gives AlreadyPaired; otherwise the
// peer's ceremony must be among the kinds offered and a PairingRequested handler registered
// (else RequiredHandlerNotRegistered), its protection must reach the minimum asked for (else
// ProtectionLevelCouldNotBeMet). PairingRequested is then raised while the caller waits; the
// pairing ends with the peer's scripted result when a handler accepted (with the PIN the
// ceremony needs), else RejectedByHandler. A peer that hangs never answers: the operation stays
// started until it is cancelled.
#include <winrt/Windows.Devices.Enumeration.h>

#include "../wifidirect/radio.h"
#include "../winrt/handler_threads.h"
#include "../winrt/runtime_object.h"
#include "device_information.h"

namespace sim::enumeration {
namespace {

namespace abi = ABI::Windows::Devices::Enumeration;
namespace proj = ::winrt::Windows::Devices::Enumeration;
using ::winrt::com_ptr;

const sim::FaultPointOf<HRESULT> kDevicePairingResultgetStatus{"DevicePairingResult::get_Status",
                                                               sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDevicePairingRequestedEventArgsgetPairingKind{
    "DevicePairingRequestedEventArgs::get_PairingKind", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDevicePairingRequestedEventArgsgetPin{
    "DevicePairingRequestedEventArgs::get_Pin", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDevicePairingRequestedEventArgsAccept{
    "DevicePairingRequestedEventArgs::Accept", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDeviceInformationCustomPairingPairAsync{
    "DeviceInformationCustomPairing::PairAsync", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDeviceInformationCustomPairingaddPairingRequested{
    "DeviceInformationCustomPairing::add_PairingRequested", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDeviceInformationPairinggetIsPaired{
    "DeviceInformationPairing::get_IsPaired", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDeviceInformationPairinggetCustom{
    "DeviceInformationPairing::get_Custom", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDeviceInformationgetId{"DeviceInformation::get_Id",
                                                         sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDeviceInformationgetPairing{"DeviceInformation::get_Pairing",
                                                              sim::FailsWith::HResult};

constexpr uint32_t kDisplayPin = 0x2, kProvidePin = 0x4, kConfirmPinMatch = 0x8;

HRESULT giveString(const std::wstring& text, HSTRING* out) {
    if (!out) return E_POINTER;
    return WindowsCreateString(text.c_str(), uint32_t(text.size()), out);
}

struct PairingResult : winrt::RuntimeObject<abi::IDevicePairingResult> {
    PairingResult(int32_t s, int32_t level) : status(s), protection(level) {}
    HRESULT STDMETHODCALLTYPE get_Status(int32_t* value) override {
        if (!value) return E_POINTER;
        SIM_FAULT(kDevicePairingResultgetStatus);
        *value = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProtectionLevelUsed(int32_t* value) override {
        if (!value) return E_POINTER;
        *value = protection;
        return S_OK;
    }
    int32_t status, protection;
};

struct PairingRequestedArgs : winrt::RuntimeObject<abi::IDevicePairingRequestedEventArgs> {
    PairingRequestedArgs(std::string p, uint32_t k, std::wstring pinText)
        : peerName(std::move(p)), kind(k), pin(std::move(pinText)) {}
    HRESULT STDMETHODCALLTYPE get_DeviceInformation(void** value) override {
        if (!value) return E_POINTER;
        *value = makeDeviceInformation(peerName);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PairingKind(uint32_t* value) override {
        if (!value) return E_POINTER;
        SIM_FAULT(kDevicePairingRequestedEventArgsgetPairingKind);
        *value = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Pin(HSTRING* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        SIM_FAULT(kDevicePairingRequestedEventArgsgetPin);
        // Only the ceremonies that show a PIN have one.
        return giveString(kind == kDisplayPin || kind == kConfirmPinMatch ? pin : L"", value);
    }
    HRESULT STDMETHODCALLTYPE Accept() override {
        SIM_FAULT(kDevicePairingRequestedEventArgsAccept);
        if (kind == kProvidePin) return E_INVALIDARG;  // the PIN the peer shows must be given
        accepted = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AcceptWithPin(HSTRING value) override {
        SIM_FAULT(kDevicePairingRequestedEventArgsAccept);
        accepted = true;
        pinGiven = WindowsGetStringRawBuffer(value, nullptr);
        return S_OK;
    }
    std::string peerName;
    uint32_t kind;
    std::wstring pin;
    std::atomic<bool> accepted{false};
    std::wstring pinGiven;
};

class CustomPairing : public winrt::RuntimeObject<abi::IDeviceInformationCustomPairing> {
  public:
    explicit CustomPairing(std::string peerName) : peerName_(std::move(peerName)) {}

    HRESULT STDMETHODCALLTYPE
    PairAsync(uint32_t kinds, int32_t minProtection,
              std::shared_ptr<::winrt::impl::async_state<proj::DevicePairingResult>>* operation)
        override {
        if (!operation) return E_POINTER;
        SIM_FAULT(kDeviceInformationCustomPairingPairAsync);
        auto state = std::make_shared<::winrt::impl::async_state<proj::DevicePairingResult>>();
        *operation = state;
        AddRef();
        winrt::postToRuntimeThread([this, state, kinds, minProtection] {
            run(*state, kinds, minProtection);
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_PairingRequested(::winrt::impl::delegate_abi* handler,
                                                   int64_t* token) override {
        SIM_FAULT(kDeviceInformationCustomPairingaddPairingRequested);
        return winrt::addHandler(requested_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_PairingRequested(int64_t token) override {
        requested_.remove(::winrt::event_token{token});
        return S_OK;
    }

  private:
    void finish(::winrt::impl::async_state<proj::DevicePairingResult>& state, int32_t status,
                int32_t level, Json record) {
        record["what"] = "pairing";
        record["peer"] = peerName_;
        record["status"] = status;
        radio::journalWifi(std::move(record));
        proj::DevicePairingResult result{nullptr};
        *::winrt::put_abi(result) =
            static_cast<abi::IDevicePairingResult*>(com::make<PairingResult>(status, level));
        state.complete(std::move(result));
    }

    void run(::winrt::impl::async_state<proj::DevicePairingResult>& state, uint32_t kinds,
             int32_t minProtection) {
        Json record{{"kinds", kinds}, {"minProtection", minProtection}};
        auto p = radio::peer(peerName_);
        if (!p) return finish(state, int32_t(proj::DevicePairingResultStatus::Failed), 0, record);
        if (p->paired)
            return finish(state, int32_t(proj::DevicePairingResultStatus::AlreadyPaired),
                          p->protection, record);
        if (p->protection < minProtection)
            return finish(state,
                          int32_t(proj::DevicePairingResultStatus::ProtectionLevelCouldNotBeMet), 0,
                          record);
        record["kind"] = p->pairingKind;
        if (p->pairingKind == 0 || (kinds & p->pairingKind) == 0 || requested_.empty())
            return finish(state,
                          int32_t(proj::DevicePairingResultStatus::RequiredHandlerNotRegistered), 0,
                          record);
        if (p->hang == "pair") {
            record["what"] = "pairing-hangs";
            record["peer"] = peerName_;
            radio::journalWifi(record);
            return;  // the peer never answers
        }
        auto* args = com::make<PairingRequestedArgs>(peerName_, p->pairingKind, p->pin);
        HRESULT hr = requested_.invoke(static_cast<abi::IDeviceInformationCustomPairing*>(this),
                                       static_cast<abi::IDevicePairingRequestedEventArgs*>(args));
        radio::journalWifi({{"what", "handler"}, {"event", "PairingRequested"}, {"hresult", hr}});
        bool accepted = args->accepted;
        record["accepted"] = accepted;
        int32_t status = int32_t(proj::DevicePairingResultStatus::RejectedByHandler);
        if (accepted) {
            status = p->pairResult;
            // The peer checks the PIN it was given against the one it shows.
            if (p->pairingKind == kProvidePin && args->pinGiven != p->pin)
                status = int32_t(proj::DevicePairingResultStatus::AuthenticationFailure);
        }
        args->Release();
        if (status == int32_t(proj::DevicePairingResultStatus::Paired))
            radio::updatePeer(peerName_, [](Json& r) { r["paired"] = true; });
        finish(state, status, accepted ? p->protection : 0, record);
    }

    std::string peerName_;
    ::winrt::impl::event_source requested_;
};

class Pairing : public winrt::RuntimeObject<abi::IDeviceInformationPairing> {
  public:
    explicit Pairing(std::string peerName) : peerName_(std::move(peerName)) {}
    HRESULT STDMETHODCALLTYPE get_IsPaired(boolean* value) override {
        if (!value) return E_POINTER;
        SIM_FAULT(kDeviceInformationPairinggetIsPaired);
        auto p = radio::peer(peerName_);
        *value = p && p->paired;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanPair(boolean* value) override {
        if (!value) return E_POINTER;
        auto p = radio::peer(peerName_);
        *value = p && !p->paired && p->pairingKind != 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProtectionLevel(int32_t* value) override {
        if (!value) return E_POINTER;
        auto p = radio::peer(peerName_);
        *value = p && p->paired ? p->protection : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Custom(void** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        SIM_FAULT(kDeviceInformationPairinggetCustom);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!custom_) custom_.attach(com::make<CustomPairing>(peerName_));
        custom_->AddRef();
        *value = static_cast<abi::IDeviceInformationCustomPairing*>(custom_.get());
        return S_OK;
    }

  private:
    std::string peerName_;
    std::mutex mutex_;
    com_ptr<CustomPairing> custom_;
};

class DeviceInformation : public winrt::RuntimeObject<abi::IDeviceInformation> {
  public:
    explicit DeviceInformation(std::string peerName) : peerName_(std::move(peerName)) {
        if (auto p = radio::peer(peerName_)) {
            id_ = p->id;
            name_ = p->deviceName;
            hasPairing_ = p->pairingInformation;
        }
    }
    HRESULT STDMETHODCALLTYPE get_Id(HSTRING* value) override {
        SIM_FAULT(kDeviceInformationgetId);
        return giveString(id_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override { return giveString(name_, value); }
    HRESULT STDMETHODCALLTYPE get_Pairing(void** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        SIM_FAULT(kDeviceInformationgetPairing);
        // Not every device has a pairing object: the property is then null, and that is no
        // failure of the call.
        if (!hasPairing_) return S_OK;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pairing_) pairing_.attach(com::make<Pairing>(peerName_));
        pairing_->AddRef();
        *value = static_cast<abi::IDeviceInformationPairing*>(pairing_.get());
        return S_OK;
    }

  private:
    std::string peerName_;
    std::wstring id_, name_;
    bool hasPairing_ = true;
    std::mutex mutex_;
    com_ptr<Pairing> pairing_;
};

}  // namespace

void* makeDeviceInformation(const std::string& peerName) {
    return static_cast<abi::IDeviceInformation*>(com::make<DeviceInformation>(peerName));
}

}  // namespace sim::enumeration
