// The feeder's picture reader and composer over arbitrary sizes, layouts and bytes: nothing
// may be read outside the input, and whatever is accepted composes into the camera's picture.
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame_conversion.h"
#include "frame_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Header: width, height (16 bits each), format and rotation (one byte), three layouts of
    // offset and stride (32 bits each, as JavaScript gives them), then the picture bytes.
    if (size < 34) return 0;
    auto u16 = [&](size_t at) { return int32_t(data[at] | data[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        return uint64_t(data[at]) | uint64_t(data[at + 1]) << 8 | uint64_t(data[at + 2]) << 16 |
               uint64_t(data[at + 3] & 0x7F) << 24;
    };
    const int32_t width = u16(0) % 4100, height = u16(2) % 4100;
    const PlanarFormat format = data[4] & 1 ? PlanarFormat::NV12 : PlanarFormat::I420;
    const int32_t rotations[] = {0, 90, 180, 270};
    const int32_t rotation = rotations[data[5] & 3];
    std::vector<PlaneLayout> layouts;
    for (size_t i = 0, planes = data[4] >> 1 & 3; i < planes; i++)
        layouts.push_back({u32(10 + 8 * i), u32(14 + 8 * i)});
    // A copy of exactly the picture bytes, so the sanitizer sees any read past them.
    std::vector<uint8_t> bytes(data + 34, data + size);
    PlanarFrame frame;
    if (!ReadPlanarFrame(bytes.data(), bytes.size(), width, height, format, layouts, frame))
        return 0;
    int32_t cw = frame.width / 2, ch = frame.height / 2, w = cw, h = ch;
    RotatePlane(frame.y, frame.width, frame.height, rotation);
    RotatePlane(frame.u, w, h, rotation);
    w = cw;
    h = ch;
    RotatePlane(frame.v, w, h, rotation);
    if (data[5] & 4) MirrorPlanes(frame);
    static std::vector<uint8_t> out(kFrameBytes);
    if (!ComposeNv12Frame(frame, out.data(), out.size())) __builtin_trap();
    // The in-place path pushFrame takes must accept the same input and give the same picture.
    FrameView view;
    if (!ViewPlanarFrame(bytes.data(), bytes.size(), width, height, format, layouts, view))
        __builtin_trap();
    static std::vector<uint8_t> direct(kFrameBytes);
    if (!ComposeNv12Frame(OrientFrame(view, rotation, data[5] & 4), direct.data(), direct.size()) ||
        direct != out)
        __builtin_trap();
    return 0;
}
