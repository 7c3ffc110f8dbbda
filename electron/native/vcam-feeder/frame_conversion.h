// Turning a picture from the shell (NV12 or I420 of any even size) into the camera's picture:
// separate planes, rotation, mirroring, then bilinear scaling onto black bars in NV12 1920 x
// 1080. The arithmetic is fixed (double precision, centre-aligned): the same input always gives
// the same bytes, whichever way the loops run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class PlanarFormat { NV12, I420 };

struct PlaneLayout {
    uint64_t offset = 0;
    uint64_t stride = 0;
};

struct PlanarFrame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> y, u, v;  // no padding: width x height, then (width/2) x (height/2)
};

inline constexpr int32_t kMaxInputSide = 4096;

// The plane count of a format: 2 for NV12, 3 for I420.
size_t PlaneCount(PlanarFormat format);

// Copies the picture's planes out of `bytes` (length `length`) into `frame`. False, with nothing
// written, unless the size is even and within 1 ... 4096 and every plane's rows lie inside the
// bytes. A layout count other than the format's plane count means the default layouts.
bool ReadPlanarFrame(const uint8_t* bytes, uint64_t length, int32_t width, int32_t height,
                     PlanarFormat format, const std::vector<PlaneLayout>& layouts,
                     PlanarFrame& frame);

// Rotates one plane clockwise by 90, 180 or 270 degrees (any other non-zero value: 270) and
// updates its size.
void RotatePlane(std::vector<uint8_t>& plane, int32_t& width, int32_t& height, int32_t rotation);

// Reverses every row of the three planes.
void MirrorPlanes(PlanarFrame& frame);

// One destination sample of the centre-aligned bilinear mapping, rounded half away from zero.
uint8_t SampleBilinear(const uint8_t* plane, int32_t sourceWidth, int32_t sourceHeight, int32_t x,
                       int32_t y, int32_t destinationWidth, int32_t destinationHeight);

// Where a picture of this size lands in the camera's picture: scaled size and offsets.
struct Letterbox {
    int32_t width = 0, height = 0, left = 0, top = 0;
};
Letterbox LetterboxFor(int32_t width, int32_t height);
// The same on a canvas of another size.
Letterbox LetterboxOn(int32_t width, int32_t height, int32_t canvasWidth, int32_t canvasHeight);

// Writes the frame, scaled to fit and centred on black bars, as one NV12 1920 x 1080 picture of
// 3110400 bytes at `destination`. False when the destination is missing or short, or the frame
// has no size.
bool ComposeNv12Frame(const PlanarFrame& frame, uint8_t* destination, size_t destinationLength);

// The same conversion without copying, turning or mirroring planes first: the input's planes
// are read where they lie, through views that turn and mirror the way RotatePlane and
// MirrorPlanes do, so the picture is the same byte for byte while a large input costs no
// second and third copy of itself.
struct PlaneView {
    const uint8_t* base = nullptr;  // sample (x, y) is at base + y x rowStep + x x columnStep
    ptrdiff_t columnStep = 1, rowStep = 0;
    int32_t width = 0, height = 0;
};
struct FrameView {
    PlaneView y, u, v;
};
// The input's planes in place, accepted by the rules of ReadPlanarFrame.
bool ViewPlanarFrame(const uint8_t* bytes, uint64_t length, int32_t width, int32_t height,
                     PlanarFormat format, const std::vector<PlaneLayout>& layouts, FrameView& view);
// The view rotated clockwise (as RotatePlane) and then, when asked, mirrored.
FrameView OrientFrame(const FrameView& view, int32_t rotation, bool mirror);
bool ComposeNv12Frame(const FrameView& view, uint8_t* destination, size_t destinationLength);
// The composition onto an NV12 canvas of any even size (the camera's picture is the one of
// 1920 x 1080): canvasWidth x canvasHeight luma bytes, then half as many chroma bytes, rows
// canvasWidth bytes apart. The same arithmetic at every size, so small canvases show how the
// camera's picture is made. False when the destination is missing, the frame has no size or the
// canvas is not even and at least 2 x 2.
bool ComposeNv12Canvas(const FrameView& view, uint8_t* destination, int32_t canvasWidth,
                       int32_t canvasHeight);
