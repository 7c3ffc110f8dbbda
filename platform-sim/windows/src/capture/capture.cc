// Windows.Graphics.Capture: capture items for the machine's monitors and windows, free-threaded
// frame pools, frames and capture sessions.
//
// A started session produces frames on its own thread, on the machine clock: at each refresh of
// the captured monitor (or of the monitor a window is on) it draws the picture when it changed
// (or the cursor moved, when the cursor is captured), no more often than the session's minimum
// update interval, into a free buffer of the pool. FrameArrived handlers run on a small pool of
// worker threads, so two of them can run at once. A window that closes, or a monitor that goes,
// raises the item's Closed event once and ends frame production.
#include <windows.graphics.capture.interop.h>
#include <winrt/Windows.Graphics.Capture.h>

#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../com/com_object.h"
#include "../winrt/runtime_object.h"
#include "../display/monitors.h"
#include "../user/geometry.h"
#include "../gpu/surfaces.h"
#include "../pictures/pictures.h"
#include "../user/machine_windows.h"
#include "../winrt/activation.h"
#include "../winrt/api_presence.h"
#include "direct3d_interop.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HRESULT> kDirect3D11CaptureFramePoolRecreate{
    "Direct3D11CaptureFramePool::Recreate", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kGraphicsCaptureSessionStartCapture{
    "GraphicsCaptureSession::StartCapture", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kGraphicsCaptureSessionIsCursorCaptureEnabled{
    "GraphicsCaptureSession::IsCursorCaptureEnabled", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kGraphicsCaptureSessionIsBorderRequired{
    "GraphicsCaptureSession::IsBorderRequired", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kGraphicsCaptureSessionMinUpdateInterval{
    "GraphicsCaptureSession::MinUpdateInterval", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kDirect3D11CaptureFramePoolCreateCaptureSession{
    "Direct3D11CaptureFramePool::CreateCaptureSession", sim::FailsWith::HResult};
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

namespace abi = ABI::Windows::Graphics::Capture;
using ::winrt::com_ptr;

constexpr int32_t kFormatBgra = DXGI_FORMAT_B8G8R8A8_UNORM;  // DirectXPixelFormat has its values

template <typename... I>
using Inspectable = winrt::RuntimeObject<I...>;

// ---- handler threads ------------------------------------------------------------------------

// The system's thread pool for event handlers: two workers, so that two handlers can run at once.
class HandlerPool {
  public:
    static HandlerPool& instance() {
        static auto* pool = new HandlerPool();
        return *pool;
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

  private:
    HandlerPool() {
        for (int i = 0; i < 2; i++) std::thread([this] { run(); }).detach();
    }
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

// ---- what is captured -----------------------------------------------------------------------

struct Target {
    bool window = false;
    HWND hwnd = nullptr;
    int monitorIndex = 0;
};

// The target as it is now.
struct TargetState {
    bool gone = false;
    bool minimised = false;
    RECT rect{};
    Json picture;
    int refreshHz = 60;
};

TargetState lookAt(const Target& target) {
    TargetState state;
    auto monitors = model::monitors();
    if (target.window) {
        auto w = user::openWindow(target.hwnd);
        if (!w) {
            state.gone = true;
            return state;
        }
        state.rect = w->rect;
        state.minimised = w->minimised;
        state.picture =
            w->picture.is_null() ? Json{{"kind", "solid"}, {"color", "#3060A0"}} : w->picture;
        for (const auto& m : monitors) {
            POINT p{w->rect.left, w->rect.top};
            if (p.x >= m.rect.left && p.x < m.rect.right && p.y >= m.rect.top &&
                p.y < m.rect.bottom) {
                state.refreshHz = m.refreshHz;
            }
        }
        return state;
    }
    for (const auto& m : monitors) {
        if (m.index == target.monitorIndex) {
            state.rect = win32::rect(m.rect);
            state.picture = m.picture;
            state.refreshHz = m.refreshHz;
            return state;
        }
    }
    state.gone = true;
    return state;
}

abi::SizeInt32 sizeOf(const RECT& r) {
    return {r.right - r.left, r.bottom - r.top};
}

struct Item : Inspectable<abi::IGraphicsCaptureItem> {
    explicit Item(Target t) : target(t) {}
    HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) override {
        if (!value) return E_POINTER;
        std::wstring name;
        if (target.window) {
            if (auto w = user::openWindow(target.hwnd)) name = w->title;
        } else {
            for (const auto& m : model::monitors()) {
                if (m.index == target.monitorIndex) name = fromUtf8(m.name);
            }
        }
        return WindowsCreateString(name.c_str(), uint32_t(name.size()), value);
    }
    HRESULT STDMETHODCALLTYPE get_Size(abi::SizeInt32* value) override {
        if (!value) return E_POINTER;
        TargetState s = lookAt(target);
        *value = s.gone ? size : sizeOf(s.rect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_Closed(::winrt::impl::delegate_abi* handler,
                                         int64_t* token) override {
        return winrt::addHandler(closed, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_Closed(int64_t token) override {
        closed.remove(::winrt::event_token{token});
        return S_OK;
    }
    // Raises Closed once.
    void raiseClosed() {
        if (closedRaised.exchange(true)) return;
        journal("capture", {{"what", "item-closed"}, {"window", target.window}});
        AddRef();
        HRESULT hr = closed.invoke(static_cast<abi::IGraphicsCaptureItem*>(this), nullptr);
        if (FAILED(hr))
            journal("capture", {{"what", "handler-failed"}, {"event", "Closed"}, {"hresult", hr}});
        Release();
    }

    Target target;
    abi::SizeInt32 size{};
    ::winrt::impl::event_source closed;
    std::atomic<bool> closedRaised{false};
};

// ---- frame pool -----------------------------------------------------------------------------

class Pool;

struct Frame : Inspectable<abi::IDirect3D11CaptureFrame> {
    Frame(Pool* p, com_ptr<ID3D11Texture2D> t, int64_t time, abi::SizeInt32 content);
    ~Frame() override;
    HRESULT STDMETHODCALLTYPE get_Surface(void** value) override {
        if (!value) return E_POINTER;
        if (!texture) return RO_E_CLOSED;
        *value = makeSurface(texture.get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(int64_t* value) override {
        if (!value) return E_POINTER;
        *value = systemRelativeTime;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ContentSize(abi::SizeInt32* value) override {
        if (!value) return E_POINTER;
        *value = contentSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override;

    com_ptr<Pool> pool;
    com_ptr<ID3D11Texture2D> texture;
    int64_t systemRelativeTime;
    abi::SizeInt32 contentSize;
};

class Pool : public Inspectable<abi::IDirect3D11CaptureFramePool> {
  public:
    Pool(com_ptr<ID3D11Device> d, int32_t count, abi::SizeInt32 s)
        : device_(std::move(d)), buffers_(count), size_(s) {}

    HRESULT STDMETHODCALLTYPE Recreate(void* device, int32_t format, int32_t count,
                                       abi::SizeInt32 size) override {
        SIM_FAULT(kDirect3D11CaptureFramePoolRecreate);
        auto d3d = deviceOf(device);
        if (!d3d || format != kFormatBgra || count < 1 || size.Width < 1 || size.Height < 1)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return RO_E_CLOSED;
        device_ = d3d;
        buffers_ = count;
        size_ = size;
        free_.clear();
        journal("capture",
                {{"what", "pool-recreated"}, {"width", size.Width}, {"height", size.Height}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetNextFrame(void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return RO_E_CLOSED;
        if (queued_.empty()) return S_OK;
        *result = static_cast<abi::IDirect3D11CaptureFrame*>(queued_.front().detach());
        queued_.pop_front();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_FrameArrived(::winrt::impl::delegate_abi* handler,
                                               int64_t* token) override {
        return winrt::addHandler(arrived_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameArrived(int64_t token) override {
        arrived_.remove(::winrt::event_token{token});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCaptureSession(void* item, void** result) override;
    HRESULT STDMETHODCALLTYPE Close() override {
        std::deque<com_ptr<Frame>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            dropped.swap(queued_);
            free_.clear();
        }
        return S_OK;
    }

    // Puts a new frame in the queue and tells the handlers, when a buffer is free. `draw` fills
    // the frame's surface (its pool size) with the content of `content` size.
    void produce(abi::SizeInt32 content, const std::function<void(const gpu::Surface&)>& draw) {
        com_ptr<ID3D11Texture2D> texture;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_ || outstanding_ >= buffers_)
                return;  // every buffer is held: the frame is lost
            if (!free_.empty()) {
                texture = free_.back();
                free_.pop_back();
            }
            outstanding_++;
        }
        if (!texture) texture = makeTexture();
        auto surface = texture ? gpu::findSurface(texture.get()) : std::nullopt;
        if (!surface) {
            std::lock_guard<std::mutex> lock(mutex_);
            outstanding_--;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(surface->memory->mutex);
            draw(*surface);
        }
        int64_t time = clockNowNs() / 100;
        auto* frame = com::make<Frame>(this, texture, time, content);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) {
                frame->Release();
                return;
            }
            com_ptr<Frame> held;
            held.attach(frame);
            queued_.push_back(std::move(held));
        }
        AddRef();
        HandlerPool::instance().post([this] {
            HRESULT hr =
                arrived_.invoke(static_cast<abi::IDirect3D11CaptureFramePool*>(this), nullptr);
            if (FAILED(hr))
                journal("capture",
                        {{"what", "handler-failed"}, {"event", "FrameArrived"}, {"hresult", hr}});
            Release();
        });
    }

    // A frame gave its buffer back.
    void giveBack(com_ptr<ID3D11Texture2D> texture) {
        std::lock_guard<std::mutex> lock(mutex_);
        outstanding_--;
        if (closed_ || !texture) return;
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        // Buffers of an earlier size are not reused after Recreate.
        if (int32_t(desc.Width) == size_.Width && int32_t(desc.Height) == size_.Height)
            free_.push_back(texture);
    }

    bool isClosed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

  private:
    com_ptr<ID3D11Texture2D> makeTexture() {
        abi::SizeInt32 size;
        com_ptr<ID3D11Device> device;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            size = size_;
            device = device_;
        }
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = UINT(size.Width);
        desc.Height = UINT(size.Height);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        com_ptr<ID3D11Texture2D> texture;
        // The pool's buffers are the platform's own: they consume no CreateTexture2D fault that a
        // test injected for the system's calls.
        sim::InternalCall internal;
        if (FAILED(device->CreateTexture2D(&desc, nullptr, texture.put()))) return nullptr;
        return texture;
    }

    std::mutex mutex_;
    com_ptr<ID3D11Device> device_;
    int32_t buffers_;
    abi::SizeInt32 size_;
    int32_t outstanding_ = 0;
    bool closed_ = false;
    std::vector<com_ptr<ID3D11Texture2D>> free_;
    std::deque<com_ptr<Frame>> queued_;
    ::winrt::impl::event_source arrived_;
};

Frame::Frame(Pool* p, com_ptr<ID3D11Texture2D> t, int64_t time, abi::SizeInt32 content)
    : texture(std::move(t)), systemRelativeTime(time), contentSize(content) {
    pool.copy_from(p);
}

Frame::~Frame() {
    Close();
}

HRESULT Frame::Close() {
    if (pool) pool->giveBack(std::move(texture));
    pool = nullptr;
    texture = nullptr;
    return S_OK;
}

// ---- session --------------------------------------------------------------------------------

// Draws the target into a frame surface: the content at its own size from the top-left corner,
// cut to the surface; the rest of the surface black. The cursor, when asked for, on top.
void drawFrame(const gpu::Surface& surface, const TargetState& state, abi::SizeInt32 content,
               int64_t now, bool cursor) {
    uint8_t* bytes = surface.memory->bytes.data();
    std::fill(bytes, bytes + size_t(surface.rowPitch) * surface.height, uint8_t(0));
    uint32_t w = uint32_t(std::max(content.Width, 0)), h = uint32_t(std::max(content.Height, 0));
    if (w == 0 || h == 0) return;
    if (w == surface.width && h == surface.height) {
        pictures::draw(state.picture, state.refreshHz, now, bytes, w, h, surface.rowPitch);
    } else {
        std::vector<uint8_t> full(size_t(w) * h * 4);
        pictures::draw(state.picture, state.refreshHz, now, full.data(), w, h, size_t(w) * 4);
        uint32_t cw = std::min(w, surface.width), ch = std::min(h, surface.height);
        for (uint32_t y = 0; y < ch; y++)
            std::memcpy(bytes + size_t(y) * surface.rowPitch, &full[size_t(y) * w * 4], cw * 4);
    }
    if (!cursor) return;
    POINT p{};
    if (!GetCursorPos(&p)) return;
    // A small white arrow with a black edge, its tip at the hot spot.
    int x0 = p.x - state.rect.left, y0 = p.y - state.rect.top;
    for (int dy = 0; dy < 16; dy++) {
        for (int dx = 0; dx <= dy / 2 + 1 && dx < 10; dx++) {
            int x = x0 + dx, y = y0 + dy;
            if (x < 0 || y < 0 || uint32_t(x) >= std::min(w, surface.width) ||
                uint32_t(y) >= std::min(h, surface.height)) {
                continue;
            }
            uint8_t* px = bytes + size_t(y) * surface.rowPitch + size_t(x) * 4;
            uint8_t v = (dx == 0 || dx == dy / 2 + 1 || dy == 15) ? 0 : 255;
            px[0] = px[1] = px[2] = v;
            px[3] = 255;
        }
    }
}

class Session : public Inspectable<abi::IGraphicsCaptureSession> {
  public:
    Session(com_ptr<Pool> pool, com_ptr<Item> item)
        : pool_(std::move(pool)), item_(std::move(item)) {}
    ~Session() override { stop(); }

    HRESULT STDMETHODCALLTYPE StartCapture() override {
        SIM_FAULT(kGraphicsCaptureSessionStartCapture);
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return RO_E_CLOSED;
        if (started_) return E_ILLEGAL_METHOD_CALL;
        started_ = true;
        journal(
            "capture",
            {{"what", "started"}, {"window", item_->target.window}, {"cursor", cursor_.load()}});
        AddRef();  // the producer holds the session until it ends
        producer_ = std::thread([this] {
            produce();
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) override {
        if (!value) return E_POINTER;
        *value = cursor_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) override {
        SIM_FAULT(kGraphicsCaptureSessionIsCursorCaptureEnabled);
        cursor_ = value != 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) override {
        if (!value) return E_POINTER;
        *value = border_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) override {
        if (absent("IsBorderRequired")) return E_NOINTERFACE;
        SIM_FAULT(kGraphicsCaptureSessionIsBorderRequired);
        border_ = value != 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(int64_t* value) override {
        if (!value) return E_POINTER;
        *value = minUpdateInterval_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(int64_t value) override {
        if (absent("MinUpdateInterval")) return E_NOINTERFACE;
        SIM_FAULT(kGraphicsCaptureSessionMinUpdateInterval);
        if (value < 0) return E_INVALIDARG;
        minUpdateInterval_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        stop();
        return S_OK;
    }

  private:
    static bool absent(const char* property) {
        return !winrt::memberPresent("Windows.Graphics.Capture.GraphicsCaptureSession", property);
    }

    void stop() {
        std::thread producer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!closed_) journal("capture", {{"what", "closed"}});
            closed_ = true;
            producer = std::move(producer_);
        }
        notifyWaiters();
        if (!producer.joinable()) return;
        // A handler of this session's own frames may close it: the producer then ends by itself.
        if (producer.get_id() == std::this_thread::get_id()) {
            producer.detach();
        } else {
            producer.join();
        }
    }

    bool isClosed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    void produce() {
        int64_t lastFrame = INT64_MIN;  // machine time of the last frame
        uint64_t lastContent = 0;       // what the last frame showed
        RECT lastRect{};
        bool lastMinimised = false;
        POINT lastCursor{INT32_MIN, INT32_MIN};
        for (;;) {
            if (isClosed() || pool_->isClosed()) return;
            // What is shown depends on the monitors, the windows and their processes.
            live::Watch layout{live::Area::monitors, live::Area::windows, live::Area::processes};
            TargetState state = lookAt(item_->target);
            if (state.gone) {
                item_->raiseClosed();
                return;
            }
            int64_t now = clockNowNs();
            int64_t period = 1000000000 / std::max(state.refreshHz, 1);
            POINT cursor{INT32_MIN, INT32_MIN};
            if (cursor_) GetCursorPos(&cursor);
            uint64_t content = pictures::contentId(state.picture, state.refreshHz, now);
            bool changedContent =
                lastFrame == INT64_MIN || content != lastContent ||
                !EqualRects(state.rect, lastRect) || state.minimised != lastMinimised ||
                (cursor_ && (cursor.x != lastCursor.x || cursor.y != lastCursor.y));
            bool allowed = lastFrame == INT64_MIN || now - lastFrame >= minUpdateInterval_ * 100;
            if (changedContent && allowed && !(state.minimised && lastMinimised)) {
                abi::SizeInt32 size = state.minimised ? abi::SizeInt32{0, 0} : sizeOf(state.rect);
                bool withCursor = cursor_;
                pool_->produce(size, [&](const gpu::Surface& s) {
                    drawFrame(s, state, size, now, withCursor);
                });
                lastFrame = now;
                lastContent = content;
                lastRect = state.rect;
                lastMinimised = state.minimised;
                lastCursor = cursor;
            }
            // The next refresh.
            int64_t next = (now / period + 1) * period;
            std::unique_lock<std::mutex> lock(waitMutex());
            waitUntil(lock, next, [&] { return isClosedUnlocked() || layout.changed(); });
        }
    }

    bool isClosedUnlocked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    static bool EqualRects(const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }

    std::mutex mutex_;
    com_ptr<Pool> pool_;
    com_ptr<Item> item_;
    std::atomic<bool> cursor_{true};
    std::atomic<bool> border_{true};
    std::atomic<int64_t> minUpdateInterval_{0};
    bool started_ = false;
    bool closed_ = false;
    std::thread producer_;
};

HRESULT Pool::CreateCaptureSession(void* item, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    SIM_FAULT(kDirect3D11CaptureFramePoolCreateCaptureSession);
    if (!item) return E_INVALIDARG;
    com_ptr<Item> it;
    it.copy_from(static_cast<Item*>(static_cast<abi::IGraphicsCaptureItem*>(item)));
    com_ptr<Pool> self;
    self.copy_from(this);
    *result = static_cast<abi::IGraphicsCaptureSession*>(com::make<Session>(self, it));
    return S_OK;
}

// ---- activation -----------------------------------------------------------------------------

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
