// Windows.Graphics.Capture's classes, as activation finds them: the session's statics
// (IsSupported), the free-threaded frame pool's statics and the item interop that makes items
// for monitors and windows. The objects themselves: items.h, frame_pool.h, session.h.
#include <windows.graphics.capture.interop.h>

#include "../com/com_object.h"
#include "../display/monitors.h"
#include "../user/geometry.h"
#include "../user/machine_windows.h"
#include "../winrt/activation.h"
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
}  // namespace

namespace sim::capture {
namespace {

// "capture": {"supported": false} describes a system without Windows Graphics Capture.
bool parseSupported(const desc::Field& section) {
    return section["supported"].boolean(true);
}
const desc::Section<bool> kCaptureSupported{"capture", parseSupported};

bool captureSupported() {
    return kCaptureSupported.get();
}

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

}  // namespace
}  // namespace sim::capture
