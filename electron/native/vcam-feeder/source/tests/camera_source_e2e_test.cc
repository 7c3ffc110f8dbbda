// The camera source as the Windows Frame Server drives it: registered, loaded by its class,
// activated, started at each of its rates, fed by a writer through the frame section, stopped,
// restarted and shut down with nothing left alive.
#include <gtest/gtest.h>

#include "camera_identity.h"
#include "camera_test_support.h"

using namespace cameratest;

namespace {

class CameraSourceEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        RunElevated();
        InstallLibrary();
        ASSERT_EQ(CallExport(kInstallPath, "DllRegisterServer"), S_OK);
        liveAtStart_ = simctl::liveComObjects();
    }
    simctl::ScopedMachine machine_;
    int64_t liveAtStart_ = 0;
};

TEST_F(CameraSourceEndToEnd, RegistersItsPathAndThreadingModel) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCameraInprocServerKey, 0, KEY_READ, &key),
              ERROR_SUCCESS);
    wchar_t text[300] = {};
    DWORD size = sizeof text, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(std::wstring(text), kInstallPath);
    EXPECT_EQ(size, (kInstallPath.size() + 1) * sizeof(wchar_t));
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExW(key, L"ThreadingModel", nullptr, &type,
                               reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"Both");
    RegCloseKey(key);
    EXPECT_EQ(CallExport(kInstallPath, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCameraClassKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CallExport(kInstallPath, "DllUnregisterServer"), S_OK);  // nothing left: still fine
}

TEST_F(CameraSourceEndToEnd, OffersFourRatesAndTheLegacyProfile) {
    simctl::FrameServer server;
    ASSERT_EQ(server.status(), S_OK);
    auto types = server.mediaTypes();
    ASSERT_EQ(types.size(), 4u);
    const uint32_t rates[] = {30, 60, 120, 240};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(types[i].width, 1920u);
        EXPECT_EQ(types[i].height, 1080u);
        EXPECT_EQ(types[i].fpsNumerator, rates[i]);
        EXPECT_EQ(types[i].fpsDenominator, 1u);
    }
    auto profiles = server.sensorProfiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0]["type"], "{B4894D81-62B7-4EEC-8740-80658C4A9D3E}");
    EXPECT_EQ(profiles[0]["index"], 0);
    EXPECT_EQ(profiles[0]["filters"]["0"][0], "((RES==;FRT<=240,1;SUT==))");
    EXPECT_EQ(server.close(), S_OK);
}

// At every rate: the published picture byte for byte, consecutive times one frame apart, and
// the frame duration the rate gives. The machine clock moves one frame after each sample, so
// the three requests kept in flight are served one frame apart.
TEST_F(CameraSourceEndToEnd, DeliversThePublishedPictureAtEachRate) {
    const int64_t durations[] = {333333, 166666, 83333, 41666};
    simctl::setClockManual(true);
    simctl::FrameServer server;
    ASSERT_EQ(server.status(), S_OK);
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(server.start(i), S_OK);
        // The first sample creates the section and carries the placeholder: nobody wrote yet.
        // Later runs find the previous run's frame, still fresh.
        std::vector<simctl::CameraSample> first;
        ASSERT_EQ(server.receive(1, first), S_OK);
        EXPECT_TRUE(first[0].picture ==
                    (i == 0 ? PlaceholderPicture() : TestPicture(uint32_t(i - 1))));
        Writer writer;
        ASSERT_TRUE(writer.open());
        auto picture = TestPicture(uint32_t(i));
        ASSERT_TRUE(writer.publish(picture));
        std::vector<simctl::CameraSample> samples;
        auto nextFrame = [&](size_t) { simctl::advanceClock(durations[i] * 100); };
        nextFrame(0);
        ASSERT_EQ(server.receive(8, samples, 3, nextFrame), S_OK);
        for (size_t n = 0; n < samples.size(); n++) {
            EXPECT_EQ(samples[n].duration, durations[i]);
            EXPECT_TRUE(samples[n].tokenMatched);
            EXPECT_TRUE(samples[n].picture == picture) << "sample " << n;
            if (n > 0) {
                EXPECT_EQ(samples[n].time - samples[n - 1].time, durations[i]);
                EXPECT_GE(samples[n].receivedNs, samples[n - 1].receivedNs);
            }
        }
        // A sample is not delivered before its time on the machine clock.
        EXPECT_GE(samples.back().receivedNs / 100, samples.back().time);
        ASSERT_EQ(server.stop(), S_OK);
    }
    EXPECT_EQ(server.close(), S_OK);
    EXPECT_EQ(simctl::liveComObjects(), liveAtStart_);
}

// A writer that comes and goes mid-stream: its frames while they are fresh, the placeholder
// before it and once its last frame is a second old.
TEST_F(CameraSourceEndToEnd, WriterThatComesAndGoes) {
    simctl::setClockManual(true);
    simctl::FrameServer server;
    ASSERT_EQ(server.status(), S_OK);
    ASSERT_EQ(server.start(0), S_OK);
    auto one = [&] {
        std::vector<simctl::CameraSample> s;
        EXPECT_EQ(server.receive(1, s), S_OK);
        simctl::advanceClockMs(34);
        return s.empty() ? std::vector<uint8_t>() : s[0].picture;
    };
    EXPECT_EQ(one(), PlaceholderPicture());
    {
        Writer writer;
        ASSERT_TRUE(writer.open());
        auto a = TestPicture(1), b = TestPicture(2);
        writer.publish(a);
        EXPECT_EQ(one(), a);
        writer.publish(b);
        EXPECT_EQ(one(), b);
        EXPECT_EQ(one(), b);  // the newest frame again while nothing new comes
    }
    simctl::advanceClockMs(1000);
    EXPECT_EQ(one(), PlaceholderPicture());
    EXPECT_EQ(server.close(), S_OK);
}

TEST_F(CameraSourceEndToEnd, StopRestartAndShutdownReleaseEverything) {
    {
        simctl::FrameServer server;
        ASSERT_EQ(server.status(), S_OK);
        std::vector<simctl::CameraSample> samples;
        ASSERT_EQ(server.start(1), S_OK);
        ASSERT_EQ(server.receive(2, samples), S_OK);
        ASSERT_EQ(server.stop(), S_OK);
        ASSERT_EQ(server.start(3), S_OK);
        ASSERT_EQ(server.receive(2, samples), S_OK);
        EXPECT_EQ(samples[3].duration, 41666);
        ASSERT_EQ(server.start(3), S_OK);  // running: announced as an updated stream
        ASSERT_EQ(server.stop(), S_OK);
        std::vector<std::string> expected = {
            "MENewStream",     "MEStreamStarted", "MESourceStarted", "MEMediaSample",
            "MEMediaSample",   "MEStreamStopped", "MESourceStopped", "MENewStream",
            "MEStreamStarted", "MESourceStarted", "MEMediaSample",   "MEMediaSample",
            "MEUpdatedStream", "MEStreamStarted", "MESourceStarted", "MEStreamStopped",
            "MESourceStopped"};
        EXPECT_EQ(server.events(), expected);
        // Every object of the library is gone once the source is shut down: it may unload.
        EXPECT_EQ(server.close(), S_OK);
    }
    EXPECT_EQ(simctl::liveComObjects(), liveAtStart_);
}

}  // namespace
