// pushFrame's options, plane layouts and pictures, each input composed onto a small canvas and
// compared byte for byte with a plain implementation of the conversion written here, which
// shares no code with the feeder's: reading the planes, turning, mirroring, the letterbox and the
// per-pixel bilinear sampling. The options' outcome (go, drop, refuse), the layouts' acceptance
// and every byte of the picture must agree, and nothing may be read outside the input.
//
// Input: canvas width and height selectors (one byte each), flags (mirror, format given, format
// readable, layout given, and the number of layout elements in bits 4 to 6), the format choice,
// width and height (signed 16 bits each), rotation (signed 32 bits), four layout elements of
// offset and stride (signed 32 bits each, as JavaScript gives them), then the picture's bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_conversion.h"
#include "frame_options.h"

namespace {

constexpr size_t kHeader = 44;

// ---- the reference ------------------------------------------------------------------------

struct Plane {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    uint8_t at(int32_t x, int32_t y) const { return bytes[size_t(y) * size_t(width) + size_t(x)]; }
};

struct RefOptions {
    PushOutcome outcome = PushOutcome::Ready;
    bool nv12 = false;
    int32_t rotation = 0;
    std::vector<std::pair<uint64_t, uint64_t>> layouts;  // as given, when given
};

// The option rules: an unreadable or unknown format string is refused, a negative layout value
// is refused, a layout count other than the plane count is dropped.
RefOptions ReferenceOptions(const FrameOptions& o) {
    RefOptions r;
    // Degrees clockwise, brought into 0 ... 359; only quarter turns count.
    int64_t degrees = int64_t(o.rotation) - 360 * int64_t(std::floor(double(o.rotation) / 360.0));
    r.rotation = degrees % 90 == 0 ? int32_t(degrees) : 0;
    if (o.formatGiven) {
        if (!o.formatRead) return {PushOutcome::Refused};
        if (o.format.size() == 4 && o.format[0] == 'N' && o.format[1] == 'V' &&
            o.format[2] == '1' && o.format[3] == '2')
            r.nv12 = true;
        else if (!(o.format.size() == 4 && o.format[0] == 'I' && o.format[1] == '4' &&
                   o.format[2] == '2' && o.format[3] == '0'))
            return {PushOutcome::Refused};
    }
    if (!o.layoutGiven) return r;
    size_t count = 0;
    for (const auto& [offset, stride] : o.layouts) {
        if (count == 4) break;
        if (offset < 0 || stride < 0) return {PushOutcome::Refused};
        r.layouts.emplace_back(uint64_t(offset), uint64_t(stride));
        count++;
    }
    if (count != (r.nv12 ? 2u : 3u)) r.outcome = PushOutcome::Dropped;
    return r;
}

// The planes where the layouts put them, every row inside the input; false (nothing read) when
// the size or any row does not fit.
bool ReferenceRead(const uint8_t* data, uint64_t length, int32_t w, int32_t h, const RefOptions& o,
                   Plane& y, Plane& u, Plane& v) {
    if (!data || w < 1 || h < 1 || w > 4096 || h > 4096 || w % 2 || h % 2) return false;
    const uint64_t cw = uint64_t(w) / 2, ch = uint64_t(h) / 2, luma = uint64_t(w) * uint64_t(h);
    std::vector<std::pair<uint64_t, uint64_t>> planes = o.layouts;
    if (planes.size() != (o.nv12 ? 2u : 3u)) {
        planes = {{0, uint64_t(w)}, {luma, o.nv12 ? uint64_t(w) : cw}};
        if (!o.nv12) planes.push_back({luma + cw * ch, cw});
    }
    auto fits = [&](const std::pair<uint64_t, uint64_t>& p, uint64_t rows, uint64_t rowBytes) {
        auto [offset, stride] = p;
        unsigned __int128 end =
            (unsigned __int128)offset + (unsigned __int128)stride * (rows - 1) + rowBytes;
        return stride >= rowBytes && end <= length;
    };
    if (!fits(planes[0], uint64_t(h), uint64_t(w))) return false;
    if (o.nv12 ? !fits(planes[1], ch, uint64_t(w))
               : !(fits(planes[1], ch, cw) && fits(planes[2], ch, cw)))
        return false;
    y = {w, h, {}};
    u = {int32_t(cw), int32_t(ch), {}};
    v = {int32_t(cw), int32_t(ch), {}};
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++)
            y.bytes.push_back(data[planes[0].first + uint64_t(r) * planes[0].second + uint64_t(c)]);
    for (uint64_t r = 0; r < ch; r++)
        for (uint64_t c = 0; c < cw; c++) {
            if (o.nv12) {
                const uint8_t* pair = data + planes[1].first + r * planes[1].second + 2 * c;
                u.bytes.push_back(pair[0]);
                v.bytes.push_back(pair[1]);
            } else {
                u.bytes.push_back(data[planes[1].first + r * planes[1].second + c]);
                v.bytes.push_back(data[planes[2].first + r * planes[2].second + c]);
            }
        }
    return true;
}

// Clockwise by 90, 180 or 270 degrees, then (when asked) each row reversed.
Plane ReferenceOrient(const Plane& p, int32_t rotation, bool mirror) {
    Plane out;
    const bool quarter = rotation == 90 || rotation == 270;
    out.width = quarter ? p.height : p.width;
    out.height = quarter ? p.width : p.height;
    for (int32_t y = 0; y < out.height; y++)
        for (int32_t x = 0; x < out.width; x++) {
            int32_t sx = mirror ? out.width - 1 - x : x;  // the mirror comes after the turn
            uint8_t b = 0;
            switch (rotation) {
                case 90:
                    b = p.at(y, p.height - 1 - sx);
                    break;
                case 180:
                    b = p.at(p.width - 1 - sx, p.height - 1 - y);
                    break;
                case 270:
                    b = p.at(p.width - 1 - y, sx);
                    break;
                default:
                    b = p.at(sx, y);
            }
            out.bytes.push_back(b);
        }
    return out;
}

// One sample of the centre-aligned bilinear mapping, every step in double precision.
uint8_t ReferenceSample(const Plane& p, int32_t x, int32_t y, int32_t dw, int32_t dh) {
    const double sx = ((x + 0.5) * p.width) / dw - 0.5;
    const double sy = ((y + 0.5) * p.height) / dh - 0.5;
    const double fx0 = std::floor(sx), fy0 = std::floor(sy);
    const int32_t x0 = fx0 < 0 ? 0 : fx0 > p.width - 1 ? p.width - 1 : int32_t(fx0);
    const int32_t y0 = fy0 < 0 ? 0 : fy0 > p.height - 1 ? p.height - 1 : int32_t(fy0);
    const int32_t x1 = x0 + 1 < p.width ? x0 + 1 : p.width - 1;
    const int32_t y1 = y0 + 1 < p.height ? y0 + 1 : p.height - 1;
    double fx = sx - fx0, fy = sy - fy0;
    fx = fx < 0 ? 0 : fx > 1 ? 1 : fx;
    fy = fy < 0 ? 0 : fy > 1 ? 1 : fy;
    const double value = (1 - fy) * (p.at(x0, y0) * (1 - fx) + p.at(x1, y0) * fx) +
                         (p.at(x0, y1) * (1 - fx) + p.at(x1, y1) * fx) * fy;
    const double rounded = std::round(value);  // halves away from zero
    return uint8_t(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// The picture scaled to fit the canvas, centred on black bars, as NV12.
std::vector<uint8_t> ReferenceCompose(const Plane& y, const Plane& u, const Plane& v, int32_t cw,
                                      int32_t ch) {
    std::vector<uint8_t> out(size_t(cw) * size_t(ch), 16);
    out.resize(out.size() * 3 / 2, 128);
    const double scale = std::fmin(double(ch) / y.height, double(cw) / y.width);
    auto even = [](double d) {
        int32_t n = int32_t(d);
        n -= n % 2;
        return n > 2 ? n : 2;
    };
    const int32_t dw = even(y.width * scale), dh = even(y.height * scale);
    int32_t left = (cw - dw) / 2, top = (ch - dh) / 2;
    left -= left % 2;
    top -= top % 2;
    for (int32_t r = 0; r < dh; r++)
        for (int32_t c = 0; c < dw; c++)
            out[size_t(top + r) * size_t(cw) + size_t(left + c)] = ReferenceSample(y, c, r, dw, dh);
    uint8_t* chroma = out.data() + size_t(cw) * size_t(ch);
    for (int32_t r = 0; r < dh / 2; r++)
        for (int32_t c = 0; c < dw / 2; c++) {
            uint8_t* at = chroma + size_t(top / 2 + r) * size_t(cw) + size_t(left + 2 * c);
            at[0] = ReferenceSample(u, c, r, dw / 2, dh / 2);
            at[1] = ReferenceSample(v, c, r, dw / 2, dh / 2);
        }
    return out;
}

// ---- the input ----------------------------------------------------------------------------

int32_t Signed16(const uint8_t* p) {
    return int16_t(uint16_t(p[0] | p[1] << 8));
}
int32_t Signed32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

FrameOptions OptionsOf(const uint8_t* d) {
    static const char* const kFormats[] = {"I420", "NV12", "nv12", "I42", "", "I420 ", "NV1"};
    FrameOptions o;
    o.mirror = d[2] & 1;
    o.formatGiven = d[2] & 2;
    o.formatRead = !(d[2] & 4);
    o.layoutGiven = d[2] & 8;
    o.format = kFormats[d[3] % 7];
    o.width = Signed16(d + 4);
    o.height = Signed16(d + 6);
    o.rotation = Signed32(d + 8);
    const size_t elements = (d[2] >> 4) & 7;
    for (size_t i = 0; i < elements && i < 4; i++)
        o.layouts.emplace_back(Signed32(d + 12 + 8 * i), Signed32(d + 16 + 8 * i));
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const int32_t canvasWidth = 2 * (1 + data[0] % 48), canvasHeight = 2 * (1 + data[1] % 32);
    const FrameOptions options = OptionsOf(data);
    // A copy of exactly the picture's bytes, so the sanitizer sees any read past them.
    const std::vector<uint8_t> picture(data + kHeader, data + size);

    FrameRequest request;
    const PushOutcome outcome = ReadFrameOptions(options, request);
    const RefOptions expected = ReferenceOptions(options);
    if (outcome != expected.outcome) __builtin_trap();
    if (outcome != PushOutcome::Ready) return 0;
    const bool nv12 = request.format == PlanarFormat::NV12;
    if (nv12 != expected.nv12 || request.rotation != expected.rotation ||
        request.width != options.width || request.height != options.height ||
        request.mirror != options.mirror || request.layouts.size() != expected.layouts.size())
        __builtin_trap();
    for (size_t i = 0; i < expected.layouts.size(); i++)
        if (request.layouts[i].offset != expected.layouts[i].first ||
            request.layouts[i].stride != expected.layouts[i].second)
            __builtin_trap();

    const uint8_t* bytes = picture.empty() ? nullptr : picture.data();
    FrameView view;
    const bool accepted = ViewPlanarFrame(bytes, picture.size(), request.width, request.height,
                                          request.format, request.layouts, view);
    Plane y, u, v;
    if (accepted !=
        ReferenceRead(bytes, picture.size(), options.width, options.height, expected, y, u, v))
        __builtin_trap();
    if (!accepted) return 0;

    std::vector<uint8_t> composed(size_t(canvasWidth) * size_t(canvasHeight) * 3 / 2);
    if (!ComposeNv12Canvas(OrientFrame(view, request.rotation, request.mirror), composed.data(),
                           canvasWidth, canvasHeight))
        __builtin_trap();
    const auto reference = ReferenceCompose(ReferenceOrient(y, expected.rotation, options.mirror),
                                            ReferenceOrient(u, expected.rotation, options.mirror),
                                            ReferenceOrient(v, expected.rotation, options.mirror),
                                            canvasWidth, canvasHeight);
    if (composed != reference) __builtin_trap();
    return 0;
}
