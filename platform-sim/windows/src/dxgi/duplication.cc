// Desktop duplication. A duplication belongs to the desktop that was the input desktop when it
// was made: once another desktop receives input, or the monitor's mode changes or it leaves the
// desktop, every call answers DXGI_ERROR_ACCESS_LOST and the caller makes a new one. A new frame
// is there when the picture of that desktop on the monitor has changed since the last frame
// (the first call always has one); the image is drawn into a texture of the caller's device, as
// the compositor copies it for the duplicating process. The pointer is not part of the image.
#include "duplication.h"

#include <d3d11.h>
#include <windows.h>
#include <winrt/base.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "../com/com_object.h"
#include "../desktops/desktops.h"
#include "../display/monitors.h"
#include "../gpu/surfaces.h"
#include "../user/geometry.h"
#include "model/pictures.h"
#include "adapters.h"
#include "factory.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HRESULT> kIDXGIOutput1DuplicateOutput{"IDXGIOutput1::DuplicateOutput",
                                                              sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIDXGIOutputDuplicationAcquireNextFrame{
    "IDXGIOutputDuplication::AcquireNextFrame", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kIDXGIOutputDuplicationReleaseFrame{
    "IDXGIOutputDuplication::ReleaseFrame", sim::FailsWith::HResult};
}  // namespace

namespace sim::dxgi {
namespace {

using ::winrt::com_ptr;

// The outputs this process duplicates now: one duplication per output and process.
struct Duplicated {
    std::mutex lock;
    std::set<int> monitors;
};
Duplicated& duplicated() {
    static auto* d = new Duplicated();
    return *d;
}

bool sameMode(const model::Monitor& a, const model::Monitor& b) {
    return a.rect.left == b.rect.left && a.rect.top == b.rect.top && a.rect.right == b.rect.right &&
           a.rect.bottom == b.rect.bottom && a.rotation == b.rotation && a.refreshHz == b.refreshHz;
}

class Duplication : public com::Object<IDXGIOutputDuplication> {
  public:
    Duplication(IDXGIOutput* output, model::Monitor monitor, std::wstring desktop,
                com_ptr<ID3D11Device> device)
        : monitor_(std::move(monitor)), desktop_(std::move(desktop)), device_(std::move(device)) {
        output_.copy_from(output);
    }
    ~Duplication() override {
        auto& d = duplicated();
        std::lock_guard<std::mutex> guard(d.lock);
        d.monitors.erase(monitor_.index);
    }

    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
        return output_->QueryInterface(riid, parent);
    }

    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override {
        if (!desc) return;
        *desc = {};
        desc->ModeDesc.Width = UINT(monitor_.rect.width());
        desc->ModeDesc.Height = UINT(monitor_.rect.height());
        desc->ModeDesc.RefreshRate = {UINT(std::max(monitor_.refreshHz, 1)), 1};
        desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc->ModeDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE;
        desc->Rotation = monitor_.rotation == 0     ? DXGI_MODE_ROTATION_IDENTITY
                         : monitor_.rotation == 90  ? DXGI_MODE_ROTATION_ROTATE90
                         : monitor_.rotation == 180 ? DXGI_MODE_ROTATION_ROTATE180
                                                    : DXGI_MODE_ROTATION_ROTATE270;
        desc->DesktopImageInSystemMemory = FALSE;
    }

    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info,
                                               IDXGIResource** resource) override {
        SIM_FAULT(kIDXGIOutputDuplicationAcquireNextFrame);
        if (!info || !resource) return E_INVALIDARG;
        *resource = nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        if (held_) return DXGI_ERROR_INVALID_CALL;
        int64_t start = clockNowNs();
        int64_t deadline = timeoutMs == INFINITE ? INT64_MAX : start + int64_t(timeoutMs) * 1000000;
        for (;;) {
            live::Watch watch{live::Area::desktops, live::Area::monitors};
            if (lost()) return DXGI_ERROR_ACCESS_LOST;
            int64_t now = clockNowNs();
            Json picture = shownPicture();
            uint64_t content = model::pictureContentId(picture, monitor_.refreshHz, now);
            if (!drawn_ || content != content_)
                return deliver(picture, content, now, info, resource);
            if (now >= deadline) return DXGI_ERROR_WAIT_TIMEOUT;
            int64_t next =
                std::min(deadline, model::pictureNextChangeNs(picture, monitor_.refreshHz, now));
            std::unique_lock<std::mutex> lock(waitMutex());
            waitUntil(lock, next, [&] { return watch.changed(); });
        }
    }

    HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
        SIM_FAULT(kIDXGIOutputDuplicationReleaseFrame);
        std::lock_guard<std::mutex> guard(mutex_);
        if (!held_) return DXGI_ERROR_INVALID_CALL;
        held_ = false;
        return lost() ? DXGI_ERROR_ACCESS_LOST : S_OK;
    }

  private:
    // Another desktop receives input, or the monitor changed or left the desktop: for good,
    // even when the desktop or the mode comes back.
    bool lost() {
        if (lost_) return true;
        auto now = display::monitorFromHandle(display::monitorHandle(monitor_.index));
        lost_ = desktops::inputDesktopName() != desktop_ || !now || !sameMode(*now, monitor_);
        return lost_;
    }

    Json shownPicture() const {
        Json picture = desktops::desktopPicture(desktop_);
        return picture.is_null() ? monitor_.picture : picture;
    }

    HRESULT deliver(const Json& picture, uint64_t content, int64_t now,
                    DXGI_OUTDUPL_FRAME_INFO* info, IDXGIResource** resource) {
        if (!image_) {
            D3D11_TEXTURE2D_DESC desc{};
            desc.Width = UINT(monitor_.rect.width());
            desc.Height = UINT(monitor_.rect.height());
            desc.MipLevels = 1;
            desc.ArraySize = 1;
            desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
            desc.SampleDesc.Count = 1;
            desc.Usage = D3D11_USAGE_DEFAULT;
            desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
            // The desktop image is the platform's own: it consumes no fault a test injected for
            // the caller's texture creation.
            sim::InternalCall internal;
            HRESULT hr = device_->CreateTexture2D(&desc, nullptr, image_.put());
            if (FAILED(hr)) return hr;
        }
        auto surface = gpu::findSurface(image_.get());
        if (!surface) return E_FAIL;
        {
            std::lock_guard<std::mutex> lock(surface->memory->mutex);
            model::drawPicture(picture, monitor_.refreshHz, now, surface->memory->bytes.data(),
                               surface->width, surface->height, surface->rowPitch);
        }
        // Refreshes since the last frame that the caller did not see, at least this one.
        int64_t period = 1000000000 / std::max(monitor_.refreshHz, 1);
        uint32_t accumulated =
            drawn_ ? uint32_t(std::clamp<int64_t>((now - drawnAt_) / period, 1, 1000000)) : 1;
        drawn_ = true;
        drawnAt_ = now;
        content_ = content;
        *info = {};
        info->LastPresentTime.QuadPart = std::max<int64_t>(now / 100, 1);
        info->AccumulatedFrames = accumulated;
        HRESULT hr = image_->QueryInterface(IID_IDXGIResource, reinterpret_cast<void**>(resource));
        if (FAILED(hr)) return hr;
        held_ = true;
        return S_OK;
    }

    com_ptr<IDXGIOutput> output_;
    model::Monitor monitor_;
    std::wstring desktop_;
    com_ptr<ID3D11Device> device_;
    std::mutex mutex_;
    com_ptr<ID3D11Texture2D> image_;
    bool held_ = false;
    bool lost_ = false;
    bool drawn_ = false;
    int64_t drawnAt_ = 0;
    uint64_t content_ = 0;
};

}  // namespace

HRESULT duplicateOutput(IDXGIOutput* output, int monitorIndex, int adapterIndex, IUnknown* device,
                        IDXGIOutputDuplication** duplication) {
    SIM_FAULT(kIDXGIOutput1DuplicateOutput);
    if (!duplication) return E_INVALIDARG;
    *duplication = nullptr;
    if (!device) return E_INVALIDARG;
    com_ptr<ID3D11Device> d3d;
    com_ptr<IDXGIDevice> dxgiDevice;
    com_ptr<IDXGIAdapter> adapter;
    if (FAILED(device->QueryInterface(IID_ID3D11Device, d3d.put_void())) ||
        FAILED(device->QueryInterface(IID_IDXGIDevice, dxgiDevice.put_void())) ||
        FAILED(dxgiDevice->GetAdapter(adapter.put())) ||
        dxgi::adapterIndex(adapter.get()) != adapterIndex) {
        return E_INVALIDARG;  // not a device of this output's adapter
    }
    auto monitor = display::monitorFromHandle(display::monitorHandle(monitorIndex));
    if (!monitor) return DXGI_ERROR_UNSUPPORTED;  // no longer part of the desktop
    // Only a thread on the input desktop, of a process that may read it, sees its image.
    std::wstring input = desktops::inputDesktopName();
    if (desktops::threadDesktopName() != input || !desktops::processMayRead(input))
        return E_ACCESSDENIED;
    {
        auto& d = duplicated();
        std::lock_guard<std::mutex> guard(d.lock);
        if (!d.monitors.insert(monitorIndex).second) return E_INVALIDARG;
    }
    *duplication = com::make<Duplication>(output, *monitor, input, std::move(d3d));
    return S_OK;
}

}  // namespace sim::dxgi
