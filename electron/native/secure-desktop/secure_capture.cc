// Capture control: one capture thread per desktop the console can show, started together and
// stopped together; a request that repeats the running settings only moves to a new generation.
#include "agent.h"
#include "pipe_protocol.h"

std::atomic<bool> captureRunning{false};
std::atomic<bool> captureFailed{false};
std::atomic<uint32_t> captureGeneration{0};
std::atomic<bool> forceKeyframe{true};
std::atomic<uint32_t> requestedBitrate{0};
// Set up in this order, and so destroyed in the reverse order at exit.
std::vector<std::thread> captureThreads;
std::vector<HDESK> desktopHandles;
CaptureOptions activeCaptureOptions;
std::set<std::wstring> captureDesktopNames;

namespace {

template <typename T, typename V>
void publish(std::atomic<T>& flag, V value) {
    flag.store(T(value), std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool sameSettings(const CaptureOptions& a, const CaptureOptions& b) {
    return a.width == b.width && a.height == b.height && a.fps == b.fps && a.bitrate == b.bitrate &&
           a.codec == b.codec && a.monitorPoint.x == b.monitorPoint.x &&
           a.monitorPoint.y == b.monitorPoint.y;
}

}  // namespace

void startSecureCapture(const CaptureOptions& options, uint32_t generation) {
    if (captureRunning.load(std::memory_order_acquire) &&
        !captureFailed.load(std::memory_order_acquire) &&
        sameSettings(options, activeCaptureOptions) &&
        captureDesktopNames.count(inputDesktopName())) {
        publish(captureGeneration, generation);
        publish(forceKeyframe, true);
        return;
    }
    stopSecureCapture();
    publish(requestedBitrate, options.bitrate);
    activeCaptureOptions = options;
    publish(captureFailed, false);
    publish(captureGeneration, generation);
    publish(forceKeyframe, true);
    publish(captureRunning, true);

    std::wstring input = inputDesktopName();
    std::set<std::wstring> candidates = {L"Default", L"Winlogon"};
    if (!input.empty()) candidates.insert(input);
    for (const auto& candidate : candidates) {
        HDESK desktop = OpenDesktopW(candidate.c_str(), 0, FALSE, GENERIC_ALL);
        if (!desktop) continue;
        std::wstring name = desktopName(desktop);
        // Besides the user's Default, only the secure desktops: one that a program of the user
        // made is no sign-in screen, whatever it shows or is called.
        bool captured = !isSecureDesktopName(name) || isSecureDesktop(desktop);
        if (!captured || captureDesktopNames.count(name)) {
            CloseDesktop(desktop);
            continue;
        }
        captureDesktopNames.insert(name);
        desktopHandles.push_back(desktop);
        captureThreads.emplace_back(desktopCaptureThread, options, desktop, name);
    }
    if (!captureDesktopNames.count(input)) {
        publish(captureFailed, true);
        sendJsonEvent(captureErrorEvent());
    }
}

void stopSecureCapture() {
    publish(captureRunning, false);
    for (auto& thread : captureThreads) thread.join();
    captureThreads.clear();
    for (HDESK desktop : desktopHandles) CloseDesktop(desktop);
    desktopHandles.clear();
    captureDesktopNames.clear();
}
