// The video drain: one encoded sample out of the capture thread's encoder per call, sent only
// from the input desktop's thread, under a live lease and for the current generation, a keyframe
// first after every (re)activation.
#include <mferror.h>

#include <algorithm>

#include "agent.h"
#include "capture_thread.h"
#include "pipe_protocol.h"
#include "video_packets.h"

DrainResult drainEncoderOutput(CaptureThreadState& s) {
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = 0;
    DWORD status = 0;
    HRESULT hr = s.encoder.transform->ProcessOutput(0, 1, &output, &status);
    if (output.pEvents) output.pEvents->Release();
    winrt::com_ptr<IMFSample> sample;
    sample.attach(output.pSample);
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        // The encoder gives no more output until its new output type is set; re-reading the
        // header alone would leave it refusing every later call.
        AcceptStreamChange(s.encoder);
        return DrainResult::StreamChange;
    }
    if (FAILED(hr) || !sample) return DrainResult::Nothing;
    LONGLONG time = 0;
    if (FAILED(sample->GetSampleTime(&time))) return DrainResult::Output;
    s.lastOutputTime = std::max<int64_t>(s.lastOutputTime, time);

    auto found = s.submitTimes.find(time);
    if (found != s.submitTimes.end()) {
        s.latencySumMs += nowMs() - found->second;
        s.latencyCount++;
        s.submitTimes.erase(s.submitTimes.begin(), std::next(found));
    }
    if (time < s.resumeTime) return DrainResult::Output;

    UINT32 cleanPoint = 0;
    bool keyframe =
        SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint)) && cleanPoint != 0;
    if (s.waitingKeyframe && !keyframe) {
        forceKeyframe.store(true, std::memory_order_release);
        return DrainResult::Output;
    }

    winrt::com_ptr<IMFMediaBuffer> buffer;
    winrt::check_hresult(sample->ConvertToContiguousBuffer(buffer.put()));
    BYTE* data = nullptr;
    DWORD length = 0;
    winrt::check_hresult(buffer->Lock(&data, nullptr, &length));
    std::vector<uint8_t> payload(sizeof(VideoMessageHeader));
    uint32_t generation = s.seenGeneration;
    for (int i = 0; i < 4; i++) payload[size_t(i)] = uint8_t(generation >> (8 * i));
    if (keyframe) {
        RefreshSequenceHeader(s.encoder);
        if (!HasParameterSets(data, length, s.encoder.hevc))
            payload.insert(payload.end(), s.encoder.sequenceHeader.begin(),
                           s.encoder.sequenceHeader.end());
    }
    payload.insert(payload.end(), data, data + length);
    buffer->Unlock();

    if (!leaseActive() || !captureRunning.load(std::memory_order_acquire) ||
        captureGeneration.load(std::memory_order_acquire) != s.seenGeneration ||
        inputDesktopName() != s.name) {
        return DrainResult::Output;
    }
    if (payload.size() > kMaxAgentPayload) {
        // Too large for one frame: nothing went out, so the client waits for a keyframe again
        // (the next sample asks for one) instead of being handed deltas it cannot decode.
        s.waitingKeyframe = true;
        forceKeyframe.store(true, std::memory_order_release);
        return DrainResult::Output;
    }
    double t0 = nowMs();
    writePipeMessage(
        uint8_t(keyframe ? PipeMessageType::VideoKeyframe : PipeMessageType::VideoDelta),
        payload.data(), payload.size());
    s.pipeSumMs += nowMs() - t0;
    s.waitingKeyframe = false;
    s.sent++;
    return DrainResult::Output;
}
