// Windows.Graphics.Capture: capture items, free-threaded frame pools, frames and sessions.
#pragma once
#pragma GCC system_header

#include "base.h"
#include "Windows.Graphics.h"
#include "impl/Windows.Foundation.2.h"
#include "impl/Windows.Foundation.Collections.2.h"
#include "impl/Windows.Graphics.2.h"
#include "impl/Windows.Graphics.DirectX.2.h"
#include "impl/Windows.Graphics.DirectX.Direct3D11.2.h"
#include "impl/Windows.Security.Authorization.AppCapabilityAccess.2.h"

#include "../sim/interfaces_begin.h"

namespace ABI::Windows::Graphics::Capture {

struct SizeInt32 {
    int32_t Width;
    int32_t Height;
};

struct IGraphicsCaptureItem : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x79C3F95B, 0x31F7, 0x4EC2, 0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3,
                  0x07, 0x60);
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Closed(winrt::impl::delegate_abi* handler,
                                                 int64_t* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Closed(int64_t token) = 0;
};

struct IDirect3D11CaptureFrame : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0xFA50C623, 0x38DA, 0x4B32, 0xAC, 0xF3, 0xFA, 0x97, 0x34, 0xAD,
                  0x80, 0x0E);
    virtual HRESULT STDMETHODCALLTYPE get_Surface(void** value) = 0;  // IDirect3DSurface
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(int64_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

struct IGraphicsCaptureSession : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x814E42A9, 0xF70F, 0x4AD7, 0x93, 0x9B, 0xFD, 0xDC, 0xC6, 0xEB,
                  0x88, 0x0D);
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(int64_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(int64_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

struct IDirect3D11CaptureFramePool : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x24EB6D22, 0x1975, 0x422E, 0x82, 0xE7, 0x78, 0x0D, 0xBD, 0x8D,
                  0xDF, 0x24);
    virtual HRESULT STDMETHODCALLTYPE Recreate(void* device, int32_t pixelFormat,
                                               int32_t numberOfBuffers, SizeInt32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    TryGetNextFrame(void** result) = 0;  // IDirect3D11CaptureFrame or null
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(winrt::impl::delegate_abi* handler,
                                                       int64_t* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(int64_t token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(void* item, void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

struct IDirect3D11CaptureFramePoolStatics2 : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x589B103F, 0x6BBC, 0x5DF5, 0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B,
                  0x66, 0xD5);
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(void* device, int32_t pixelFormat,
                                                         int32_t numberOfBuffers, SizeInt32 size,
                                                         void** result) = 0;
};

struct IGraphicsCaptureSessionStatics : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x2224A540, 0x5974, 0x49AA, 0xB2, 0x32, 0x08, 0x82, 0x53, 0x6F,
                  0x4C, 0xB5);
    virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};

struct IGraphicsCaptureAccessStatics : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x743ED370, 0x06EC, 0x5040, 0xA5, 0x8A, 0x90, 0x1F, 0x0F, 0x75,
                  0x70, 0x95);
    virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(
        int32_t request,
        std::shared_ptr<
            winrt::impl::async_state<winrt::Windows::Security::Authorization::AppCapabilityAccess::
                                         AppCapabilityAccessStatus>>* operation) = 0;
};

}  // namespace ABI::Windows::Graphics::Capture

namespace winrt::impl {
namespace capture_abi = ::ABI::Windows::Graphics::Capture;
inline capture_abi::SizeInt32 size_to_abi(Windows::Graphics::SizeInt32 s) {
    return {s.Width, s.Height};
}
}  // namespace winrt::impl

namespace winrt::Windows::Graphics::Capture {

enum class GraphicsCaptureAccessKind : int32_t { Borderless = 0, Programmatic = 1 };

// Asks the user for capture features that need consent (capture without the border).
class GraphicsCaptureAccess {
  private:
    friend struct impl::projection;
    static constexpr const wchar_t* sim_class_name =
        L"Windows.Graphics.Capture.GraphicsCaptureAccess";

  public:
    static Foundation::IAsyncOperation<
        Security::Authorization::AppCapabilityAccess::AppCapabilityAccessStatus>
    RequestAccessAsync(GraphicsCaptureAccessKind request) {
        using Status = Security::Authorization::AppCapabilityAccess::AppCapabilityAccessStatus;
        std::shared_ptr<impl::async_state<Status>> state;
        check_hresult(get_activation_factory<GraphicsCaptureAccess,
                                             impl::capture_abi::IGraphicsCaptureAccessStatics>()
                          ->RequestAccessAsync(int32_t(request), &state));
        return Foundation::IAsyncOperation<Status>(std::move(state));
    }
};

class GraphicsCaptureItem : public Foundation::IInspectable {
  private:
    friend struct impl::projection;
    using sim_abi = impl::capture_abi::IGraphicsCaptureItem;
    static constexpr const wchar_t* sim_class_name =
        L"Windows.Graphics.Capture.GraphicsCaptureItem";

  public:
    using IInspectable::IInspectable;

    hstring DisplayName() const {
        HSTRING h = nullptr;
        check_hresult(sim_abi_as<sim_abi>()->get_DisplayName(&h));
        hstring text(WindowsGetStringRawBuffer(h, nullptr));
        WindowsDeleteString(h);
        return text;
    }
    SizeInt32 Size() const {
        impl::capture_abi::SizeInt32 s{};
        check_hresult(sim_abi_as<sim_abi>()->get_Size(&s));
        return {s.Width, s.Height};
    }
    event_token Closed(
        const Foundation::TypedEventHandler<GraphicsCaptureItem, Foundation::IInspectable>& handler)
        const {
        event_token token;
        check_hresult(
            sim_abi_as<sim_abi>()->add_Closed(impl::projection::get(handler), &token.value));
        return token;
    }
    void Closed(const event_token& token) const noexcept {
        if (auto* abi = static_cast<sim_abi*>(static_cast<void*>(sim_get())))
            abi->remove_Closed(token.value);
    }
};

class Direct3D11CaptureFrame
    : public Foundation::IInspectable,
      public impl::consume_Windows_Foundation_IClosable<Direct3D11CaptureFrame> {
  private:
    friend struct impl::projection;
    using sim_abi = impl::capture_abi::IDirect3D11CaptureFrame;

  public:
    using IInspectable::IInspectable;

    DirectX::Direct3D11::IDirect3DSurface Surface() const {
        DirectX::Direct3D11::IDirect3DSurface surface{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->get_Surface(put_abi(surface)));
        return surface;
    }
    Foundation::TimeSpan SystemRelativeTime() const {
        int64_t t = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_SystemRelativeTime(&t));
        return Foundation::TimeSpan(t);
    }
    SizeInt32 ContentSize() const {
        impl::capture_abi::SizeInt32 s{};
        check_hresult(sim_abi_as<sim_abi>()->get_ContentSize(&s));
        return {s.Width, s.Height};
    }
};

class GraphicsCaptureSession
    : public Foundation::IInspectable,
      public impl::consume_Windows_Foundation_IClosable<GraphicsCaptureSession> {
  private:
    friend struct impl::projection;
    using sim_abi = impl::capture_abi::IGraphicsCaptureSession;
    static constexpr const wchar_t* sim_class_name =
        L"Windows.Graphics.Capture.GraphicsCaptureSession";

  public:
    using IInspectable::IInspectable;

    static bool IsSupported() {
        boolean result = 0;
        check_hresult(get_activation_factory<GraphicsCaptureSession,
                                             impl::capture_abi::IGraphicsCaptureSessionStatics>()
                          ->IsSupported(&result));
        return result != 0;
    }
    void StartCapture() const { check_hresult(sim_abi_as<sim_abi>()->StartCapture()); }
    bool IsCursorCaptureEnabled() const {
        boolean v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_IsCursorCaptureEnabled(&v));
        return v != 0;
    }
    void IsCursorCaptureEnabled(bool value) const {
        check_hresult(sim_abi_as<sim_abi>()->put_IsCursorCaptureEnabled(value));
    }
    bool IsBorderRequired() const {
        boolean v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_IsBorderRequired(&v));
        return v != 0;
    }
    void IsBorderRequired(bool value) const {
        check_hresult(sim_abi_as<sim_abi>()->put_IsBorderRequired(value));
    }
    Foundation::TimeSpan MinUpdateInterval() const {
        int64_t v = 0;
        check_hresult(sim_abi_as<sim_abi>()->get_MinUpdateInterval(&v));
        return Foundation::TimeSpan(v);
    }
    void MinUpdateInterval(const Foundation::TimeSpan& value) const {
        check_hresult(sim_abi_as<sim_abi>()->put_MinUpdateInterval(value.count()));
    }
};

class Direct3D11CaptureFramePool
    : public Foundation::IInspectable,
      public impl::consume_Windows_Foundation_IClosable<Direct3D11CaptureFramePool> {
  private:
    friend struct impl::projection;
    using sim_abi = impl::capture_abi::IDirect3D11CaptureFramePool;
    static constexpr const wchar_t* sim_class_name =
        L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";

  public:
    using IInspectable::IInspectable;

    static Direct3D11CaptureFramePool CreateFreeThreaded(
        const DirectX::Direct3D11::IDirect3DDevice& device, DirectX::DirectXPixelFormat pixelFormat,
        int32_t numberOfBuffers, const SizeInt32& size) {
        Direct3D11CaptureFramePool pool{nullptr};
        check_hresult(
            get_activation_factory<Direct3D11CaptureFramePool,
                                   impl::capture_abi::IDirect3D11CaptureFramePoolStatics2>()
                ->CreateFreeThreaded(get_abi(device), int32_t(pixelFormat), numberOfBuffers,
                                     impl::size_to_abi(size), put_abi(pool)));
        return pool;
    }
    void Recreate(const DirectX::Direct3D11::IDirect3DDevice& device,
                  DirectX::DirectXPixelFormat pixelFormat, int32_t numberOfBuffers,
                  const SizeInt32& size) const {
        check_hresult(sim_abi_as<sim_abi>()->Recreate(get_abi(device), int32_t(pixelFormat),
                                                      numberOfBuffers, impl::size_to_abi(size)));
    }
    Direct3D11CaptureFrame TryGetNextFrame() const {
        Direct3D11CaptureFrame frame{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->TryGetNextFrame(put_abi(frame)));
        return frame;
    }
    event_token FrameArrived(
        const Foundation::TypedEventHandler<Direct3D11CaptureFramePool, Foundation::IInspectable>&
            handler) const {
        event_token token;
        check_hresult(
            sim_abi_as<sim_abi>()->add_FrameArrived(impl::projection::get(handler), &token.value));
        return token;
    }
    void FrameArrived(const event_token& token) const noexcept {
        if (auto* abi = static_cast<sim_abi*>(static_cast<void*>(sim_get())))
            abi->remove_FrameArrived(token.value);
    }
    GraphicsCaptureSession CreateCaptureSession(const GraphicsCaptureItem& item) const {
        GraphicsCaptureSession session{nullptr};
        check_hresult(sim_abi_as<sim_abi>()->CreateCaptureSession(get_abi(item), put_abi(session)));
        return session;
    }
};

}  // namespace winrt::Windows::Graphics::Capture

#include "../sim/interfaces_end.h"
