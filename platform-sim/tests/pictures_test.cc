// What monitors and windows show: drawn from the machine clock, changing only as their kind says.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform_sim/control.h"
#include "model/pictures.h"

namespace {

using Json = simctl::Json;
constexpr int64_t kMs = 1000000;

struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> bgra;
    Picture(uint32_t w, uint32_t h) : width(w), height(h), bgra(size_t(w) * h * 4) {}
    bool draw(const Json& picture, int64_t t, std::string* error = nullptr) {
        return sim::model::drawPicture(picture, 60, t, bgra.data(), width, height,
                                       size_t(width) * 4, error);
    }
    const uint8_t* at(uint32_t x, uint32_t y) const {
        return bgra.data() + (size_t(y) * width + x) * 4;
    }
};

// The refresh number the animated picture writes into its sixteen bottom-left squares.
uint32_t refreshCode(const Picture& p) {
    uint32_t side = std::min(p.width, p.height) / 40, code = 0;
    for (uint32_t bit = 0; bit < 16; bit++) {
        if (p.at(bit * side + side / 2, p.height - 1 - side / 2)[0] == 255) code |= 1u << bit;
    }
    return code;
}

TEST(Pictures, AnimatedChangesEveryRefreshAndOnlyThen) {
    const Json animated = {{"kind", "animated"}};
    const int64_t t0 = 3600000 * kMs;  // machine time one hour after boot: refresh 216000
    Picture a(640, 400), b(640, 400), c(640, 400);
    ASSERT_TRUE(a.draw(animated, t0));
    ASSERT_TRUE(b.draw(animated, t0 + 16 * kMs));  // still the same refresh at 60 Hz
    EXPECT_EQ(a.bgra, b.bgra);
    EXPECT_FALSE(sim::model::pictureChanged(animated, 60, t0, t0 + 16 * kMs));
    int64_t next = sim::model::pictureNextChangeNs(animated, 60, t0);
    EXPECT_EQ(next, t0 + 16666667);
    EXPECT_FALSE(sim::model::pictureChanged(animated, 60, t0, next - 1));
    EXPECT_TRUE(sim::model::pictureChanged(animated, 60, t0, next));
    ASSERT_TRUE(c.draw(animated, next));
    size_t differing = 0;
    for (size_t i = 0; i < a.bgra.size(); i++) differing += a.bgra[i] != c.bgra[i];
    EXPECT_GT(differing, a.bgra.size() / 4);  // the whole gradient drifts
    EXPECT_EQ(refreshCode(a), 216000u & 0xFFFF);
    EXPECT_EQ(refreshCode(c), 216001u & 0xFFFF);
    for (size_t i = 3; i < c.bgra.size(); i += 4) ASSERT_EQ(c.bgra[i], 255);
    // The refresh rate is the monitor's.
    EXPECT_EQ(sim::model::pictureNextChangeNs(animated, 30, 0), 33333334);
    EXPECT_EQ(sim::model::pictureNextChangeNs(Json::object(), 60, 0),
              16666667);  // animated is the default
}

TEST(Pictures, StaticSolidAndImageNeverChangeByThemselves) {
    simctl::ScopedMachine machine;
    // A 2 x 1 PPM on the machine's C: drive: red, then blue.
    auto file = machine.root() / "drives" / "C" / "desk.ppm";
    std::ofstream(file, std::ios::binary) << "P6\n# a comment\n2 1\n255\n"
                                          << std::string("\xFF\x00\x00\x00\x00\xFF", 6);
    struct Case {
        const char* what;
        Json picture;
        uint8_t left[3], right[3];  // B, G, R at the left and right edges
    };
    const Case cases[] = {
        {"solid",
         {{"kind", "solid"}, {"color", "#3366CC"}},
         {0xCC, 0x66, 0x33},
         {0xCC, 0x66, 0x33}},
        {"solid list", {{"kind", "solid"}, {"color", {1, 2, 3}}}, {3, 2, 1}, {3, 2, 1}},
        {"image", {{"kind", "image"}, {"path", "c:\\DESK.ppm"}}, {0, 0, 255}, {255, 0, 0}},
        {"image by host path",
         {{"kind", "image"}, {"path", file.string()}},
         {0, 0, 255},
         {255, 0, 0}},
    };
    for (const auto& c : cases) {
        Picture early(8, 4), late(8, 4);
        ASSERT_TRUE(early.draw(c.picture, 0)) << c.what;
        ASSERT_TRUE(late.draw(c.picture, 5000 * kMs)) << c.what;
        EXPECT_EQ(early.bgra, late.bgra) << c.what;
        EXPECT_FALSE(sim::model::pictureChanged(c.picture, 60, 0, 5000 * kMs)) << c.what;
        EXPECT_EQ(sim::model::pictureNextChangeNs(c.picture, 60, 0), INT64_MAX) << c.what;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(early.at(0, 3)[i], c.left[i]) << c.what;
            EXPECT_EQ(early.at(7, 0)[i], c.right[i]) << c.what;
        }
        EXPECT_EQ(early.at(4, 2)[3], 255) << c.what;
    }
    // Static: the animated picture's first refresh, kept.
    const Json still = {{"kind", "static"}};
    Picture s1(320, 200), s2(320, 200), first(320, 200);
    ASSERT_TRUE(s1.draw(still, 100 * kMs));
    ASSERT_TRUE(s2.draw(still, 900 * kMs));
    ASSERT_TRUE(first.draw({{"kind", "animated"}}, 0));
    EXPECT_EQ(s1.bgra, s2.bgra);
    EXPECT_EQ(s1.bgra, first.bgra);
    EXPECT_FALSE(sim::model::pictureChanged(still, 60, 100 * kMs, 900 * kMs));
    // Another description is another picture.
    EXPECT_NE(sim::model::pictureContentId(cases[0].picture, 60, 0),
              sim::model::pictureContentId(cases[1].picture, 60, 0));
}

TEST(Pictures, BadPicturesAreReportedAndDrawnBlack) {
    simctl::ScopedMachine machine;
    auto bad = machine.root() / "drives" / "C" / "bad.ppm";
    std::ofstream(bad, std::ios::binary) << "P3\n1 1\n255\n0 0 0\n";
    const Json cases[] = {
        {{"kind", "hologram"}},
        {{"kind", "solid"}, {"color", "#12345"}},
        {{"kind", "solid"}},
        {{"kind", "image"}, {"path", "C:\\missing.ppm"}},
        {{"kind", "image"}, {"path", "C:\\bad.ppm"}},
        {{"kind", "image"}, {"path", "relative.ppm"}},
    };
    for (const auto& picture : cases) {
        Picture p(4, 4);
        std::fill(p.bgra.begin(), p.bgra.end(), 77);
        std::string error;
        EXPECT_FALSE(p.draw(picture, 0, &error)) << picture.dump();
        EXPECT_FALSE(error.empty()) << picture.dump();
        EXPECT_EQ(p.at(2, 2)[0], 0);
        EXPECT_EQ(p.at(2, 2)[3], 255);
    }
}

}  // namespace
