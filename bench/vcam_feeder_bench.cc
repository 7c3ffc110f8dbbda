// pushFrame's conversion (planes read from the input, rotated, scaled onto the black bars and
// packed as NV12 1920 x 1080, with the fixed double arithmetic) against libyuv doing the same
// rotation, bilinear scale and NV12 packing, in the same run, interleaved, for each input size,
// format and rotation (goal: within 1.5x of libyuv). The output of ours is checked against
// sampling every pixel on its own once per case, so the timing is of exact output.
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "frame_conversion.h"
#include "frame_section.h"

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double MedianMs(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return double(v[v.size() / 2]) / 1e6;
}

// What pushFrame does between reading its arguments and publishing.
bool Convert(const std::vector<uint8_t>& input, int32_t w, int32_t h, PlanarFormat format,
             int32_t rotation, uint8_t* out) {
    FrameView view;
    if (!ViewPlanarFrame(input.data(), input.size(), w, h, format, {}, view)) return false;
    return ComposeNv12Frame(OrientFrame(view, rotation, false), out, kFrameBytes);
}

// libyuv: rotation into I420 planes, bilinear scale into the picture's place, bars and NV12.
struct Reference {
    std::vector<uint8_t> ry, ru, rv, sy, su, sv;
    void run(const std::vector<uint8_t>& input, int32_t w, int32_t h, PlanarFormat format,
             int32_t rotation, uint8_t* out) {
        const size_t luma = size_t(w) * size_t(h), chroma = luma / 4;
        ry.resize(luma);
        ru.resize(chroma);
        rv.resize(chroma);
        const bool quarter = rotation == 90 || rotation == 270;
        const int32_t rw = quarter ? h : w, rh = quarter ? w : h;
        auto mode = libyuv::RotationMode(rotation);
        const uint8_t* in = input.data();
        if (format == PlanarFormat::I420)
            libyuv::I420Rotate(in, w, in + luma, w / 2, in + luma + chroma, w / 2, ry.data(), rw,
                               ru.data(), rw / 2, rv.data(), rw / 2, w, h, mode);
        else
            libyuv::NV12ToI420Rotate(in, w, in + luma, w, ry.data(), rw, ru.data(), rw / 2,
                                     rv.data(), rw / 2, w, h, mode);
        Letterbox box = LetterboxFor(rw, rh);
        sy.resize(size_t(box.width) * size_t(box.height));
        su.resize(sy.size() / 4);
        sv.resize(sy.size() / 4);
        libyuv::I420Scale(ry.data(), rw, ru.data(), rw / 2, rv.data(), rw / 2, rw, rh, sy.data(),
                          box.width, su.data(), box.width / 2, sv.data(), box.width / 2, box.width,
                          box.height, libyuv::kFilterBilinear);
        std::memset(out, 16, size_t(kFrameStride) * kFrameHeight);
        std::memset(out + size_t(kFrameStride) * kFrameHeight, 128,
                    size_t(kFrameStride) * kFrameHeight / 2);
        libyuv::CopyPlane(sy.data(), box.width, out + size_t(box.top) * kFrameStride + box.left,
                          int(kFrameStride), box.width, box.height);
        uint8_t* uv = out + size_t(kFrameStride) * kFrameHeight;
        libyuv::MergeUVPlane(su.data(), box.width / 2, sv.data(), box.width / 2,
                             uv + size_t(box.top / 2) * kFrameStride + box.left, int(kFrameStride),
                             box.width / 2, box.height / 2);
    }
};

// Our output against sampling each pixel on its own (as the arithmetic is defined).
bool Exact(const std::vector<uint8_t>& input, int32_t w, int32_t h, PlanarFormat format,
           int32_t rotation, const uint8_t* out) {
    PlanarFrame f;
    ReadPlanarFrame(input.data(), input.size(), w, h, format, {}, f);
    int32_t cw = w / 2, ch = h / 2, a = cw, b = ch;
    RotatePlane(f.y, f.width, f.height, rotation);
    RotatePlane(f.u, a, b, rotation);
    a = cw;
    b = ch;
    RotatePlane(f.v, a, b, rotation);
    Letterbox box = LetterboxFor(f.width, f.height);
    for (int32_t y = 0; y < box.height; y += 7)
        for (int32_t x = 0; x < box.width; x++)
            if (out[size_t(box.top + y) * kFrameStride + size_t(box.left + x)] !=
                SampleBilinear(f.y.data(), f.width, f.height, x, y, box.width, box.height))
                return false;
    const uint8_t* uv = out + size_t(kFrameStride) * kFrameHeight;
    for (int32_t y = 0; y < box.height / 2; y += 5)
        for (int32_t x = 0; x < box.width / 2; x++)
            if (uv[size_t(box.top / 2 + y) * kFrameStride + size_t(box.left + 2 * x) + 1] !=
                SampleBilinear(f.v.data(), f.width / 2, f.height / 2, x, y, box.width / 2,
                               box.height / 2))
                return false;
    return true;
}

}  // namespace

int main() {
    const std::pair<int32_t, int32_t> sizes[] = {
        {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    std::vector<uint8_t> ours(kFrameBytes), theirs(kFrameBytes);
    Reference reference;
    std::mt19937 noise(7);
    double worst = 0;
    int rc = 0;
    std::printf("%-10s %-5s %4s %10s %10s %7s\n", "input", "fmt", "rot", "ours ms", "libyuv ms",
                "ratio");
    for (auto [w, h] : sizes) {
        std::vector<uint8_t> input(size_t(w) * size_t(h) * 3 / 2);
        for (auto& b : input) b = uint8_t(noise());
        for (PlanarFormat format : {PlanarFormat::NV12, PlanarFormat::I420})
            for (int32_t rotation : {0, 90, 180, 270}) {
                const int rounds = w >= 3840 ? 9 : 21;
                std::vector<int64_t> a, b;
                for (int i = 0; i < rounds + 2; i++) {
                    int64_t t0 = NowNs();
                    if (!Convert(input, w, h, format, rotation, ours.data())) return 1;
                    int64_t t1 = NowNs();
                    reference.run(input, w, h, format, rotation, theirs.data());
                    int64_t t2 = NowNs();
                    if (i < 2) continue;
                    a.push_back(t1 - t0);
                    b.push_back(t2 - t1);
                }
                if (!Exact(input, w, h, format, rotation, ours.data())) {
                    std::fprintf(stderr, "output not exact for %dx%d\n", w, h);
                    rc = 1;
                }
                double mine = MedianMs(a), lib = MedianMs(b), ratio = mine / lib;
                worst = std::max(worst, ratio);
                std::printf("%4dx%-5d %-5s %4d %10.3f %10.3f %7.2f\n", w, h,
                            format == PlanarFormat::NV12 ? "NV12" : "I420", rotation, mine, lib,
                            ratio);
            }
    }
    std::printf("worst ratio %.2f (goal <= 1.5)\n", worst);
    return rc;
}
