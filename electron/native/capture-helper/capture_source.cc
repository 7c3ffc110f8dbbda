#include "capture_source.h"

#include <windows.graphics.capture.interop.h>
#include <windows.graphics.directx.direct3d11.interop.h>
#if __has_include(<sdk_additions/windows.graphics.directx.direct3d11.interop.h>)
#include <sdk_additions/windows.graphics.directx.direct3d11.interop.h>
#endif
#include <winrt/Windows.Foundation.Metadata.h>
#include <winrt/Windows.Foundation.h>

#include <chrono>
#include <thread>

#include "capture_events.h"
#include "capture_state.h"

using namespace winrt::Windows::Graphics::Capture;
using RuntimeObject = winrt::Windows::Foundation::IInspectable;
using winrt::Windows::Foundation::TypedEventHandler;
using winrt::Windows::Graphics::DirectX::DirectXPixelFormat;
using AccessStatus =
    winrt::Windows::Security::Authorization::AppCapabilityAccess::AppCapabilityAccessStatus;

namespace {

constexpr int32_t kBuffers = 2;
// How long start-up waits for the user to answer the request for capture without the border.
constexpr auto kBorderlessAnswerDeadline = std::chrono::seconds(60);

const winrt::com_ptr<IGraphicsCaptureItemInterop>& ItemInterop() {
    static const auto interop =
        winrt::get_activation_factory<GraphicsCaptureItem, IGraphicsCaptureItemInterop>();
    return interop;
}

void WakeEveryone(FrameSlot& slot) {
    { std::lock_guard<std::mutex> lock(slot.mutex); }
    slot.condition.notify_all();
}

// Sets an optional session property; failing to is worth a warning, not the session.
template <typename F>
bool TrySessionProperty(const char* name, F set) {
    try {
        set();
        return true;
    } catch (const winrt::hresult_error& e) {
        EmitCaptureEvent("warning", std::string(name) + ": " + winrt::to_string(e.message()));
        return false;
    }
}

const char* AccessStatusName(AccessStatus status) {
    switch (status) {
        case AccessStatus::DeniedBySystem:
            return "DeniedBySystem";
        case AccessStatus::NotDeclaredByApp:
            return "NotDeclaredByApp";
        case AccessStatus::DeniedByUser:
            return "DeniedByUser";
        case AccessStatus::UserPromptRequired:
            return "UserPromptRequired";
        case AccessStatus::Allowed:
            return "Allowed";
    }
    return "unknown";
}

// The system draws the border around what is captured until the user has allowed capture
// without it; a session's IsBorderRequired(false) is ignored before that. Asking is a prompt the
// first time and remembered after. Raises winrt::hresult_error when access is not given.
void RequestBorderlessCapture() {
    auto request = GraphicsCaptureAccess::RequestAccessAsync(GraphicsCaptureAccessKind::Borderless);
    if (request.wait_for(kBorderlessAnswerDeadline) ==
        winrt::Windows::Foundation::AsyncStatus::Started) {
        request.Cancel();
        throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                                   L"no answer to the request for capture without the border");
    }
    AccessStatus status = request.get();
    if (status != AccessStatus::Allowed) {
        throw winrt::hresult_error(
            E_ACCESSDENIED,
            winrt::to_hstring(std::string("capture without the border is not allowed (") +
                              AccessStatusName(status) + ")"));
    }
}

// Inside the gate for one handler call, whatever the call throws.
struct GateEntry {
    explicit GateEntry(CallbackGate& g) : gate(g), inside(g.enter()) {}
    ~GateEntry() {
        if (inside) gate.leave();
    }
    GateEntry(const GateEntry&) = delete;
    GateEntry& operator=(const GateEntry&) = delete;
    CallbackGate& gate;
    const bool inside;
};

}  // namespace

bool CallbackGate::enter() {
    inside.fetch_add(1, std::memory_order_acq_rel);
    if (open.load(std::memory_order_acquire)) return true;
    leave();
    return false;
}

void CallbackGate::leave() {
    inside.fetch_sub(1, std::memory_order_acq_rel);
}

void CallbackGate::close() {
    open.store(false, std::memory_order_release);
    while (inside.load(std::memory_order_acquire) > 0) std::this_thread::yield();
}

bool CaptureSupported() {
    try {
        return GraphicsCaptureSession::IsSupported();
    } catch (const winrt::hresult_error& e) {
        // A system without Windows.Graphics.Capture (before Windows 10 version 1803) has no
        // class to ask: activating it fails with this, which answers the question too.
        if (e.code() == REGDB_E_CLASSNOTREG) return false;
        throw;
    }
}

GraphicsCaptureItem CreateCaptureItem(const CaptureOptions& options) {
    GraphicsCaptureItem item{nullptr};
    if (options.hasHwnd) {
        winrt::check_hresult(ItemInterop()->CreateForWindow(reinterpret_cast<HWND>(options.hwnd),
                                                            winrt::guid_of<GraphicsCaptureItem>(),
                                                            winrt::put_abi(item)));
        return item;
    }
    HMONITOR monitor = MonitorFromPoint(options.monitorPoint, MONITOR_DEFAULTTONEAREST);
    if (!monitor) throw winrt::hresult_error(E_FAIL, L"MonitorFromPoint failed");
    winrt::check_hresult(ItemInterop()->CreateForMonitor(
        monitor, winrt::guid_of<GraphicsCaptureItem>(), winrt::put_abi(item)));
    return item;
}

winrt::com_ptr<ID3D11Texture2D> GetSurfaceTexture(
    const winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface& surface) {
    auto access =
        surface.as<::Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess>();
    winrt::com_ptr<ID3D11Texture2D> texture;
    winrt::check_hresult(
        access->GetInterface(winrt::guid_of<ID3D11Texture2D>(), texture.put_void()));
    return texture;
}

void OnFrameArrived(const Direct3D11CaptureFramePool& pool, CaptureTarget& target) {
    try {
        Direct3D11CaptureFrame frame = pool.TryGetNextFrame();
        if (!frame) return;
        winrt::Windows::Graphics::SizeInt32 content = frame.ContentSize();
        winrt::com_ptr<ID3D11Texture2D> texture = GetSurfaceTexture(frame.Surface());
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        {
            std::lock_guard<std::mutex> contextLock(target.contextMutex);
            std::lock_guard<std::mutex> slotLock(target.slot.mutex);
            FrameSlot& slot = target.slot;
            if (!slot.texture || slot.width != desc.Width || slot.height != desc.Height) {
                slot.texture = nullptr;
                D3D11_TEXTURE2D_DESC copy{};
                copy.Width = desc.Width;
                copy.Height = desc.Height;
                copy.MipLevels = desc.MipLevels;
                copy.ArraySize = desc.ArraySize;
                copy.Format = desc.Format;
                copy.SampleDesc = desc.SampleDesc;
                copy.Usage = D3D11_USAGE_DEFAULT;
                copy.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
                winrt::check_hresult(
                    target.gpu.device->CreateTexture2D(&copy, nullptr, slot.texture.put()));
                slot.width = desc.Width;
                slot.height = desc.Height;
            }
            target.gpu.context->CopyResource(slot.texture.get(), texture.get());
            slot.arrived++;
            slot.frameTime = frame.SystemRelativeTime().count();
        }
        target.slot.condition.notify_one();
        target.stats.captured.fetch_add(1);

        bool resized =
            content.Width != int32_t(desc.Width) || content.Height != int32_t(desc.Height);
        if (resized && content.Width > 0 && content.Height > 0 &&
            !target.framePoolRecreating.exchange(true)) {
            // Left set when this fails: no further recreation is tried.
            pool.Recreate(target.device, DirectXPixelFormat::B8G8R8A8UIntNormalized, kBuffers,
                          content);
            target.framePoolRecreating.store(false, std::memory_order_release);
        }
    } catch (const winrt::hresult_error& e) {
        EmitCaptureEvent("warning", "frame: " + winrt::to_string(e.message()));
    }
}

void OnSourceClosed(FrameSlot& slot) {
    EmitCaptureEvent("source-closed", "");
    StopRunning();
    WakeEveryone(slot);
}

void StartCaptureSource(CaptureSource& source, const GraphicsCaptureItem& item,
                        const CaptureOptions& options, CaptureTarget& target) {
    using winrt::Windows::Foundation::Metadata::ApiInformation;
    constexpr const wchar_t* kSession = L"Windows.Graphics.Capture.GraphicsCaptureSession";
    source.pool = Direct3D11CaptureFramePool::CreateFreeThreaded(
        target.device, DirectXPixelFormat::B8G8R8A8UIntNormalized, kBuffers, item.Size());
    source.session = source.pool.CreateCaptureSession(item);
    source.session.IsCursorCaptureEnabled(options.cursor);
    if (ApiInformation::IsPropertyPresent(kSession, L"IsBorderRequired")) {
        TrySessionProperty("IsBorderRequired", [&] {
            RequestBorderlessCapture();
            source.session.IsBorderRequired(false);
        });
    }
    if (ApiInformation::IsPropertyPresent(kSession, L"MinUpdateInterval")) {
        // 90,000,000 / (fps x 10) in 100-ns units (150,000 at 60 fps), computed in 64 bits.
        int64_t interval = 90000000 / (int64_t(options.fps) * 10);
        source.minUpdateIntervalApplied = TrySessionProperty("MinUpdateInterval", [&] {
            source.session.MinUpdateInterval(winrt::Windows::Foundation::TimeSpan(interval));
        });
    }
    std::shared_ptr<CallbackGate> gate = source.gate;
    CaptureTarget* t = &target;
    source.frameArrived =
        source.pool.FrameArrived(TypedEventHandler<Direct3D11CaptureFramePool, RuntimeObject>(
            [gate, t](const Direct3D11CaptureFramePool& pool, const RuntimeObject&) {
                GateEntry entry(*gate);
                if (entry.inside) OnFrameArrived(pool, *t);
            }));
    source.closed = item.Closed(TypedEventHandler<GraphicsCaptureItem, RuntimeObject>(
        [gate, t](const GraphicsCaptureItem&, const RuntimeObject&) {
            GateEntry entry(*gate);
            if (entry.inside) OnSourceClosed(t->slot);
        }));
    source.session.StartCapture();
}

void StopCaptureSource(CaptureSource& source) {
    if (source.session) {
        try {
            source.session.Close();
        } catch (const winrt::hresult_error&) {
        }
    }
    if (source.pool) {
        if (source.frameArrived) source.pool.FrameArrived(source.frameArrived);
        source.frameArrived = {};
        try {
            source.pool.Close();
        } catch (const winrt::hresult_error&) {
        }
    }
    source.gate->close();
}
