// The capture helper's own cost on top of the encoder. Frames land in the slot at a fixed rate
// as the capture callback puts them there, and the real encoder thread converts, encodes and
// writes them to standard output (a pipe read here). Reference, in the same run: the same
// stand-in encoder driven directly, frame by frame, with nothing around it.
//
// Printed per size: packets out over the same frames in, through the helper and directly, and
// their ratio (goal at least 0.95); the latency from a frame's arrival in the slot to its packet
// on standard output minus the device work (conversion, encoding) done meanwhile, per frame,
// p50 and p99 (goal: p99 under 1 ms).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bgra_texture.h"
#include "capture_state.h"
#include "encoder_pipeline.h"
#include "platform_sim/control.h"

namespace {

struct Size {
    uint32_t width, height, fps;
    int frames;
};

winrt::com_ptr<ID3D11Texture2D> Picture(ID3D11Device* device, uint32_t w, uint32_t h,
                                        uint32_t seed) {
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            pixels[size_t(y) * w + x] = 0xFF000000u | ((x + seed * 7) & 0xFF) << 16 |
                                        ((y + seed * 3) & 0xFF) << 8 | ((x ^ y ^ seed) & 0xFF);
        }
    }
    return BgraTexture(device, w, h, pixels);
}

int64_t Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

CaptureOptions OptionsFor(const Size& s) {
    CaptureOptions o;
    o.width = s.width;
    o.height = s.height;
    o.fps = s.fps;
    o.bitrate = 8000000;
    o.gop = s.fps * 2;
    return o;
}

// Converts the picture and hands it to the encoder; false when the encoder refused it.
bool Submit(HardwareEncoder& encoder, Nv12Converter& converter, const GpuDevice& gpu,
            const CaptureOptions& o, ID3D11Texture2D* picture) {
    Nv12RingEntry& entry = ConvertFrame(converter, gpu, o, picture, o.width, o.height);
    winrt::com_ptr<IMFSample> sample;
    winrt::com_ptr<IMFMediaBuffer> buffer;
    winrt::check_hresult(MFCreateSample(sample.put()));
    winrt::check_hresult(MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), entry.texture.get(),
                                                   0, FALSE, buffer.put()));
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(MFGetSystemTime());
    return SUCCEEDED(encoder.transform->ProcessInput(0, sample.get(), 0));
}

// The reference: the same pictures at the same rate straight into the same encoder, with
// nothing around it. When a frame's time comes and the encoder has asked for input, the picture
// is copied into a texture of its own (as the capture delivers it), converted and submitted;
// frames whose time passed while the encoder was busy are skipped, as the slot would replace
// them. Returns the packets that came out.
size_t DriveEncoderDirectly(const Size& s, const GpuDevice& gpu,
                            ID3D11Texture2D* const pictures[2]) {
    CaptureOptions o = OptionsFor(s);
    HardwareEncoder encoder = CreateEncoder(gpu, o, false);
    Nv12Converter converter;
    winrt::com_ptr<ID3D11Texture2D> frame;
    D3D11_TEXTURE2D_DESC desc{};
    pictures[0]->GetDesc(&desc);
    winrt::check_hresult(gpu.device->CreateTexture2D(&desc, nullptr, frame.put()));
    int owed = 0, fed = 0;
    size_t packets = 0;
    auto takeEvents = [&] {
        for (;;) {
            winrt::com_ptr<IMFMediaEvent> event;
            if (encoder.eventGenerator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()) != S_OK)
                return;
            MediaEventType type = MEUnknown;
            event->GetType(&type);
            if (type == METransformNeedInput) {
                owed++;
            } else if (type == METransformHaveOutput) {
                MFT_OUTPUT_DATA_BUFFER out{};
                DWORD status = 0;
                if (SUCCEEDED(encoder.transform->ProcessOutput(0, 1, &out, &status)) &&
                    out.pSample) {
                    packets++;
                    out.pSample->Release();
                }
                if (out.pEvents) out.pEvents->Release();
            }
        }
    };
    const int64_t period = 1000000000 / s.fps, start = MonotonicNs();
    for (int next = 0; next < s.frames;) {
        takeEvents();
        int64_t now = MonotonicNs();
        if (now < start + period * next) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        int newest = std::min<int>(s.frames - 1, int((now - start) / period));
        if (owed > 0) {
            gpu.context->CopyResource(frame.get(), pictures[newest % 2]);
            if (Submit(encoder, converter, gpu, o, frame.get())) {
                owed--;
                fed++;
            }
        }
        next = newest + 1;
    }
    int64_t deadline = MonotonicNs() + 3000000000LL;
    while (packets < size_t(fed) && MonotonicNs() < deadline) {
        takeEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    encoder.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    return packets;
}

void Run(const Size& s, int packetPipe) {
    CaptureOptions o = OptionsFor(s);
    GpuDevice gpu = CreateGpuDevice(o);
    winrt::com_ptr<ID3D11Texture2D> a = Picture(gpu.device.get(), s.width, s.height, 1);
    winrt::com_ptr<ID3D11Texture2D> b = Picture(gpu.device.get(), s.width, s.height, 2);
    ID3D11Texture2D* const pictures[2] = {a.get(), b.get()};

    size_t directPackets = DriveEncoderDirectly(s, gpu, pictures);

    // The pipeline, as the helper runs it.
    running.store(true);
    HardwareEncoder encoder = CreateEncoder(gpu, o, false);
    Nv12Converter converter;
    FrameSlot slot;
    CaptureStats stats;
    std::mutex contextMutex, transformMutex;
    SubmitTimes submitTimes;
    EncoderContext context{slot,  contextMutex,   gpu,        converter, o, encoder,
                           stats, transformMutex, submitTimes};
    context.frameDuration = FrameDuration(s.fps);
    context.minGap = MinimumGap(context.frameDuration, true);

    // When each frame arrived and each packet was read, with the device work done by then.
    std::vector<int64_t> arrivals(size_t(s.frames)), arrivalWork(size_t(s.frames));
    std::vector<int64_t> packetsAt, packetWork;
    packetsAt.reserve(size_t(s.frames));
    packetWork.reserve(size_t(s.frames));
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::vector<uint8_t> pending;
        uint8_t buffer[1 << 16];
        while (reading.load() || !pending.empty()) {
            ssize_t n = read(packetPipe, buffer, sizeof buffer);
            if (n <= 0) break;
            int64_t now = MonotonicNs(), work = simctl::deviceWorkNs();
            pending.insert(pending.end(), buffer, buffer + n);
            for (;;) {
                if (pending.size() < 5) break;
                size_t length = (size_t(pending[0]) << 24) | (size_t(pending[1]) << 16) |
                                (size_t(pending[2]) << 8) | pending[3];
                if (pending.size() < 5 + length) break;
                packetsAt.push_back(now);
                packetWork.push_back(work);
                pending.erase(pending.begin(), pending.begin() + ptrdiff_t(5 + length));
            }
        }
    });
    std::thread encoderThread(EncoderThreadMain, std::ref(context));

    int64_t period = 1000000000 / s.fps;
    int64_t start = MonotonicNs();
    for (int i = 0; i < s.frames; i++) {
        while (MonotonicNs() < start + period * i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        {
            std::lock_guard<std::mutex> c(contextMutex);
            std::lock_guard<std::mutex> l(slot.mutex);
            if (!slot.texture) {
                D3D11_TEXTURE2D_DESC desc{};
                pictures[0]->GetDesc(&desc);
                winrt::check_hresult(
                    gpu.device->CreateTexture2D(&desc, nullptr, slot.texture.put()));
                slot.width = s.width;
                slot.height = s.height;
            }
            gpu.context->CopyResource(slot.texture.get(), pictures[i % 2]);
            slot.arrived++;
            slot.frameTime = FrameClockNow();
            arrivals[size_t(i)] = MonotonicNs();
            arrivalWork[size_t(i)] = simctl::deviceWorkNs();
        }
        slot.condition.notify_one();
    }
    int64_t deadline = MonotonicNs() + 3000000000LL;
    while (stats.encoded.load() < uint64_t(s.frames) && MonotonicNs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StopRunning();
    slot.condition.notify_all();
    {
        std::lock_guard<std::mutex> lock(transformMutex);
        encoder.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
        encoder.transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        if (auto shutdown = encoder.transform.try_as<IMFShutdown>()) shutdown->Shutdown();
    }
    encoderThread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reading.store(false);
    uint8_t nothing[5] = {0, 0, 0, 0, 0};
    // Wake the reader with one empty packet of our own, then let it finish.
    ssize_t w = write(STDOUT_FILENO, nothing, sizeof nothing);
    (void)w;
    reader.join();

    size_t packets = stats.encoded.load();
    // Frames replaced in the slot never come out, so packets are matched to frames by time: a
    // packet belongs to the newest frame that arrived before it and after the last matched one.
    // (Right while a frame's way through takes less than a frame period, the case that matters.)
    // The helper's share of a frame's way is all of it but the device work done meanwhile: the
    // conversion and the encoding, and any of the previous frame's that it waited for.
    std::vector<int64_t> total, device, added;
    size_t next = 0;
    for (size_t k = 0; k < std::min(packets, packetsAt.size()); k++) {
        size_t i = next;
        while (i + 1 < arrivals.size() && arrivals[i + 1] < packetsAt[k]) i++;
        if (i >= arrivals.size() || arrivals[i] >= packetsAt[k])
            continue;  // read together with the one before
        next = i + 1;
        if (k < 10) continue;  // past the first keyframes
        total.push_back(packetsAt[k] - arrivals[i]);
        device.push_back(packetWork[k] - arrivalWork[i]);
        added.push_back(total.back() - device.back());
    }
    double helperRate = double(packets) / double(s.frames);
    double directRate = double(directPackets) / double(s.frames);
    double ratio = directPackets ? double(packets) / double(directPackets) : 0.0;
    auto ms = [](const std::vector<int64_t>& v, double p) {
        return double(Percentile(v, p)) / 1e6;
    };
    std::fprintf(stderr,
                 "%ux%u at %u fps, %d frames in: %zu packets out through the helper (%.3f per "
                 "frame), %zu driven directly (%.3f)\n"
                 "  throughput ratio %.3f (goal >= 0.95) %s\n"
                 "  arrival to packet p50 %.3f ms, p99 %.3f ms; device work in it p50 %.3f ms, "
                 "p99 %.3f ms\n"
                 "  added by the helper p50 %.3f ms, p99 %.3f ms (goal p99 < 1 ms) %s\n",
                 s.width, s.height, s.fps, s.frames, packets, helperRate, directPackets, directRate,
                 ratio, ratio >= 0.95 ? "met" : "MISSED", ms(total, 0.5), ms(total, 0.99),
                 ms(device, 0.5), ms(device, 0.99), ms(added, 0.5), ms(added, 0.99),
                 ms(added, 0.99) < 1.0 ? "met" : "MISSED");
}

}  // namespace

int main() {
    simctl::ScopedMachine machine;
    int fds[2];
    if (pipe(fds) != 0) return 1;
    std::fflush(stdout);
    dup2(fds[1], STDOUT_FILENO);  // the packets go into the pipe the reader reads
    try {
        MFStartup(MF_VERSION, MFSTARTUP_FULL);
        Run({1920, 1080, 60, 600}, fds[0]);
        Run({3840, 2160, 30, 180}, fds[0]);
    } catch (const winrt::hresult_error& e) {
        std::fprintf(stderr, "failed: %s\n", winrt::to_string(e.message()).c_str());
        return 1;
    }
    return 0;
}
