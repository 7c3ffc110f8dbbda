// What is captured and how its frames reach the encoder thread: the capture item, the
// free-threaded frame pool and session, and the one-frame slot the frames land in.
#pragma once

#include <d3d11.h>
#include <winrt/Windows.Graphics.Capture.h>
#include <winrt/Windows.Graphics.DirectX.Direct3D11.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture_options.h"
#include "capture_stats.h"
#include "gpu_device.h"

// The newest captured frame, handed from the capture callbacks to the encoder thread.
struct FrameSlot {
    std::mutex mutex;
    std::condition_variable condition;  // once per stored frame, and for everyone at stop
    winrt::com_ptr<ID3D11Texture2D> texture;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t arrived = 0;
    uint64_t consumed = 0;  // `arrived` when the encoder thread last took a frame
    int64_t frameTime = 0;  // system-relative time of the frame in `texture`, 100 ns
};

// What the frame callback works with. Lock order: contextMutex, then the slot's mutex.
struct CaptureTarget {
    GpuDevice& gpu;
    std::mutex& contextMutex;
    FrameSlot& slot;
    CaptureStats& stats;
    std::atomic<bool>& framePoolRecreating;
    winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice device;
};

// Lets the capture handlers in until it is closed; closing waits for those inside to leave. The
// handlers hold it, so it outlives whatever they could still be called after.
struct CallbackGate {
    std::atomic<int> inside{0};
    std::atomic<bool> open{true};
    bool enter();
    void leave();
    void close();
};

// The running capture: pool, session and the two handler registrations.
struct CaptureSource {
    std::shared_ptr<CallbackGate> gate = std::make_shared<CallbackGate>();
    winrt::Windows::Graphics::Capture::Direct3D11CaptureFramePool pool{nullptr};
    winrt::Windows::Graphics::Capture::GraphicsCaptureSession session{nullptr};
    winrt::event_token frameArrived;
    winrt::event_token closed;
    bool minUpdateIntervalApplied = false;
};

// Whether this system can capture the screen (GraphicsCaptureSession::IsSupported); false also
// where the capture classes do not exist at all.
bool CaptureSupported();

winrt::Windows::Graphics::Capture::GraphicsCaptureItem CreateCaptureItem(
    const CaptureOptions& options);
winrt::com_ptr<ID3D11Texture2D> GetSurfaceTexture(
    const winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DSurface& surface);

void OnFrameArrived(const winrt::Windows::Graphics::Capture::Direct3D11CaptureFramePool& pool,
                    CaptureTarget& target);
void OnSourceClosed(FrameSlot& slot);

// Creates the pool and the session, sets their options (the two optional session properties
// only warn when they cannot be set), registers the handlers and starts the capture. `source`
// is filled as it goes, so that a failure part-way can be undone with StopCaptureSource.
void StartCaptureSource(CaptureSource& source,
                        const winrt::Windows::Graphics::Capture::GraphicsCaptureItem& item,
                        const CaptureOptions& options, CaptureTarget& target);

// Closes the session, removes the frame handler and closes the pool (errors are ignored), then
// closes the gate: after it returns no capture handler runs any more, and none will touch
// `target` again.
void StopCaptureSource(CaptureSource& source);
