// The conversion: plane reading and its refusals, rotation and mirroring, the letterbox
// geometry, the bilinear edges, and the composed picture equal, byte for byte, to sampling
// every output pixel on its own.
#include "frame_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "frame_section.h"

namespace {

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(g());
    return v;
}

PlanarFrame RandomFrame(int32_t w, int32_t h, uint32_t seed) {
    PlanarFrame f;
    f.width = w;
    f.height = h;
    f.y = Noise(size_t(w) * size_t(h), seed);
    f.u = Noise(size_t(w / 2) * size_t(h / 2), seed + 1);
    f.v = Noise(size_t(w / 2) * size_t(h / 2), seed + 2);
    return f;
}

// The picture as the arithmetic defines it: every output sample on its own.
std::vector<uint8_t> ComposeOnePixelAtATime(const PlanarFrame& f) {
    std::vector<uint8_t> out(kFrameBytes);
    std::memset(out.data(), 16, 1920 * 1080);
    std::memset(out.data() + 1920 * 1080, 128, 1920 * 540);
    Letterbox b = LetterboxFor(f.width, f.height);
    for (int32_t y = 0; y < b.height; y++)
        for (int32_t x = 0; x < b.width; x++)
            out[size_t(b.top + y) * 1920 + size_t(b.left + x)] =
                SampleBilinear(f.y.data(), f.width, f.height, x, y, b.width, b.height);
    uint8_t* chroma = out.data() + 1920 * 1080;
    for (int32_t y = 0; y < b.height / 2; y++)
        for (int32_t x = 0; x < b.width / 2; x++) {
            size_t at = size_t(b.top / 2 + y) * 1920 + size_t(b.left + 2 * x);
            chroma[at] = SampleBilinear(f.u.data(), f.width / 2, f.height / 2, x, y, b.width / 2,
                                        b.height / 2);
            chroma[at + 1] = SampleBilinear(f.v.data(), f.width / 2, f.height / 2, x, y,
                                            b.width / 2, b.height / 2);
        }
    return out;
}

// The input's planes copied out, turned and mirrored, as pushFrame's steps define them.
PlanarFrame TurnedFrame(const std::vector<uint8_t>& bytes, int32_t w, int32_t h,
                        PlanarFormat format, const std::vector<PlaneLayout>& layout,
                        int32_t rotation, bool mirror) {
    PlanarFrame f;
    EXPECT_TRUE(ReadPlanarFrame(bytes.data(), bytes.size(), w, h, format, layout, f));
    int32_t cw = w / 2, ch = h / 2;
    RotatePlane(f.y, f.width, f.height, rotation);
    RotatePlane(f.u, cw, ch, rotation);
    cw = w / 2;
    ch = h / 2;
    RotatePlane(f.v, cw, ch, rotation);
    if (mirror) MirrorPlanes(f);
    return f;
}

TEST(FrameConversion, LetterboxGeometry) {
    struct Case {
        int32_t w, h, dw, dh, left, top;
    } cases[] = {
        {640, 480, 1440, 1080, 240, 0}, {1080, 1920, 606, 1080, 656, 0},
        {1920, 1080, 1920, 1080, 0, 0}, {3840, 2160, 1920, 1080, 0, 0},
        {4096, 2, 1920, 2, 0, 538},     {2, 4096, 2, 1080, 958, 0},
        {1280, 720, 1920, 1080, 0, 0},  {2560, 1080, 1920, 810, 0, 134},
    };
    for (const auto& c : cases) {
        Letterbox b = LetterboxFor(c.w, c.h);
        EXPECT_EQ(b.width, c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(b.height, c.dh) << c.w << "x" << c.h;
        EXPECT_EQ(b.left, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(b.top, c.top) << c.w << "x" << c.h;
    }
}

// The same composition on a small canvas (what the fuzz target checks against its reference):
// only an even canvas of at least 2 x 2 is taken, and nothing is written outside it.
TEST(FrameConversion, SmallCanvases) {
    PlanarFrame f = RandomFrame(6, 4, 3);
    FrameView view{{f.y.data(), 1, 6, 6, 4}, {f.u.data(), 1, 3, 3, 2}, {f.v.data(), 1, 3, 3, 2}};
    struct Case {
        int32_t w, h;
        bool taken;
    } cases[] = {{2, 2, true},  {8, 4, true},  {64, 36, true}, {3, 2, false},
                 {2, 3, false}, {0, 2, false}, {-2, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const size_t bytes = c.taken ? size_t(c.w) * size_t(c.h) * 3 / 2 : 0;
        std::vector<uint8_t> canvas(bytes + 16, 0xEE);
        EXPECT_EQ(ComposeNv12Canvas(view, canvas.data(), c.w, c.h), c.taken);
        for (size_t i = bytes; i < canvas.size(); i++) EXPECT_EQ(canvas[i], 0xEE) << i;
        if (!c.taken) continue;
        Letterbox b = LetterboxOn(6, 4, c.w, c.h);
        EXPECT_LE(b.left + b.width, c.w);
        EXPECT_LE(b.top + b.height, c.h);
    }
}

TEST(FrameConversion, BilinearEdgesWeighTowardsTheSecondPixel) {
    // Two pixels enlarged to eight: the first output sits at -0.375, weighted from the
    // unclamped position (0.625 of the first, 0.375 of... the second pixel's side).
    const uint8_t row[2] = {0, 200};
    // sx = (0.5 * 2) / 8 - 0.5 = -0.375: floor -1, weight 0.625 on the second pixel.
    EXPECT_EQ(SampleBilinear(row, 2, 1, 0, 0, 8, 1), 125);
    // sx = 3.5 * 2 / 8 - 0.5 = 0.375 -> 75; the last: 1.375, clamped indices: 200.
    EXPECT_EQ(SampleBilinear(row, 2, 1, 3, 0, 8, 1), 75);
    EXPECT_EQ(SampleBilinear(row, 2, 1, 7, 0, 8, 1), 200);
    // Halves round away from zero: 1 and 2 averaged is 1.5 -> 2.
    const uint8_t pair[2] = {1, 2};
    EXPECT_EQ(SampleBilinear(pair, 2, 1, 0, 0, 1, 1), 2);
}

TEST(FrameConversion, ComposedPictureEqualsSamplingEachPixel) {
    // 1280 x 720 and 720 x 1280 have weights of a sixth and a half: many samples land on or
    // next to a rounding half, where single precision cannot decide alone.
    const std::pair<int32_t, int32_t> sizes[] = {
        {640, 480},  {1080, 1920}, {2, 2},       {1922, 1082}, {3840, 2160},
        {4, 4096},   {962, 540},   {1920, 1080}, {100, 70},    {1280, 720},
        {720, 1280}, {2560, 1440}, {34, 18},     {1366, 768},  {4096, 4096}};
    uint32_t seed = 1;
    for (auto [w, h] : sizes) {
        PlanarFrame f = RandomFrame(w, h, seed += 3);
        std::vector<uint8_t> out(kFrameBytes, 0xEE);
        ASSERT_TRUE(ComposeNv12Frame(f, out.data(), out.size()));
        EXPECT_TRUE(out == ComposeOnePixelAtATime(f)) << w << "x" << h;
    }
    // The same size, no scaling: every pixel is the input's.
    PlanarFrame f = RandomFrame(1920, 1080, 99);
    std::vector<uint8_t> out(kFrameBytes);
    ASSERT_TRUE(ComposeNv12Frame(f, out.data(), out.size()));
    EXPECT_EQ(std::memcmp(out.data(), f.y.data(), f.y.size()), 0);
    EXPECT_EQ(out[1920 * 1080], f.u[0]);
    EXPECT_EQ(out[1920 * 1080 + 1], f.v[0]);
    EXPECT_FALSE(ComposeNv12Frame(f, out.data(), kFrameBytes - 1));
    EXPECT_FALSE(ComposeNv12Frame(f, nullptr, kFrameBytes));
    EXPECT_FALSE(ComposeNv12Frame(PlanarFrame{}, out.data(), kFrameBytes));
}

TEST(FrameConversion, InPlaceViewsGiveTheSamePictureAsTurnedPlanes) {
    // Odd plane strides and padding, both formats, every rotation, with and without mirror.
    const int32_t w = 322, h = 182;
    std::vector<uint8_t> bytes = Noise(200000, 42);
    const std::vector<PlaneLayout> layouts[2] = {{{7, 330}, {70000, 324}},
                                                 {{7, 330}, {70000, 170}, {100000, 165}}};
    std::vector<uint8_t> planar(kFrameBytes), direct(kFrameBytes);
    for (PlanarFormat format : {PlanarFormat::NV12, PlanarFormat::I420})
        for (int32_t rotation : {0, 90, 180, 270})
            for (bool mirror : {false, true}) {
                const auto& layout = layouts[format == PlanarFormat::I420];
                PlanarFrame f = TurnedFrame(bytes, w, h, format, layout, rotation, mirror);
                ASSERT_TRUE(ComposeNv12Frame(f, planar.data(), planar.size()));
                FrameView view;
                ASSERT_TRUE(
                    ViewPlanarFrame(bytes.data(), bytes.size(), w, h, format, layout, view));
                ASSERT_TRUE(ComposeNv12Frame(OrientFrame(view, rotation, mirror), direct.data(),
                                             direct.size()));
                EXPECT_TRUE(planar == direct) << rotation << (mirror ? " mirrored" : "");
            }
    FrameView view;
    EXPECT_FALSE(ViewPlanarFrame(bytes.data(), 100, w, h, PlanarFormat::I420, {}, view));
}

// Pictures shown at their own size or at exactly half of it take shorter roads (copies and
// four-byte means): through every turn, mirror and layout they must give the bytes that
// sampling each pixel on its own gives.
TEST(FrameConversion, OwnSizeAndHalfSizePicturesEqualSamplingEachPixel) {
    const std::pair<int32_t, int32_t> sizes[] = {{1920, 2}, {2, 1920}, {3840, 4}, {4, 3840}};
    std::vector<uint8_t> out(kFrameBytes);
    uint32_t seed = 70;
    for (auto [w, h] : sizes) {
        const uint64_t stride = uint64_t(w) + 6, chroma = stride * uint64_t(h) + 3;
        std::vector<uint8_t> bytes = Noise(size_t(chroma + stride * uint64_t(h)), seed++);
        const std::vector<PlaneLayout> layouts[2] = {
            {{1, stride}, {chroma, stride}},
            {{1, stride}, {chroma, stride / 2}, {chroma + stride * uint64_t(h) / 2, stride / 2}}};
        for (PlanarFormat format : {PlanarFormat::NV12, PlanarFormat::I420})
            for (int32_t rotation : {0, 90, 180, 270})
                for (bool mirror : {false, true}) {
                    const auto& layout = layouts[format == PlanarFormat::I420];
                    PlanarFrame f = TurnedFrame(bytes, w, h, format, layout, rotation, mirror);
                    FrameView view;
                    ASSERT_TRUE(
                        ViewPlanarFrame(bytes.data(), bytes.size(), w, h, format, layout, view));
                    ASSERT_TRUE(ComposeNv12Frame(OrientFrame(view, rotation, mirror), out.data(),
                                                 out.size()));
                    EXPECT_TRUE(out == ComposeOnePixelAtATime(f))
                        << w << "x" << h << " " << rotation << (mirror ? " mirrored" : "");
                }
    }
}

TEST(FrameConversion, RotationAndMirror) {
    PlanarFrame f;
    f.width = 4;
    f.height = 2;
    f.y = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        int32_t rotation, w, h;
        std::vector<uint8_t> y;
    } cases[] = {
        {0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
        {90, 2, 4, {5, 1, 6, 2, 7, 3, 8, 4}},
        {180, 4, 2, {8, 7, 6, 5, 4, 3, 2, 1}},
        {270, 2, 4, {4, 8, 3, 7, 2, 6, 1, 5}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> plane = f.y;
        int32_t w = 4, h = 2;
        RotatePlane(plane, w, h, c.rotation);
        EXPECT_EQ(plane, c.y) << c.rotation;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    // Large planes go through the tiled path: a quarter turn four times is the identity.
    std::vector<uint8_t> big = Noise(size_t(98) * 66, 5), turned = big;
    int32_t w = 98, h = 66;
    for (int i = 0; i < 4; i++) RotatePlane(turned, w, h, 90);
    EXPECT_EQ(turned, big);
    RotatePlane(turned, w, h, 90);
    RotatePlane(turned, w, h, 270);
    EXPECT_EQ(turned, big);
    PlanarFrame m = f;
    m.u = {10, 11};
    m.v = {20, 21};
    MirrorPlanes(m);
    EXPECT_EQ(m.y, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
    EXPECT_EQ(m.u, (std::vector<uint8_t>{11, 10}));
    EXPECT_EQ(m.v, (std::vector<uint8_t>{21, 20}));
}

TEST(FrameConversion, ReadingPlanesAndTheirRefusals) {
    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21};
    PlanarFrame f;
    ASSERT_TRUE(ReadPlanarFrame(bytes, 12, 4, 2, PlanarFormat::I420, {}, f));
    EXPECT_EQ(f.u, (std::vector<uint8_t>{10, 11}));
    EXPECT_EQ(f.v, (std::vector<uint8_t>{20, 21}));
    // NV12: the chroma row 10 11 20 21 splits into U 10 20 and V 11 21.
    ASSERT_TRUE(ReadPlanarFrame(bytes, 12, 4, 2, PlanarFormat::NV12, {}, f));
    EXPECT_EQ(f.u, (std::vector<uint8_t>{10, 20}));
    EXPECT_EQ(f.v, (std::vector<uint8_t>{11, 21}));
    // A layout of the wrong count falls back to the defaults.
    ASSERT_TRUE(ReadPlanarFrame(bytes, 12, 4, 2, PlanarFormat::NV12, {{0, 4}}, f));
    struct Refusal {
        const char* why;
        uint64_t length;
        int32_t w, h;
        PlanarFormat format;
        std::vector<PlaneLayout> layouts;
    } refusals[] = {
        {"luma stride below the width", 12, 4, 2, PlanarFormat::I420, {{0, 3}, {8, 2}, {10, 2}}},
        {"short buffer", 11, 4, 2, PlanarFormat::I420, {}},
        {"offset beyond the bytes", 12, 4, 2, PlanarFormat::I420, {{13, 4}, {8, 2}, {10, 2}}},
        {"last row past the end", 12, 4, 2, PlanarFormat::NV12, {{0, 4}, {9, 4}}},
        {"stride overflowing",
         12,
         4,
         4,
         PlanarFormat::I420,
         {{0, ~uint64_t(0) / 2}, {8, 2}, {10, 2}}},
        {"odd width", 12, 3, 2, PlanarFormat::I420, {}},
        {"zero height", 12, 4, 0, PlanarFormat::I420, {}},
        {"too wide", 1u << 30, 4098, 2, PlanarFormat::I420, {}},
        {"negative", 12, -4, 2, PlanarFormat::I420, {}},
    };
    for (const auto& r : refusals) {
        PlanarFrame untouched;
        untouched.width = 77;
        EXPECT_FALSE(ReadPlanarFrame(bytes, r.length, r.w, r.h, r.format, r.layouts, untouched))
            << r.why;
        EXPECT_EQ(untouched.width, 77) << r.why;
    }
    EXPECT_FALSE(ReadPlanarFrame(nullptr, 12, 4, 2, PlanarFormat::I420, {}, f));
}

}  // namespace
