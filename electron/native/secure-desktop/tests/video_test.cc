// The agent's video as the shell receives it over the real pipe: ffmpeg decodes it at the
// requested size, the first message of every desktop and every generation is a keyframe, the
// pictures show whichever desktop is the input desktop (switching without a restart), and the
// statistics come every five seconds.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_client.h"

namespace {

using namespace securetest;

constexpr uint32_t kWidth = 320, kHeight = 180;

struct Video {
    bool keyframe;
    uint32_t generation;
    std::string unit;  // Annex-B
};

uint32_t generationOf(const std::string& payload) {
    uint32_t g = 0;
    for (int i = 0; i < 4; i++) g |= uint32_t(uint8_t(payload[size_t(i)])) << (8 * i);
    return g;
}

// What the client received: video messages in order and the events between them.
struct Session {
    std::vector<Video> video;
    std::vector<std::string> events;
    void keep(const Frame& f) {
        if (f.type == 0x80) {
            events.push_back(f.payload);
        } else if (f.payload.size() < 4) {
            ADD_FAILURE() << "a video message without its generation";
        } else {
            video.push_back({f.type == 1, generationOf(f.payload), f.payload.substr(4)});
        }
    }
    // Reads for `ms`, renewing the lease every second.
    void read(Client& c, int ms) {
        readUntil(
            c, [] { return false; }, ms);
    }
    // Reads until `done` holds (true) or `ms` have passed (false): the test does not depend on
    // how fast this machine encodes.
    bool readUntil(Client& c, const std::function<bool()>& done, int ms = 20000) {
        return done() || readRenewing(
                             c,
                             [&](const std::optional<Frame>& f) {
                                 if (f) keep(*f);
                                 return done();
                             },
                             ms);
    }
    bool videoCount(Client& c, size_t n) {
        return readUntil(c, [&] { return video.size() >= n; });
    }
    // Both capture threads ready and one video message seen, every frame kept.
    void captureReady(Client& c) {
        awaitCaptureReady(c, [&](const Frame& f) { keep(f); });
    }
};

// The decoded pictures (RGB24), one per video message, or empty when ffmpeg refuses the stream.
std::vector<std::string> decode(const std::vector<Video>& video, const std::string& codec) {
    std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string in = dir + "/secure-video-" + std::to_string(getpid()) + "." + codec;
    std::string out = in + ".rgb";
    {
        std::ofstream f(in, std::ios::binary);
        for (const auto& v : video) f << v.unit;
    }
    std::string command = "ffmpeg -v error -y -f " + codec + " -i '" + in +
                          "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + out + "'";
    std::vector<std::string> pictures;
    if (std::system(command.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t size = size_t(kWidth) * kHeight * 3;
        EXPECT_EQ(all.size() % size, 0u) << "pictures of another size";
        for (size_t at = 0; at + size <= all.size(); at += size)
            pictures.push_back(all.substr(at, size));
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return pictures;
}

// 'R' for the user's desktop (red), 'B' for the sign-in screen (blue), '?' otherwise.
char shown(const std::string& picture) {
    size_t center = (size_t(kHeight / 2) * kWidth + kWidth / 2) * 3;
    int r = uint8_t(picture[center]), g = uint8_t(picture[center + 1]),
        b = uint8_t(picture[center + 2]);
    if (r > 150 && g < 90 && b < 90) return 'R';
    if (b > 90 && r < 60 && g < 90) return 'B';
    return '?';
}

// One red monitor left of the primary's origin; the sign-in screen is blue.
Json videoMachine() {
    Json d = ShellMachine::description();
    d["monitors"] = Json::parse(R"([{"rect": [-640, 0, 0, 360], "primary": true,
        "picture": {"kind": "solid", "color": "#D02010"}}])");
    return d;
}

class AgentVideo : public ShellMachine {
  protected:
    void SetUp() override { start(videoMachine()); }
    // Greeted and holding the lease.
    void greetWithLease(Client& c) {
        greet(c);
        c.lease(1);
    }
    // Greeted, holding the lease, and asking for 2 Mbit/s at the test size and 30 fps of the
    // monitor at (x, y).
    void startCapture(Client& c, uint32_t generation, int x = -320, int y = 100) {
        greetWithLease(c);
        c.send(frame(2, captureRequest(2000000, generation, kWidth, kHeight, 30, 0, x, y)));
    }
};

TEST_F(AgentVideo, FollowsTheInputDesktopWithoutARestartKeyframeFirst) {
    Agent agent;
    Client c;
    startCapture(c, 7);
    Session s;
    // The switch comes once both threads are ready: the client cannot know when the thread of
    // a desktop that is not the input desktop gets there.
    ASSERT_NO_FATAL_FAILURE(s.captureReady(c));
    ASSERT_TRUE(s.videoCount(c, 8));
    size_t onDefault = s.video.size();
    simctl::setLive("/desktops/input", "Winlogon");
    ASSERT_TRUE(s.videoCount(c, onDefault + 10));
    size_t onWinlogon = s.video.size();
    simctl::setLive("/desktops/input", "Default");
    ASSERT_TRUE(s.videoCount(c, onWinlogon + 10));
    // The same settings again: only a new generation.
    c.send(frame(2, captureRequest(2000000, 8, kWidth, kHeight, 30, 0, -320, 100)));
    size_t before8 = s.video.size();
    ASSERT_TRUE(s.readUntil(
        c, [&] { return s.video.size() > before8 + 5 && s.video.back().generation == 8; }));

    // Each thread got its encoder ready once: no switch and no new generation restarted one.
    for (const char* desktop : {"Default", "Winlogon"}) {
        std::string ready =
            std::string(R"({"event":"encoder-ready","desktop":")") + desktop + "\"}";
        EXPECT_EQ(std::count(s.events.begin(), s.events.end(), ready), 1) << ready;
    }
    for (const auto& e : s.events) EXPECT_EQ(e.find("capture-error"), std::string::npos) << e;

    auto pictures = decode(s.video, "h264");
    ASSERT_EQ(pictures.size(), s.video.size()) << "every message decodes to one picture";
    // The pictures show Default, then Winlogon, then Default; each run starts with a keyframe.
    std::string runs;
    for (size_t i = 0; i < pictures.size(); i++) {
        char now = shown(pictures[i]);
        ASSERT_NE(now, '?') << "picture " << i;
        if (runs.empty() || runs.back() != now) {
            runs += now;
            EXPECT_TRUE(s.video[i].keyframe) << "message " << i << " starts a desktop's run";
        }
    }
    EXPECT_EQ(runs, "RBR");
    // Generations only grow, and the new one starts with a keyframe.
    bool seen8 = false;
    for (const auto& v : s.video) {
        ASSERT_TRUE(v.generation == 7 || v.generation == 8);
        if (v.generation == 8 && !seen8) {
            EXPECT_TRUE(v.keyframe);
        }
        if (seen8) {
            EXPECT_EQ(v.generation, 8u);
        }
        seen8 = seen8 || v.generation == 8;
    }
    EXPECT_TRUE(seen8);
    // The asynchronous encoder and the capture thread share each device under its lock.
    for (const auto& r : simctl::journal("d3d11"))
        EXPECT_NE(r["event"], "concurrent-context-call") << r.dump();
}

TEST_F(AgentVideo, StatisticsComeEveryFiveSecondsFromTheActiveDesktop) {
    Agent agent;
    Client c;
    startCapture(c, 1);
    Session s;
    auto start = Clock::now();
    std::vector<Json> stats;
    ASSERT_TRUE(s.readUntil(c, [&] {
        for (; !s.events.empty(); s.events.erase(s.events.begin())) {
            Json j = Json::parse(s.events.front());
            if (j["event"] == "capture-stats") stats.push_back(j);
        }
        return !stats.empty();
    }));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(stats[0]["desktop"], "Default");
    // A still desktop: submitted no faster than the frame rate (the last image again), nothing
    // new presented after the first image, every submitted sample sent or still in flight.
    double submitted = stats[0]["submittedFps"].get<double>();
    EXPECT_GT(submitted, 0);
    EXPECT_LE(submitted, 30.5);
    EXPECT_LT(stats[0]["presentedFps"].get<double>(), 1);
    EXPECT_LE(stats[0]["encodedFps"].get<double>(), submitted + 0.5);
    EXPECT_LE(stats[0]["inFlight"].get<int>(), 120);
    EXPECT_EQ(stats[0]["bitrate"], 2000000);
}

}  // namespace

namespace {

using namespace securetest;

class AgentVideoQuirks : public AgentVideo {
  protected:
    void SetUp() override {}
};

TEST_F(AgentVideoQuirks, ASynchronousEncoderGoesOnThroughAStreamChange) {
    // Parameter sets only in the sequence header, and a new output type after five outputs.
    Json d = videoMachine();
    d["encoders"] = Json::parse(R"([{"codec": "h264", "name": "Sync H.264", "vendor": "VEN_10DE",
        "quirks": {"synchronous": true, "streamChangeAfter": 5, "parameterSets": "sequenceHeader"}}])");
    start(d);
    Agent agent;
    Client c;
    startCapture(c, 1);
    Session s;
    // Well past the stream change: an encoder left without its new output type sends no more.
    EXPECT_TRUE(s.videoCount(c, 20));
    for (const auto& e : s.events) EXPECT_EQ(e.find("capture-error"), std::string::npos) << e;
    ASSERT_TRUE(s.video[0].keyframe);
    auto pictures = decode(s.video, "h264");
    EXPECT_EQ(pictures.size(), s.video.size());
}

TEST_F(AgentVideoQuirks, AnEncoderReadingItsInputLateSharesTheDeviceUnderItsLock) {
    // A slow GPU: the encoder's engine works on the immediate context for 50 ms per picture,
    // longer than a frame lasts, while the capture thread copies and converts the next one.
    Json d = videoMachine();
    d["encoders"] = Json::parse(R"([{"codec": "h264", "name": "Slow H.264", "vendor": "VEN_10DE",
        "quirks": {"inputReadMs": 50}}])");
    start(d);
    Agent agent;
    Client c;
    startCapture(c, 1);
    Session s;
    ASSERT_TRUE(s.videoCount(c, 10));
    for (const auto& r : simctl::journal("d3d11"))
        EXPECT_NE(r["event"], "concurrent-context-call") << r.dump();
    auto pictures = decode(s.video, "h264");
    ASSERT_EQ(pictures.size(), s.video.size());
    for (const auto& p : pictures) EXPECT_EQ(shown(p), 'R');
}

TEST_F(AgentVideo, APointOutsideEveryMonitorEndsCaptureWithTheError) {
    Agent agent;
    Client c;
    startCapture(c, 1, 5000, 5000);
    Session s;
    s.read(c, 600);
    std::vector<std::string> errors;
    for (const auto& e : s.events)
        if (e.find("capture-error") != std::string::npos) errors.push_back(e);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], R"({"event":"capture-error","code":-2147467259,"desktop":"Default"})");
    EXPECT_TRUE(s.video.empty());
}

}  // namespace

// A display change while capturing: the monitor goes away for a moment and comes back as it was.
namespace {

using namespace securetest;

TEST_F(AgentVideo, AMonitorBackWithinTwoSecondsIsFoundAnewWithAKeyframe) {
    Agent agent;
    Client c;
    startCapture(c, 3);
    Session s;
    ASSERT_TRUE(s.videoCount(c, 5));
    simctl::updateLive("monitors",
                       [](Json& list) { list = Json::parse(R"([{"removed": true}])"); });
    // Gone: the capture thread has noticed once no video has come for a while. It is back well
    // within the two seconds after which the thread gives up, however slow the encoder is.
    auto removed = Clock::now();
    size_t seen = s.video.size();
    auto quietSince = removed;
    ASSERT_TRUE(s.readUntil(c, [&] {
        if (s.video.size() != seen) {
            seen = s.video.size();
            quietSince = Clock::now();
        }
        return Clock::now() - quietSince >= std::chrono::milliseconds(300) ||
               Clock::now() - removed >= std::chrono::milliseconds(1200);
    }));
    simctl::updateLive("monitors", [](Json& list) { list = Json::array(); });
    size_t before = s.video.size();
    const std::string refreshed = R"({"event":"output-refreshed","desktop":"Default"})";
    ASSERT_TRUE(s.readUntil(c, [&] {
        return s.video.size() > before + 3 &&
               std::count(s.events.begin(), s.events.end(), refreshed) == 1;
    })) << Json(s.events).dump();
    for (const auto& e : s.events) EXPECT_EQ(e.find("capture-error"), std::string::npos) << e;
    // After the refresh the stream starts again with a keyframe that decodes.
    EXPECT_TRUE(s.video[before].keyframe);
    auto pictures = decode(s.video, "h264");
    EXPECT_EQ(pictures.size(), s.video.size());
}

}  // namespace

// An encoder that looks ahead keeps more inputs than the converter's four textures.
namespace {

using namespace securetest;

TEST_F(AgentVideoQuirks, TexturesTheEncoderStillHoldsAreNotWrittenOver) {
    // Six pictures taken before the first comes out, each read late; the desktop changes at
    // every refresh, so a texture written over would hold another picture.
    Json d = videoMachine();
    d["monitors"][0]["picture"] = {{"kind", "animated"}};
    d["encoders"] = Json::parse(R"([{"codec": "h264", "name": "Lookahead H.264",
        "vendor": "VEN_10DE", "latency": 6, "quirks": {"inputReadMs": 20}}])");
    start(d);
    Agent agent;
    Client c;
    startCapture(c, 1);
    Session s;
    ASSERT_TRUE(s.videoCount(c, 12));
    for (const auto& r : simctl::journal("mf"))
        EXPECT_NE(r["event"], "input-overwritten") << r.dump();
    auto pictures = decode(s.video, "h264");
    EXPECT_EQ(pictures.size(), s.video.size());
}

}  // namespace
