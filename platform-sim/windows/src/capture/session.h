// Capture sessions. A started session produces frames on its own thread, on the machine clock:
// at each refresh of the captured monitor (or of the monitor a window is on) it draws the picture
// when it changed (or the cursor moved, when the cursor is captured), no more often than the
// session's minimum update interval, into a free buffer of the pool. A window that closes, or a
// monitor that goes, raises the item's Closed event once and ends frame production.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "capture_objects.h"
#include "frame_pool.h"
#include "items.h"

namespace sim::capture {

class Session : public Inspectable<abi::IGraphicsCaptureSession> {
  public:
    Session(com_ptr<Pool> pool, com_ptr<Item> item)
        : pool_(std::move(pool)), item_(std::move(item)) {}
    ~Session() override { stop(); }

    HRESULT STDMETHODCALLTYPE StartCapture() override;
    HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) override;
    HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) override;
    HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) override;
    HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) override;
    HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(int64_t* value) override;
    HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(int64_t value) override;
    HRESULT STDMETHODCALLTYPE Close() override;

  private:
    void stop();
    bool isClosed();  // takes the session's lock
    void produce();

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

}  // namespace sim::capture
