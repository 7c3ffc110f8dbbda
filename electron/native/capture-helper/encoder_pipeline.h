// The encoder thread: newest frame from the slot, NV12 conversion, hardware encode, one packet
// per access unit on standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "capture_options.h"
#include "capture_source.h"
#include "capture_stats.h"
#include "encoder_timing.h"
#include "gpu_device.h"
#include "hardware_encoder.h"
#include "nv12_converter.h"

struct EncoderContext {
    FrameSlot& slot;
    std::mutex& contextMutex;
    const GpuDevice& gpu;
    Nv12Converter& converter;
    const CaptureOptions& options;
    HardwareEncoder& encoder;
    CaptureStats& stats;
    // Every call into the transform holds it, so that the main thread's end-of-stream and
    // flush never overlap the encoder thread's calls.
    std::mutex& transformMutex;
    SubmitTimes& submitTimes;
    int64_t frameDuration = 0;  // 100 ns
    int64_t minGap = 0;         // 100 ns
    int64_t lastFedFrameTime = 0;
    int64_t lastOutputTime = INT64_MIN;  // sample time of the newest packet written
    int64_t feedWaitStartNs = 0;         // when the current wait for a frame began, 0 when none
    bool frameHeld = false;              // the slot's frame came too soon and waits for its turn
    uint64_t accepted = 0;               // inputs the encoder took
    uint64_t collected = 0;              // output samples taken from it
    int64_t lastAcceptedNs = 0;          // monotonic time of the last accepted input
    bool discontinuity = false;          // the next input follows a drain
    bool failed = false;                 // the thread ended with an error
};

// What one request for output gave.
enum class Drained { Packet, StreamChange, NothingReady, Failed };

void EncoderThreadMain(EncoderContext& context);

// Waits for a frame (or a keyframe request, or the turn of a frame that came too soon), converts
// and submits it. True when the encoder accepted the sample; false when the session stopped,
// the encoder refused it, or (`*noFrame` set) no frame came within `waitLimit`.
bool FeedEncoder(EncoderContext& context,
                 std::chrono::nanoseconds waitLimit = std::chrono::nanoseconds::max(),
                 bool* noFrame = nullptr);

// Asks the encoder once for output and writes a packet if it gave a sample.
Drained DrainEncoder(EncoderContext& context);
