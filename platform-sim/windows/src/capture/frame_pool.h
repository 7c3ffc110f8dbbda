// Free-threaded frame pools and their frames. A pool hands out at most its buffer count of
// frames at once; a frame gives its buffer back when closed or released. FrameArrived handlers
// run on the runtime's worker threads, so two of them can run at once.
#pragma once

#include <d3d11.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "model/surfaces.h"
#include "capture_objects.h"

namespace sim::capture {

class Pool;

struct Frame : Inspectable<abi::IDirect3D11CaptureFrame> {
    Frame(Pool* p, com_ptr<ID3D11Texture2D> t, int64_t time, abi::SizeInt32 content);
    ~Frame() override;
    HRESULT STDMETHODCALLTYPE get_Surface(void** value) override;
    HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(int64_t* value) override;
    HRESULT STDMETHODCALLTYPE get_ContentSize(abi::SizeInt32* value) override;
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
                                       abi::SizeInt32 size) override;
    HRESULT STDMETHODCALLTYPE TryGetNextFrame(void** result) override;
    HRESULT STDMETHODCALLTYPE add_FrameArrived(::winrt::impl::delegate_abi* handler,
                                               int64_t* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameArrived(int64_t token) override;
    HRESULT STDMETHODCALLTYPE CreateCaptureSession(void* item, void** result) override;
    HRESULT STDMETHODCALLTYPE Close() override;

    // Puts a new frame in the queue and tells the handlers, when a buffer is free. `draw` fills
    // the frame's surface (its pool size) with the content of `content` size.
    void produce(abi::SizeInt32 content, const std::function<void(const model::Surface&)>& draw);
    // A frame gave its buffer back.
    void giveBack(com_ptr<ID3D11Texture2D> texture);
    bool isClosed();

  private:
    com_ptr<ID3D11Texture2D> makeTexture();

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

}  // namespace sim::capture
