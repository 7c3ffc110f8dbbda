// Windows.Graphics.Capture's classes, as activation finds them: the session's statics
// (IsSupported), the free-threaded frame pool's statics, the item interop that makes items for
// monitors and windows, and the access statics that ask the user for capture without the border.
// The objects themselves: items.h, frame_pool.h, session.h.
#include <windows.graphics.capture.interop.h>

#include "../com/com_object.h"
#include "../display/monitors.h"
#include "../user/geometry.h"
#include "../user/machine_windows.h"
#include "../winrt/activation.h"
#include "../winrt/handler_threads.h"
#include "capture_objects.h"
#include "direct3d_interop.h"
#include "frame_pool.h"
#include "items.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HRESULT> kGraphicsCaptureSessionIsSupported{
    "GraphicsCaptureSession::IsSupported", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDirect3D11CaptureFramePoolCreateFreeThreaded{
    "Direct3D11CaptureFramePool::CreateFreeThreaded", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIGraphicsCaptureItemInteropCreateForWindow{
    "IGraphicsCaptureItemInterop::CreateForWindow", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIGraphicsCaptureItemInteropCreateForMonitor{
    "IGraphicsCaptureItemInterop::CreateForMonitor", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kGraphicsCaptureAccessRequestAccessAsync{
    "GraphicsCaptureAccess::RequestAccessAsync", sim::FailsWith::HResult};
}  // namespace

namespace sim::capture {
namespace {

using AccessStatus =
    ::winrt::Windows::Security::Authorization::AppCapabilityAccess::AppCapabilityAccessStatus;

// "capture": {"supported": false} describes a system without Windows Graphics Capture;
// "borderlessAccess" is the answer a request for capture without the border gets ("Allowed",
// the default, or "DeniedByUser", "DeniedBySystem", "NotDeclaredByApp", "UserPromptRequired").
struct CaptureDesc {
    bool supported = true;
    AccessStatus borderlessAccess = AccessStatus::Allowed;
};
CaptureDesc parseCapture(const desc::Field& section) {
    static const std::pair<const char*, AccessStatus> kStatuses[] = {
        {"DeniedBySystem", AccessStatus::DeniedBySystem},
        {"NotDeclaredByApp", AccessStatus::NotDeclaredByApp},
        {"DeniedByUser", AccessStatus::DeniedByUser},
        {"UserPromptRequired", AccessStatus::UserPromptRequired},
        {"Allowed", AccessStatus::Allowed}};
    CaptureDesc d;
    d.supported = section["supported"].boolean(true);
    desc::Field access = section["borderlessAccess"];
    std::string name = access.string("Allowed");
    for (const auto& [known, status] : kStatuses) {
        if (name == known) {
            d.borderlessAccess = status;
            return d;
        }
    }
    access.fail("expected Allowed, DeniedByUser, DeniedBySystem, NotDeclaredByApp or "
                "UserPromptRequired");
}
const desc::Section<CaptureDesc> kCapture{"capture", parseCapture};

bool captureSupported() {
    return kCapture.get().supported;
}

// Whether this process was allowed capture without the border; sessions draw it until then.
std::atomic<bool> borderlessAllowed{false};

struct SessionStatics : Inspectable<abi::IGraphicsCaptureSessionStatics> {
    HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) override {
        if (!result) return E_POINTER;
        SIM_FAULT(kGraphicsCaptureSessionIsSupported);
        *result = captureSupported();
        return S_OK;
    }
};

struct PoolStatics : Inspectable<abi::IDirect3D11CaptureFramePoolStatics2> {
    HRESULT STDMETHODCALLTYPE CreateFreeThreaded(void* device, int32_t format, int32_t count,
                                                 abi::SizeInt32 size, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        SIM_FAULT(kDirect3D11CaptureFramePoolCreateFreeThreaded);
        auto d3d = deviceOf(device);
        if (!d3d || format != kFormatBgra || count < 1 || size.Width < 1 || size.Height < 1)
            return E_INVALIDARG;
        *result = static_cast<abi::IDirect3D11CaptureFramePool*>(com::make<Pool>(d3d, count, size));
        return S_OK;
    }
};

struct ItemInterop : com::Object<IGraphicsCaptureItemInterop> {
    HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        SIM_FAULT(kIGraphicsCaptureItemInteropCreateForWindow);
        if (!captureSupported()) return E_NOTIMPL;
        auto w = user::openWindow(window);
        if (!w) return E_INVALIDARG;
        return create(Target{true, window, 0}, sizeOf(w->rect), iid, result);
    }
    HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid,
                                               void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        SIM_FAULT(kIGraphicsCaptureItemInteropCreateForMonitor);
        if (!captureSupported()) return E_NOTIMPL;
        auto m = display::monitorFromHandle(monitor);
        if (!m) return E_INVALIDARG;
        return create(Target{false, nullptr, m->index}, sizeOf(win32::rect(m->rect)), iid, result);
    }

  private:
    static HRESULT create(Target target, abi::SizeInt32 size, REFIID iid, void** result) {
        auto* item = com::make<Item>(target);
        item->size = size;
        HRESULT hr = item->QueryInterface(iid, result);
        item->Release();
        return hr;
    }
};

// The answer comes later, on a runtime thread, as the user's would.
struct AccessStatics : Inspectable<abi::IGraphicsCaptureAccessStatics> {
    HRESULT STDMETHODCALLTYPE RequestAccessAsync(
        int32_t request,
        std::shared_ptr<::winrt::impl::async_state<AccessStatus>>* operation) override {
        if (!operation) return E_POINTER;
        SIM_FAULT(kGraphicsCaptureAccessRequestAccessAsync);
        constexpr int32_t kBorderless = 0, kProgrammatic = 1;
        if (request != kBorderless && request != kProgrammatic) return E_INVALIDARG;
        auto state = std::make_shared<::winrt::impl::async_state<AccessStatus>>();
        *operation = state;
        winrt::postToRuntimeThread([state, request] {
            AccessStatus status = request == kBorderless ? kCapture.get().borderlessAccess
                                                         : AccessStatus::DeniedBySystem;
            if (request == kBorderless && status == AccessStatus::Allowed)
                borderlessAllowed.store(true);
            journal("capture", {{"what", "access-requested"},
                                {"kind", request == kBorderless ? "borderless" : "programmatic"},
                                {"status", int32_t(status)}});
            state->complete(status);
        });
        return S_OK;
    }
};

template <typename T>
HRESULT answer(REFIID iid, void** out) {
    auto* object = com::make<T>();
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

const winrt::ActivationFactoryRegistration sessionClass(
    L"Windows.Graphics.Capture.GraphicsCaptureSession", answer<SessionStatics>);
const winrt::ActivationFactoryRegistration poolClass(
    L"Windows.Graphics.Capture.Direct3D11CaptureFramePool", answer<PoolStatics>);
const winrt::ActivationFactoryRegistration itemClass(
    L"Windows.Graphics.Capture.GraphicsCaptureItem", answer<ItemInterop>);
const winrt::ActivationFactoryRegistration accessClass(
    L"Windows.Graphics.Capture.GraphicsCaptureAccess", answer<AccessStatics>);

}  // namespace

bool borderlessCaptureAllowed() {
    return borderlessAllowed.load();
}
}  // namespace sim::capture
