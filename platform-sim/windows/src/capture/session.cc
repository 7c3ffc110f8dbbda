#include "session.h"

#include "../com/com_object.h"
#include "../winrt/api_presence.h"
#include "frame_drawing.h"
#include "model/input_state.h"
#include "model/pictures.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace {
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

// Properties that older systems lack (the description's "winrt.absent" says which): the session
// object there does not implement the interface that has them, so the projection's call fails
// with E_NOINTERFACE.
bool absent(const char* property) {
    return !sim::winrt::memberPresent("Windows.Graphics.Capture.GraphicsCaptureSession", property);
}

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace

namespace sim::capture {

HRESULT Session::StartCapture() {
    SIM_FAULT(kGraphicsCaptureSessionStartCapture);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return RO_E_CLOSED;
    if (started_) return E_ILLEGAL_METHOD_CALL;
    started_ = true;
    journal("capture", {{"what", "started"},
                        {"window", item_->target.window},
                        {"cursor", cursor_.load()},
                        {"border", border_.load() || !borderlessCaptureAllowed()}});
    AddRef();  // the producer holds the session until it ends
    producer_ = std::thread([this] {
        produce();
        Release();
    });
    return S_OK;
}

HRESULT Session::get_IsCursorCaptureEnabled(boolean* value) {
    if (!value) return E_POINTER;
    *value = cursor_;
    return S_OK;
}

HRESULT Session::put_IsCursorCaptureEnabled(boolean value) {
    if (absent("IsCursorCaptureEnabled")) return E_NOINTERFACE;
    SIM_FAULT(kGraphicsCaptureSessionIsCursorCaptureEnabled);
    cursor_ = value != 0;
    return S_OK;
}

HRESULT Session::get_IsBorderRequired(boolean* value) {
    if (!value) return E_POINTER;
    *value = border_;
    return S_OK;
}

HRESULT Session::put_IsBorderRequired(boolean value) {
    if (absent("IsBorderRequired")) return E_NOINTERFACE;
    SIM_FAULT(kGraphicsCaptureSessionIsBorderRequired);
    border_ = value != 0;
    return S_OK;
}

HRESULT Session::get_MinUpdateInterval(int64_t* value) {
    if (!value) return E_POINTER;
    *value = minUpdateInterval_;
    return S_OK;
}

HRESULT Session::put_MinUpdateInterval(int64_t value) {
    if (absent("MinUpdateInterval")) return E_NOINTERFACE;
    SIM_FAULT(kGraphicsCaptureSessionMinUpdateInterval);
    if (value < 0) return E_INVALIDARG;
    minUpdateInterval_ = value;
    return S_OK;
}

HRESULT Session::Close() {
    stop();
    return S_OK;
}

void Session::stop() {
    std::thread producer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closed_) journal("capture", {{"what", "closed"}});
        closed_ = true;
        producer = std::move(producer_);
    }
    // The producer looks at the flag under the wait lock before it sleeps: once the lock has
    // been held here, it has either seen the flag or is asleep and gets the wake.
    { std::lock_guard<std::mutex> lock(waitMutex()); }
    notifyWaiters();
    if (!producer.joinable()) return;
    // A handler of this session's own frames may close it: the producer then ends by itself.
    if (producer.get_id() == std::this_thread::get_id()) {
        producer.detach();
    } else {
        producer.join();
    }
}

bool Session::isClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void Session::produce() {
    int64_t lastFrame = INT64_MIN;  // machine time of the last frame
    uint64_t lastContent = 0;       // what the last frame showed
    RECT lastRect{};
    bool lastMinimised = false;
    model::Point lastCursor{INT32_MIN, INT32_MIN};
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
        model::Point cursor{INT32_MIN, INT32_MIN};
        if (cursor_) cursor = model::cursorPosition();
        uint64_t content = model::pictureContentId(state.picture, state.refreshHz, now);
        bool changedContent = lastFrame == INT64_MIN || content != lastContent ||
                              !sameRect(state.rect, lastRect) || state.minimised != lastMinimised ||
                              (cursor_ && (cursor.x != lastCursor.x || cursor.y != lastCursor.y));
        bool allowed = lastFrame == INT64_MIN || now - lastFrame >= minUpdateInterval_ * 100;
        if (changedContent && allowed && !(state.minimised && lastMinimised)) {
            abi::SizeInt32 size = state.minimised ? abi::SizeInt32{0, 0} : sizeOf(state.rect);
            bool withCursor = cursor_;
            pool_->produce(
                size, [&](const model::Surface& s) { drawFrame(s, state, size, now, withCursor); });
            lastFrame = now;
            lastContent = content;
            lastRect = state.rect;
            lastMinimised = state.minimised;
            lastCursor = cursor;
        }
        // The next refresh.
        int64_t next = (now / period + 1) * period;
        std::unique_lock<std::mutex> lock(waitMutex());
        waitUntil(lock, next, [&] { return isClosed() || layout.changed(); });
    }
}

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

}  // namespace sim::capture
