// OrvendeliaCapture: captures one window or monitor, encodes it with the GPU's hardware encoder
// and writes the packets to standard output; events go to standard error as JSON lines, and
// standard input takes stop, quit, keyframe and bitrate commands.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <windows.graphics.directx.direct3d11.interop.h>
#if __has_include(<sdk_additions/windows.graphics.directx.direct3d11.interop.h>)
#include <sdk_additions/windows.graphics.directx.direct3d11.interop.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "capture_events.h"
#include "capture_options.h"
#include "capture_source.h"
#include "capture_state.h"
#include "capture_stats.h"
#include "encoder_pipeline.h"
#include "gpu_device.h"
#include "hardware_encoder.h"
#include "nv12_converter.h"

namespace {

using winrt::Windows::Graphics::Capture::GraphicsCaptureItem;
using winrt::Windows::Graphics::DirectX::Direct3D11::IDirect3DDevice;

constexpr int kExitOk = 0;
constexpr int kExitSetupFailed = 1;
constexpr int kExitUnsupported = 2;

// One line of standard input without its line feed, or nothing at the end of input. A line is
// whatever bytes come before its line feed, NUL bytes included.
std::optional<std::string> ReadLine() {
    std::string line;
    int c;
    while ((c = std::getc(stdin)) != EOF) {
        if (c == '\n') return line;
        line += char(c);
    }
    if (line.empty()) return std::nullopt;
    return line;  // the last line, without a line feed
}

// Acts on one command line; false when the loop should end.
bool HandleCommand(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line == "stop" || line == "quit") return false;
    if (line == "keyframe") {
        keyframeRequested.store(true, std::memory_order_release);
    } else if (line.rfind("bitrate ", 0) == 0) {
        const char* text = line.c_str() + 8;
        char* end = nullptr;
        errno = 0;
        uint32_t value = strtoul(text, &end, 10);
        if (end != text && errno != ERANGE) pendingBitrate.store(value, std::memory_order_release);
    }
    return true;
}

std::string StartedLine(const HardwareEncoder& encoder, const GpuDevice& gpu,
                        const CaptureOptions& options, winrt::Windows::Graphics::SizeInt32 source) {
    return "{\"event\":\"started\",\"encoder\":\"" + EscapeJson(encoder.friendlyName) +
           "\",\"adapter\":\"" + EscapeJson(winrt::to_string(gpu.description)) +
           "\",\"async\":" + (encoder.async ? "true" : "false") +
           ",\"width\":" + std::to_string(options.width) +
           ",\"height\":" + std::to_string(options.height) +
           ",\"fps\":" + std::to_string(options.fps) + ",\"codec\":\"" +
           (encoder.hevc ? "hevc" : "h264") + "\",\"source\":\"" + std::to_string(source.Width) +
           "x" + std::to_string(source.Height) + "\"}";
}

// Everything one run owns, in the order it is made; members go in reverse order.
struct Session {
    CaptureOptions options;
    GpuDevice gpu;
    IDirect3DDevice device{nullptr};
    GraphicsCaptureItem item{nullptr};
    HardwareEncoder encoder;
    Nv12Converter converter;
    FrameSlot slot;
    CaptureStats stats;
    std::mutex contextMutex;
    std::mutex transformMutex;
    std::atomic<bool> framePoolRecreating{false};
    std::optional<CaptureTarget> target;
    CaptureSource source;
    SubmitTimes submitTimes;
    std::optional<EncoderContext> encoderContext;
    std::thread encoderThread;
    std::thread statsThread;
    bool mediaFoundationStarted = false;

    void StopThreads() {
        // Cleared first: the encoder thread makes no transform call once it sees it under the
        // transform lock, so the end of stream, flush and shutdown below are the last calls.
        StopRunning();
        { std::lock_guard<std::mutex> lock(slot.mutex); }
        slot.condition.notify_all();
        StopCaptureSource(source);
        if (encoder.transform) {
            {
                std::lock_guard<std::mutex> lock(transformMutex);
                encoder.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
                encoder.transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
            }
            // An asynchronous encoder may have nothing more to say after a flush; shutting it
            // down releases a wait for its next event. It is a call into the transform like the
            // others, so it too waits for the encoder thread to leave the transform.
            if (encoder.async) {
                if (auto shutdown = encoder.transform.try_as<IMFShutdown>()) {
                    std::lock_guard<std::mutex> lock(transformMutex);
                    shutdown->Shutdown();
                }
            }
        }
        if (encoderThread.joinable()) encoderThread.join();
        if (statsThread.joinable()) statsThread.join();
    }

    void Release() {
        encoder = HardwareEncoder{};
        if (mediaFoundationStarted) MFShutdown();
        mediaFoundationStarted = false;
    }
};

// Makes everything a run needs, each piece from the ones before it: Media Foundation and the
// capture support check first (an unsupported system ends before any device is made), then the
// device, the item and the encoder (so the `started` line can name both), the capture source, and
// only then the encoder and statistics threads, which read all of them. Raises
// winrt::hresult_error. Returns false when capture is unsupported.
bool Start(Session& s, int argc, wchar_t** argv) {
    s.options = ParseCaptureOptions(argc, argv);
    winrt::init_apartment();
    winrt::check_hresult(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    s.mediaFoundationStarted = true;
    if (!CaptureSupported()) return false;

    s.gpu = CreateGpuDevice(s.options);
    auto dxgiDevice = s.gpu.device.as<IDXGIDevice>();
    winrt::Windows::Foundation::IInspectable inspectable{nullptr};
    winrt::check_hresult(CreateDirect3D11DeviceFromDXGIDevice(
        dxgiDevice.get(), reinterpret_cast<::IInspectable**>(winrt::put_abi(inspectable))));
    s.device = inspectable.as<IDirect3DDevice>();

    s.item = CreateCaptureItem(s.options);
    winrt::Windows::Graphics::SizeInt32 sourceSize = s.item.Size();
    s.encoder = CreateEncoderWithFallback(s.gpu, s.options);

    s.target.emplace(
        CaptureTarget{s.gpu, s.contextMutex, s.slot, s.stats, s.framePoolRecreating, s.device});
    StartCaptureSource(s.source, s.item, s.options, *s.target);
    EmitLine(StartedLine(s.encoder, s.gpu, s.options, sourceSize));

    s.encoderContext.emplace(EncoderContext{s.slot, s.contextMutex, s.gpu, s.converter, s.options,
                                            s.encoder, s.stats, s.transformMutex, s.submitTimes});
    s.encoderContext->frameDuration = FrameDuration(s.options.fps);
    s.encoderContext->minGap =
        MinimumGap(s.encoderContext->frameDuration, s.source.minUpdateIntervalApplied);
    s.encoderThread = std::thread(EncoderThreadMain, std::ref(*s.encoderContext));
    s.statsThread = std::thread(StatsThreadMain, std::ref(s.stats));
    return true;
}

int Run(int argc, wchar_t** argv) {
    Session s;
    try {
        if (!Start(s, argc, argv)) {
            EmitCaptureEvent("error", "Windows.Graphics.Capture is not supported on this system");
            s.Release();
            return kExitUnsupported;
        }
    } catch (const winrt::hresult_error& e) {
        StopRunning();
        EmitCaptureEvent("error",
                         winrt::to_string(e.message()) + " (" + HresultText(e.code()) + ")");
        s.StopThreads();
        s.Release();
        return kExitSetupFailed;
    } catch (const std::exception& e) {
        // Not a platform error (no thread, no memory): stop in order all the same.
        StopRunning();
        EmitCaptureEvent("error", e.what());
        s.StopThreads();
        s.Release();
        return kExitSetupFailed;
    }

    while (running.load(std::memory_order_acquire)) {
        std::optional<std::string> line = ReadLine();
        if (!line || !HandleCommand(std::move(*line))) break;
    }

    s.StopThreads();
    s.Release();
    EmitCaptureEvent("stopped", "");
    // An encoder that failed mid-run ended the stream early: that is not an orderly stop.
    return s.encoderContext && s.encoderContext->failed ? kExitSetupFailed : kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    _setmode(_fileno(stdout), _O_BINARY);
    try {
        return Run(argc, argv);
    } catch (...) {
        EmitCaptureEvent("error", "unexpected failure");
        return kExitSetupFailed;
    }
}
