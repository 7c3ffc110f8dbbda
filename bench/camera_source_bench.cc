// The camera source's costs. First the stream's frame copy from the frame section into a sample
// buffer (the newest published frame, 3110400 bytes) against a plain memcpy of the same bytes
// from the same slot, in the same run, interleaved (goal: within 1.2x). Then the stream driven
// by the simulated Frame Server at 240 frames per second on the real-time machine clock, with a
// writer publishing a new picture for every sample (goal: no late sample, i.e. none received
// more than one frame after its time and no gap in the sample times). The frame server reads
// each picture once where it lies (its digest), as a client does, and copies nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera_test_support.h"

using namespace cameratest;

namespace {

int64_t Median(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int CopyAgainstMemcpy() {
    // The tick count stands still, so the published frame stays fresh for the whole run.
    simctl::setClockManual(true);
    FrameSectionMapping section;
    if (FAILED(EnsureFrameSection(section))) return std::fprintf(stderr, "no section\n"), 1;
    Writer writer;
    if (!writer.open() || !writer.publish(TestPicture(1)))
        return std::fprintf(stderr, "no writer\n"), 1;
    const uint8_t* slot =
        FrameSlot(section.view, reinterpret_cast<FrameSectionHeader*>(section.view)->sequence);
    std::vector<uint8_t> sample(kFrameBytes), reference(kFrameBytes);
    const int kRounds = 400;
    std::vector<int64_t> copyNs, memcpyNs;
    for (int i = 0; i < kRounds + 20; i++) {
        int64_t t0 = NowNs();
        CopyNewestFrame(section, sample.data(), kFrameStride);
        int64_t t1 = NowNs();
        std::memcpy(reference.data(), slot, kFrameBytes);
        int64_t t2 = NowNs();
        if (i < 20) continue;  // warm-up
        copyNs.push_back(t1 - t0);
        memcpyNs.push_back(t2 - t1);
    }
    if (sample != reference) return std::fprintf(stderr, "the copy differs\n"), 1;
    CloseFrameSection(section);
    simctl::setClockManual(false);
    double copy = double(Median(copyNs)) / 1000.0, plain = double(Median(memcpyNs)) / 1000.0;
    std::printf(
        "frame copy (3110400 bytes): CopyNewestFrame %.1f us, memcpy %.1f us, ratio %.3f "
        "(goal <= 1.2)\n",
        copy, plain, copy / plain);
    return 0;
}

int Sustained240() {
    InstallLibrary();
    if (CallExport(kInstallPath, "DllRegisterServer") != S_OK)
        return std::fprintf(stderr, "registration failed\n"), 1;
    simctl::FrameServer server;
    server.keepPictures(false);  // a client reads each picture once: the digest
    if (server.status() != S_OK || server.start(3) != S_OK)
        return std::fprintf(stderr, "the frame server did not start the source\n"), 1;
    std::vector<simctl::CameraSample> first;
    if (server.receive(1, first) != S_OK) return std::fprintf(stderr, "no first sample\n"), 1;
    Writer writer;
    if (!writer.open()) return std::fprintf(stderr, "no writer\n"), 1;
    const size_t kSamples = 960;  // four seconds
    std::vector<simctl::CameraSample> samples;
    const std::vector<uint8_t> pictures[2] = {TestPicture(0), TestPicture(1)};
    auto publish = [&](size_t n) { writer.publish(pictures[n & 1]); };
    // A running feeder has written both of the section's slots long before: so does this one,
    // and the source takes a frame from each, before the measured run. Otherwise the first
    // touch of the second slot's pages (3 MB, some milliseconds on a virtual machine) lands in
    // the run as one late sample.
    std::vector<simctl::CameraSample> warm;
    for (size_t n = 0; n < 4; n++) {
        publish(n);
        if (server.receive(1, warm) != S_OK) return std::fprintf(stderr, "no warm-up sample\n"), 1;
    }
    publish(0);
    if (server.receive(kSamples, samples, 3, publish) != S_OK)
        return std::fprintf(stderr, "samples stopped coming\n"), 1;
    server.stop();
    server.close();
    const uint64_t digests[2] = {simctl::cameraPictureDigest(pictures[0].data(), kFrameStride),
                                 simctl::cameraPictureDigest(pictures[1].data(), kFrameStride)};
    const int64_t duration = samples[0].duration;  // 100 ns
    size_t late = 0, gaps = 0, wrong = 0, lateAtSource = 0;
    std::vector<int64_t> lateness, toCallback, toReceiver;
    for (size_t n = 0; n < samples.size(); n++) {
        int64_t behind = samples[n].receivedNs / 100 - samples[n].time;
        int64_t queuedBehind = samples[n].queuedNs / 100 - samples[n].time;
        lateness.push_back(behind);
        toCallback.push_back((samples[n].calledBackNs - samples[n].queuedNs) / 100);
        toReceiver.push_back((samples[n].receivedNs - samples[n].calledBackNs) / 100);
        if (behind > duration) late++;
        if (queuedBehind > duration) lateAtSource++;
        if (n > 0 && samples[n].time - samples[n - 1].time != duration) gaps++;
        if (samples[n].digest != digests[0] && samples[n].digest != digests[1]) wrong++;
    }
    double seconds = double(samples.back().time - samples.front().time) / 1e7;
    std::printf(
        "240 fps for %zu samples: %.1f fps on the machine clock, %zu late, %zu gaps, %zu "
        "pictures not as published, median delay after the sample time %.2f ms, worst %.2f ms "
        "(goal: 0 late)\n",
        samples.size(), double(samples.size() - 1) / seconds, late, gaps, wrong,
        double(Median(lateness)) / 1e4,
        double(*std::max_element(lateness.begin(), lateness.end())) / 1e4);
    // Where the time goes: a sample the source queued more than a frame after its time is the
    // source's; the rest is the hand-over, from the event queue to the frame server's callback
    // (a work-queue thread) and from the callback to the receiving thread.
    auto worst = [](const std::vector<int64_t>& v) {
        return double(*std::max_element(v.begin(), v.end())) / 1e4;
    };
    std::printf(
        "  of which queued by the source more than a frame late: %zu; event queue to callback: "
        "median %.2f ms, worst %.2f ms; callback to receiver: median %.2f ms, worst %.2f ms\n",
        lateAtSource, double(Median(toCallback)) / 1e4, worst(toCallback),
        double(Median(toReceiver)) / 1e4, worst(toReceiver));
    return late == 0 && gaps == 0 && wrong == 0 ? 0 : 2;
}

}  // namespace

int main() {
    simctl::ScopedMachine machine;
    RunElevated();
    if (int rc = CopyAgainstMemcpy()) return rc;
    return Sustained240();
}
