#include "encoder_pipeline.h"

#include <algorithm>
#include <optional>
#include <string>

#include <mferror.h>

#include "capture_events.h"
#include "capture_state.h"
#include "video_packets.h"

namespace {

using std::chrono::nanoseconds;
constexpr nanoseconds kSlotWait = std::chrono::milliseconds(100);
// While outputs are due, the thread looks at the encoder's events this often between frames.
constexpr nanoseconds kOutputPoll = std::chrono::microseconds(250);

// The transform's lock for one call from the encoder thread. The stop clears `running` before it
// takes this lock to end the stream and shut the encoder down, so a call that finds `running`
// clear would reach a finished encoder: it is not made, and what it was for is dropped quietly
// (a picture the stop overtook is no fault of the stream).
class TransformCall {
  public:
    explicit TransformCall(EncoderContext& c) : lock_(c.transformMutex) {}
    bool stopped() const { return !running.load(std::memory_order_acquire); }

  private:
    std::lock_guard<std::mutex> lock_;
};

// What the slot wait came back with.
enum class Taken { Frame, Stopped, NoFrame };

// Waits for the slot's newest frame and applies the pacing rules: a frame too close to the last
// one fed waits for its turn, and a keyframe request takes the current frame again.
Taken TakeFrame(EncoderContext& c, nanoseconds waitLimit, winrt::com_ptr<ID3D11Texture2D>* texture,
                uint32_t* width, uint32_t* height) {
    FrameSlot& slot = c.slot;
    std::unique_lock<std::mutex> lock(slot.mutex);
    auto limitEnd = waitLimit == nanoseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                    : std::chrono::steady_clock::now() + waitLimit;
    // A frame that followed the last fed one too closely waits in the slot for its turn, also
    // across calls that gave up waiting; it is only dropped when a newer one replaces it.
    bool& held = c.frameHeld;
    for (;;) {
        auto ready = [&] {
            return !running.load(std::memory_order_acquire) || slot.arrived != slot.consumed ||
                   (keyframeRequested.load(std::memory_order_acquire) && slot.texture);
        };
        while (!ready()) {
            nanoseconds wait = kSlotWait;
            if (held) {
                int64_t due = c.lastFedFrameTime + c.minGap - FrameClockNow();
                if (due <= 0) break;
                wait = std::min(wait, nanoseconds(due * 100));
            }
            if (limitEnd != std::chrono::steady_clock::time_point::max()) {
                auto left = limitEnd - std::chrono::steady_clock::now();
                if (left <= nanoseconds(0)) return Taken::NoFrame;
                wait = std::min(wait, std::chrono::duration_cast<nanoseconds>(left));
            }
            slot.condition.wait_for(lock, wait);
        }
        if (!running.load(std::memory_order_acquire)) return Taken::Stopped;
        if (slot.arrived != slot.consumed) {
            uint64_t replaced = slot.arrived - slot.consumed - 1;
            c.stats.overwritten.fetch_add(replaced);
            c.stats.pacingDropped.fetch_add(replaced + (held ? 1 : 0));
            if (held) c.stats.gapDropped.fetch_add(1);
            held = false;
            slot.consumed = slot.arrived;
            if (c.lastFedFrameTime != 0 && slot.frameTime - c.lastFedFrameTime < c.minGap) {
                held = true;
                continue;
            }
        }
        // Otherwise: a held frame whose turn came, or the current frame again for a keyframe.
        break;
    }
    held = false;
    c.lastFedFrameTime = slot.frameTime;
    *texture = slot.texture;
    *width = slot.width;
    *height = slot.height;
    return Taken::Frame;
}

void ApplyRequests(EncoderContext& c) {
    uint32_t bitrate = pendingBitrate.exchange(0, std::memory_order_acq_rel);
    if (bitrate != 0) {
        if (ICodecAPI* api = c.encoder.codecApi.get()) {
            TransformCall call(c);
            if (!call.stopped()) SetCodecValue(api, CODECAPI_AVEncCommonMeanBitRate, bitrate);
        }
        EmitCaptureEvent("bitrate", std::to_string(bitrate));
    }
    if (keyframeRequested.exchange(false, std::memory_order_acq_rel)) {
        if (ICodecAPI* api = c.encoder.codecApi.get()) {
            TransformCall call(c);
            if (!call.stopped()) SetCodecValue(api, CODECAPI_AVEncVideoForceKeyFrame, 1);
        }
    }
}

// Inputs the encoder took whose output it has not announced (or, synchronous, not given) yet.
uint64_t HeldInputs(const EncoderContext& c, uint64_t announced) {
    uint64_t out = c.collected + announced;
    return c.accepted > out ? c.accepted - out : 0;
}

// How long the screen may stay still before the encoder is made to give up the pictures it
// holds back: an encoder with a latency of several frames keeps the last ones until more input
// comes, and on a still screen none does.
nanoseconds StillAfter(const EncoderContext& c) {
    return nanoseconds(2 * c.frameDuration * 100);
}

// Once stopped, the message is not sent and counts as done: the loops end at their next turn.
HRESULT SendMessage(EncoderContext& c, MFT_MESSAGE_TYPE message) {
    TransformCall call(c);
    if (call.stopped()) return S_OK;
    return c.encoder.transform->ProcessMessage(message, 0);
}

void RunSynchronous(EncoderContext& c) {
    while (running.load(std::memory_order_acquire)) {
        bool noFrame = false;
        nanoseconds limit = HeldInputs(c, 0) > 0 ? StillAfter(c) : nanoseconds::max();
        if (FeedEncoder(c, limit, &noFrame)) {
            for (int i = 0; i < 4; i++) DrainEncoder(c);
        } else if (noFrame) {
            // Still screen: drain, then take everything until the encoder needs input again.
            winrt::check_hresult(SendMessage(c, MFT_MESSAGE_COMMAND_DRAIN));
            c.discontinuity = true;
            for (uint64_t n = HeldInputs(c, 0) + 1; n > 0; n--) {
                if (DrainEncoder(c) != Drained::Packet) break;
            }
        }
    }
}

// What an asynchronous encoder has asked for and announced, and not been given or asked yet.
struct AsyncDebts {
    int needInput = 0;        // METransformNeedInput events not answered by an accepted input
    int haveOutput = 0;       // METransformHaveOutput events whose output was not taken yet
    bool stillDrain = false;  // a drain of ours is under way
    bool ended = false;       // the encoder finished (a drain not of ours) or was shut down
};

// Takes the encoder's events: waits for the first when `wait`, then takes what else is queued.
void TakeEvents(EncoderContext& c, bool wait, AsyncDebts& d) {
    for (bool first = true;; first = false) {
        winrt::com_ptr<IMFMediaEvent> event;
        HRESULT hr = c.encoder.eventGenerator->GetEvent(first && wait ? 0 : MF_EVENT_FLAG_NO_WAIT,
                                                        event.put());
        if (hr == MF_E_NO_EVENTS_AVAILABLE) return;
        if (FAILED(hr)) {
            // At shutdown the wait ends this way; during the run the stream would stall.
            if (!running.load(std::memory_order_acquire)) {
                d.ended = true;
                return;
            }
            winrt::check_hresult(hr);
        }
        MediaEventType type = MEUnknown;
        winrt::check_hresult(event->GetType(&type));
        if (type == METransformNeedInput) {
            d.needInput++;
        } else if (type == METransformHaveOutput) {
            d.haveOutput++;
        } else if (type == METransformDrainComplete) {
            if (!d.stillDrain) {
                d.ended = true;
                return;
            }
            d.stillDrain = false;
            c.discontinuity = true;
            winrt::check_hresult(SendMessage(c, MFT_MESSAGE_NOTIFY_START_OF_STREAM));
        }
    }
}

void RunAsynchronous(EncoderContext& c) {
    AsyncDebts d;
    // A failed output stays announced; it is asked for again from this moment on.
    auto retryAt = std::chrono::steady_clock::time_point::min();
    while (running.load(std::memory_order_acquire)) {
        auto now = std::chrono::steady_clock::now();
        bool retryDue = d.haveOutput > 0 && now >= retryAt;
        // Nothing to feed and nothing to take: wait for what the encoder says next.
        TakeEvents(c, d.needInput == 0 && !retryDue && d.haveOutput == 0, d);
        if (d.ended) return;

        while (d.haveOutput > 0 && std::chrono::steady_clock::now() >= retryAt) {
            Drained drained = DrainEncoder(c);
            if (drained == Drained::Failed) {
                retryAt = std::chrono::steady_clock::now() + kSlotWait;
                break;
            }
            d.haveOutput--;
        }

        if (d.needInput > 0) {
            // Pictures held by the encoder come out as events, so look at them often while
            // waiting for a frame; a still screen then makes the encoder give them up.
            bool held = HeldInputs(c, uint64_t(d.haveOutput)) > 0;
            nanoseconds limit = held ? kOutputPoll : nanoseconds::max();
            if (d.haveOutput > 0) {
                limit = std::min(limit, std::chrono::duration_cast<nanoseconds>(
                                            retryAt - std::chrono::steady_clock::now()));
                limit = std::max(limit, nanoseconds(0));
            }
            bool noFrame = false;
            if (FeedEncoder(c, limit, &noFrame)) {
                d.needInput--;
            } else if (!running.load(std::memory_order_acquire)) {
                return;
            } else if (noFrame && held && d.haveOutput == 0 &&
                       MonotonicNs() - c.lastAcceptedNs >= StillAfter(c).count()) {
                winrt::check_hresult(SendMessage(c, MFT_MESSAGE_COMMAND_DRAIN));
                d.stillDrain = true;
                d.needInput = 0;  // no input is taken until the next start of stream
            }
        } else if (d.haveOutput > 0) {
            // Only a failed output to ask for again: wait for its turn (or the stop).
            auto left = retryAt - std::chrono::steady_clock::now();
            if (left > nanoseconds(0))
                WaitWhileRunning(unsigned(
                    std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
        }
    }
}

}  // namespace

bool FeedEncoder(EncoderContext& c, nanoseconds waitLimit, bool* noFrame) {
    if (c.feedWaitStartNs == 0) c.feedWaitStartNs = MonotonicNs();
    winrt::com_ptr<ID3D11Texture2D> texture;
    uint32_t width = 0, height = 0;
    Taken taken = TakeFrame(c, waitLimit, &texture, &width, &height);
    if (taken == Taken::NoFrame) {
        if (noFrame) *noFrame = true;
        return false;
    }
    uint64_t waited = uint64_t(MonotonicNs() - c.feedWaitStartNs) / 1000;
    c.feedWaitStartNs = 0;
    if (taken == Taken::Stopped) return false;
    RaiseMax(c.stats.feedWaitMax, waited);

    winrt::com_ptr<IMFSample> sample;
    Nv12RingEntry* entry = nullptr;
    int64_t sampleTime = 0;
    {
        std::lock_guard<std::mutex> lock(c.contextMutex);
        int64_t lastOutput = c.lastOutputTime;
        entry = &ConvertFrame(
            c.converter, c.gpu, c.options, texture.get(), width, height,
            [lastOutput](const Nv12RingEntry& e) { return e.sampleTime > lastOutput; });
        winrt::com_ptr<IMFMediaBuffer> buffer;
        winrt::check_hresult(MFCreateSample(sample.put()));
        winrt::check_hresult(MFCreateDXGISurfaceBuffer(
            __uuidof(ID3D11Texture2D), entry->texture.get(), 0, FALSE, buffer.put()));
        winrt::check_hresult(sample->AddBuffer(buffer.get()));
        sampleTime = MFGetSystemTime();
        winrt::check_hresult(sample->SetSampleTime(sampleTime));
        winrt::check_hresult(sample->SetSampleDuration(c.frameDuration));
        if (c.discontinuity)
            winrt::check_hresult(sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE));
        entry->sampleTime = sampleTime;
    }
    ApplyRequests(c);
    c.submitTimes.record(sampleTime, MonotonicNs());

    // No result: the session stopped before the encoder was offered the sample.
    auto submit = [&]() -> std::optional<HRESULT> {
        TransformCall call(c);
        if (call.stopped()) return std::nullopt;
        return c.encoder.transform->ProcessInput(0, sample.get(), 0);
    };
    std::optional<HRESULT> result = submit();
    if (result == MF_E_NOTACCEPTING && !c.encoder.async) {
        // A synchronous encoder refuses input while output waits for collection (one that
        // could not be taken before): collect it, then offer the sample again.
        for (uint64_t n = HeldInputs(c, 0) + 1; n > 0; n--) {
            if (DrainEncoder(c) != Drained::Packet) break;
        }
        result = submit();
    }
    if (!result || FAILED(*result)) {
        entry->sampleTime = -1;  // the encoder does not hold it
        if (result) EmitCaptureEvent("warning", "ProcessInput failed: " + HresultText(*result));
        return false;
    }
    c.stats.fed.fetch_add(1);
    c.accepted++;
    c.lastAcceptedNs = MonotonicNs();
    c.discontinuity = false;
    return true;
}

Drained DrainEncoder(EncoderContext& c) {
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = 0;
    DWORD status = 0;
    HRESULT hr;
    {
        TransformCall call(c);
        if (call.stopped()) return Drained::NothingReady;
        hr = c.encoder.transform->ProcessOutput(0, 1, &output, &status);
    }
    if (output.pEvents) output.pEvents->Release();
    winrt::com_ptr<IMFSample> sample;
    sample.attach(output.pSample);
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        // The encoder gives no output until its new output type is set.
        TransformCall call(c);
        if (call.stopped()) return Drained::NothingReady;
        AcceptStreamChange(c.encoder);
        return Drained::StreamChange;
    }
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return Drained::NothingReady;
    if (FAILED(hr) || !sample) {
        EmitCaptureEvent("warning", "ProcessOutput failed: " + HresultText(hr));
        return Drained::Failed;
    }
    c.collected++;

    UINT32 cleanPoint = 0;
    bool keyframe =
        SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint)) && cleanPoint != 0;
    LONGLONG sampleTime = 0;
    sample->GetSampleTime(&sampleTime);
    uint64_t latency = 0;
    if (c.submitTimes.take(sampleTime, MonotonicNs(), &latency)) {
        c.stats.latencySum.fetch_add(latency);
        RaiseMax(c.stats.latencyMax, latency);
        c.stats.latencyCount.fetch_add(1);
    }

    winrt::com_ptr<IMFMediaBuffer> buffer;
    winrt::check_hresult(sample->ConvertToContiguousBuffer(buffer.put()));
    BYTE* data = nullptr;
    DWORD length = 0;
    winrt::check_hresult(buffer->Lock(&data, nullptr, &length));
    size_t written = length;
    if (!keyframe) {
        WritePacket(data, length, false);
    } else {
        if (c.encoder.sequenceHeader.empty()) {
            TransformCall call(c);
            if (!call.stopped()) RefreshSequenceHeader(c.encoder);
        }
        const auto& header = c.encoder.sequenceHeader;
        if (HasParameterSets(data, length, c.encoder.hevc) || header.empty()) {
            WritePacket(data, length, true);
        } else {
            WritePacket(header.data(), header.size(), data, length, true);
            written += header.size();
        }
        c.stats.keyframes.fetch_add(1);
    }
    c.stats.bytes.fetch_add(written);
    buffer->Unlock();
    c.stats.encoded.fetch_add(1);
    c.lastOutputTime = std::max<int64_t>(c.lastOutputTime, sampleTime);
    return Drained::Packet;
}

void EncoderThreadMain(EncoderContext& c) {
    auto fail = [&](const std::string& message) {
        EmitCaptureEvent("error", "encoder thread: " + message);
        c.failed = true;
        StopRunning();
    };
    try {
        if (c.encoder.async) {
            RunAsynchronous(c);
        } else {
            RunSynchronous(c);
        }
    } catch (const winrt::hresult_error& e) {
        fail(winrt::to_string(e.message()));
    } catch (const std::exception& e) {
        fail(e.what());
    }
}
