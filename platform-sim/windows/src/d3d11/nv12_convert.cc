#include "nv12_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The row loops are built twice, for AVX2 and for the x86-64 baseline, and chosen when the
// library loads: with AVX2 the compiler turns them into 8-wide integer arithmetic. Not under
// ThreadSanitizer: the chooser runs while the library is relocated, before the sanitizer's
// runtime is set up, and its instrumented entry would crash there.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SIM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SIM_VECTOR_CLONES
#endif

namespace sim::d3d11 {
namespace {

// Pixel rows are bytes; the loops read and write them as 32-bit words.
typedef uint32_t __attribute__((may_alias)) Pixel;

constexpr double kOne = 65536.0;

int32_t q16(double value) {
    return int32_t(std::lround(value * kOne));
}

uint8_t clamp8(int32_t value) {
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Bilinear taps for one axis, sampling at pixel centres: output i reads source positions
// first[i] and first[i] + 1 (or first[i] again at the edge) with weight[i] / 256 on the second.
struct Taps {
    std::vector<uint32_t> first, second;
    std::vector<uint32_t> weight;
};

Taps taps(uint32_t from, uint32_t to) {
    Taps t;
    t.first.resize(to);
    t.second.resize(to);
    t.weight.resize(to);
    for (uint32_t i = 0; i < to; i++) {
        // Source position of the output centre, in 1/256 pixel: ((i + 0.5) * from / to - 0.5).
        int64_t pos = ((2 * int64_t(i) + 1) * from * 256 - int64_t(to) * 256) / (2 * int64_t(to));
        if (pos < 0) pos = 0;
        uint32_t first = uint32_t(pos >> 8);
        uint32_t weight = uint32_t(pos & 255);
        if (first >= from - 1) {
            first = from - 1;
            weight = 0;
        }
        t.first[i] = first;
        t.second[i] = std::min(first + 1, from - 1);
        t.weight[i] = weight;
    }
    return t;
}

// out = a + (b - a) * wy / 256, byte by byte.
SIM_VECTOR_CLONES
void blend(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
           size_t n, uint32_t wy) {
    uint32_t wa = 256 - wy;
    for (size_t i = 0; i < n; i++) out[i] = uint8_t((a[i] * wa + b[i] * wy + 128) >> 8);
}

// Each output pixel from two source pixels of the row, channel by channel.
SIM_VECTOR_CLONES
void resampleRow(const Pixel* __restrict line, Pixel* __restrict out,
                 const uint32_t* __restrict first, const uint32_t* __restrict second,
                 const uint32_t* __restrict weight, uint32_t n) {
    for (uint32_t x = 0; x < n; x++) {
        uint32_t p = line[first[x]], q = line[second[x]], w = weight[x], wa = 256 - w;
        uint32_t c0 = ((p & 255) * wa + (q & 255) * w + 128) >> 8;
        uint32_t c1 = (((p >> 8) & 255) * wa + ((q >> 8) & 255) * w + 128) >> 8;
        uint32_t c2 = (((p >> 16) & 255) * wa + ((q >> 16) & 255) * w + 128) >> 8;
        uint32_t c3 = ((p >> 24) * wa + (q >> 24) * w + 128) >> 8;
        out[x] = c0 | (c1 << 8) | (c2 << 16) | (c3 << 24);
    }
}

// One output row of 4-byte pixels: the source rows blended vertically, then resampled
// horizontally. Returns a pointer to the row (the source row itself when nothing needs doing).
class RowScaler {
  public:
    RowScaler(const RgbPicture& source, uint32_t width, uint32_t height)
        : source_(source),
          identityX_(source.width == width),
          columns_(taps(source.width, width)),
          rows_(taps(source.height, height)),
          blended_(size_t(source.width) * 4),
          scaled_(size_t(width) * 4) {}

    const uint8_t* row(uint32_t y) {
        const uint8_t* a = source_.bytes + source_.pitch * rows_.first[y];
        const uint8_t* line = a;
        uint32_t wy = rows_.weight[y];
        if (wy != 0) {
            blend(a, source_.bytes + source_.pitch * rows_.second[y], blended_.data(),
                  blended_.size(), wy);
            line = blended_.data();
        }
        if (identityX_) return line;
        resample(line, scaled_.data());
        return scaled_.data();
    }

  private:
    void resample(const uint8_t* line, uint8_t* out) const {
        resampleRow(reinterpret_cast<const Pixel*>(line), reinterpret_cast<Pixel*>(out),
                    columns_.first.data(), columns_.second.data(), columns_.weight.data(),
                    uint32_t(columns_.first.size()));
    }

    RgbPicture source_;
    bool identityX_;
    Taps columns_, rows_;
    std::vector<uint8_t> blended_, scaled_;
};

// One row of 4-byte pixels to Y. R is at bit `rShift`, B at bit `bShift`, G at bit 8.
SIM_VECTOR_CLONES
void lumaRow(const Pixel* __restrict pixels, uint8_t* __restrict out, uint32_t width,
             uint32_t rShift, uint32_t bShift, const YuvMatrix& m) {
    const int32_t yr = m.y[0], yg = m.y[1], yb = m.y[2], yo = m.yOffset;
    for (uint32_t x = 0; x < width; x++) {
        uint32_t p = pixels[x];
        int32_t r = int32_t((p >> rShift) & 255), g = int32_t((p >> 8) & 255),
                b = int32_t((p >> bShift) & 255);
        int32_t v = (yr * r + yg * g + yb * b + yo) >> 16;
        out[x] = clamp8(v);
    }
}

// Two rows of 4-byte pixels to one CbCr row: each sample from the sum of a 2 x 2 block.
SIM_VECTOR_CLONES
void chromaRow(const Pixel* __restrict top, const Pixel* __restrict bottom, uint8_t* __restrict out,
               uint32_t width, uint32_t rShift, uint32_t bShift, const YuvMatrix& m) {
    const int32_t ur = m.u[0], ug = m.u[1], ub = m.u[2];
    const int32_t vr = m.v[0], vg = m.v[1], vb = m.v[2];
    // Two more bits of shift for the sum of four, and the offset four times over.
    const int32_t uvo = (m.uvOffset - (1 << 15)) * 4 + (1 << 17);
    for (uint32_t i = 0; i < width / 2; i++) {
        uint32_t p0 = top[2 * i], p1 = top[2 * i + 1], p2 = bottom[2 * i], p3 = bottom[2 * i + 1];
        int32_t r = int32_t(((p0 >> rShift) & 255) + ((p1 >> rShift) & 255) +
                            ((p2 >> rShift) & 255) + ((p3 >> rShift) & 255));
        int32_t g =
            int32_t(((p0 >> 8) & 255) + ((p1 >> 8) & 255) + ((p2 >> 8) & 255) + ((p3 >> 8) & 255));
        int32_t b = int32_t(((p0 >> bShift) & 255) + ((p1 >> bShift) & 255) +
                            ((p2 >> bShift) & 255) + ((p3 >> bShift) & 255));
        int32_t u = (ur * r + ug * g + ub * b + uvo) >> 18;
        int32_t v = (vr * r + vg * g + vb * b + uvo) >> 18;
        out[2 * i] = clamp8(u);
        out[2 * i + 1] = clamp8(v);
    }
}

}  // namespace

YuvMatrix yuvMatrix(bool limitedRgbIn, bool bt709, bool fullRangeOut) {
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    // Input RGB 16-235 is stretched to 0-255 first.
    const double inScale = limitedRgbIn ? 255.0 / 219.0 : 1.0;
    const double inOffset = limitedRgbIn ? 16.0 : 0.0;
    const double yScale = (fullRangeOut ? 1.0 : 219.0 / 255.0) * inScale;
    const double cScale = (fullRangeOut ? 1.0 : 224.0 / 255.0) * inScale;
    const double yBase = fullRangeOut ? 0.0 : 16.0;

    YuvMatrix m{};
    m.y[0] = q16(kr * yScale);
    m.y[2] = q16(kb * yScale);
    // The middle weight takes the rounding, so that grey maps exactly: the Y weights add up to
    // the scale, and the chroma weights to zero.
    m.y[1] = q16(yScale) - m.y[0] - m.y[2];
    m.u[0] = q16(-kr / (2 * (1 - kb)) * cScale);
    m.u[2] = q16(0.5 * cScale);
    m.u[1] = -m.u[0] - m.u[2];
    m.v[0] = q16(0.5 * cScale);
    m.v[2] = q16(-kb / (2 * (1 - kr)) * cScale);
    m.v[1] = -m.v[0] - m.v[2];
    m.yOffset = q16(yBase - yScale * inOffset) + (1 << 15);
    m.uvOffset = q16(128.0) + (1 << 15);
    return m;
}

void convertToNv12(const RgbPicture& source, const Nv12Picture& target, const YuvMatrix& matrix) {
    if (source.width == 0 || source.height == 0 || target.width < 2 || target.height < 2) return;
    RowScaler top(source, target.width, target.height);
    RowScaler bottom(source, target.width, target.height);
    uint8_t* uvPlane = target.bytes + target.pitch * target.height;
    const uint32_t rShift = source.rgba ? 0 : 16, bShift = source.rgba ? 16 : 0;
    for (uint32_t y = 0; y + 1 < target.height; y += 2) {
        const uint8_t* a = top.row(y);
        const uint8_t* b = bottom.row(y + 1);
        uint8_t* yTop = target.bytes + target.pitch * y;
        uint8_t* uv = uvPlane + target.pitch * (y / 2);
        // Rows of 4-byte pixels, read as little-endian 32-bit words.
        const auto* top32 = reinterpret_cast<const Pixel*>(a);
        const auto* bottom32 = reinterpret_cast<const Pixel*>(b);
        lumaRow(top32, yTop, target.width, rShift, bShift, matrix);
        lumaRow(bottom32, yTop + target.pitch, target.width, rShift, bShift, matrix);
        chromaRow(top32, bottom32, uv, target.width, rShift, bShift, matrix);
    }
}

void fillNv12(const Nv12Picture& target, uint8_t y, uint8_t u, uint8_t v) {
    for (uint32_t row = 0; row < target.height; row++) {
        std::memset(target.bytes + target.pitch * row, y, target.width);
    }
    uint8_t* uvPlane = target.bytes + target.pitch * target.height;
    for (uint32_t row = 0; row < target.height / 2; row++) {
        uint8_t* line = uvPlane + target.pitch * row;
        for (uint32_t x = 0; x + 1 < target.width; x += 2) {
            line[x] = u;
            line[x + 1] = v;
        }
    }
}

}  // namespace sim::d3d11
