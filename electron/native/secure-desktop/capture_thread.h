// What one desktop's capture thread keeps for itself (nothing else sees it), and the routines of
// the thread and its video drain.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <windows.h>
#include <winrt/base.h>

#include <cstdint>
#include <map>
#include <string>

#include "capture_options.h"
#include "gpu_device.h"
#include "hardware_encoder.h"
#include "nv12_converter.h"

struct CaptureThreadState {
    CaptureOptions options;
    std::wstring name;
    GpuDevice gpu;
    winrt::com_ptr<IDXGIOutput1> output;
    DXGI_OUTPUT_DESC outputDesc{};
    winrt::com_ptr<IDXGIFactory1> factory;
    winrt::com_ptr<IDXGIOutputDuplication> duplication;
    winrt::com_ptr<ID3D11Texture2D> copyTexture;
    HardwareEncoder encoder;
    Nv12Converter converter;
    HANDLE timer = nullptr;
    bool active = false;
    bool waitingKeyframe = true;
    uint32_t seenGeneration = 0;
    int64_t sampleTime = 0;
    int64_t resumeTime = 0;
    // The sample time of the newest output: the encoder is done with every input up to it.
    int64_t lastOutputTime = -1;
    double nextDue = 0;
    uint64_t lossStart = 0;
    uint32_t inputCredits = 0;
    uint32_t currentBitrate = 0;
    bool bitrateChangeAllowed = true;
    std::map<int64_t, double> submitTimes;
    double statsStart = 0;
    uint32_t submitted = 0, presented = 0, sent = 0;
    double latencySumMs = 0, pipeSumMs = 0;
    uint32_t latencyCount = 0;
};

inline constexpr size_t kMaxSubmitTimes = 120;

// Milliseconds of the monotonic high-resolution clock.
double nowMs();
// A short wait on the thread's high-resolution timer (Sleep without one).
void timerSleep(HANDLE timer, uint32_t ms);
// Finds the attached output that contains the requested point; false when none does. Raises
// winrt::hresult_error for the failures that end the thread.
bool findCaptureOutput(CaptureThreadState& state);
void shutdownEncoder(HardwareEncoder& encoder);

enum class DrainResult { Nothing, Output, StreamChange };
// Takes at most one encoded sample out of the encoder and sends it when the client may have it.
DrainResult drainEncoderOutput(CaptureThreadState& state);
