#include "frame_pool.h"

#include "../com/com_object.h"
#include "../gpu/surfaces.h"
#include "../winrt/handler_threads.h"
#include "../winrt/runtime_object.h"
#include "direct3d_interop.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HRESULT> kDirect3D11CaptureFramePoolRecreate{
    "Direct3D11CaptureFramePool::Recreate", sim::FailsWith::HResult};
}  // namespace

namespace sim::capture {

Frame::Frame(Pool* p, com_ptr<ID3D11Texture2D> t, int64_t time, abi::SizeInt32 content)
    : texture(std::move(t)), systemRelativeTime(time), contentSize(content) {
    pool.copy_from(p);
}

Frame::~Frame() {
    Close();
}

HRESULT Frame::get_Surface(void** value) {
    if (!value) return E_POINTER;
    if (!texture) return RO_E_CLOSED;
    *value = makeSurface(texture.get());
    return S_OK;
}

HRESULT Frame::get_SystemRelativeTime(int64_t* value) {
    if (!value) return E_POINTER;
    *value = systemRelativeTime;
    return S_OK;
}

HRESULT Frame::get_ContentSize(abi::SizeInt32* value) {
    if (!value) return E_POINTER;
    *value = contentSize;
    return S_OK;
}

HRESULT Frame::Close() {
    if (pool) pool->giveBack(std::move(texture));
    pool = nullptr;
    texture = nullptr;
    return S_OK;
}

HRESULT Pool::Recreate(void* device, int32_t format, int32_t count, abi::SizeInt32 size) {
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

HRESULT Pool::TryGetNextFrame(void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return RO_E_CLOSED;
    if (queued_.empty()) return S_OK;
    *result = static_cast<abi::IDirect3D11CaptureFrame*>(queued_.front().detach());
    queued_.pop_front();
    return S_OK;
}

HRESULT Pool::add_FrameArrived(::winrt::impl::delegate_abi* handler, int64_t* token) {
    return winrt::addHandler(arrived_, handler, token);
}

HRESULT Pool::remove_FrameArrived(int64_t token) {
    arrived_.remove(::winrt::event_token{token});
    return S_OK;
}

HRESULT Pool::Close() {
    std::deque<com_ptr<Frame>> dropped;  // released once the lock is let go
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dropped.swap(queued_);
        free_.clear();
    }
    return S_OK;
}

void Pool::produce(abi::SizeInt32 content, const std::function<void(const model::Surface&)>& draw) {
    com_ptr<ID3D11Texture2D> texture;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || outstanding_ >= buffers_) return;  // every buffer is held: the frame is lost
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
    winrt::postToRuntimeThread([this] {
        HRESULT hr = arrived_.invoke(static_cast<abi::IDirect3D11CaptureFramePool*>(this), nullptr);
        if (FAILED(hr))
            journal("capture",
                    {{"what", "handler-failed"}, {"event", "FrameArrived"}, {"hresult", hr}});
        Release();
    });
}

void Pool::giveBack(com_ptr<ID3D11Texture2D> texture) {
    std::lock_guard<std::mutex> lock(mutex_);
    outstanding_--;
    if (closed_ || !texture) return;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // Buffers of an earlier size are not reused after Recreate.
    if (int32_t(desc.Width) == size_.Width && int32_t(desc.Height) == size_.Height)
        free_.push_back(texture);
}

bool Pool::isClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

com_ptr<ID3D11Texture2D> Pool::makeTexture() {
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

}  // namespace sim::capture
