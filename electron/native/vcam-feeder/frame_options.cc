// The rules pushFrame applies to its options.
#include "frame_options.h"

int32_t NormaliseRotation(int32_t rotation) {
    int32_t r = ((rotation % 360) + 360) % 360;
    return r == 0 || r == 90 || r == 180 || r == 270 ? r : 0;
}

PushOutcome ReadFrameOptions(const FrameOptions& options, FrameRequest& request) {
    request.width = options.width;
    request.height = options.height;
    request.rotation = NormaliseRotation(options.rotation);
    request.mirror = options.mirror;
    request.format = PlanarFormat::I420;
    if (options.formatGiven) {
        if (!options.formatRead) return PushOutcome::Refused;
        if (options.format == "NV12")
            request.format = PlanarFormat::NV12;
        else if (options.format != "I420")
            return PushOutcome::Refused;
    }
    request.layouts.clear();
    if (!options.layoutGiven) return PushOutcome::Ready;
    for (size_t i = 0; i < options.layouts.size() && i < 4; i++) {
        auto [offset, stride] = options.layouts[i];
        if (offset < 0 || stride < 0) return PushOutcome::Refused;
        request.layouts.push_back({uint64_t(offset), uint64_t(stride)});
    }
    if (request.layouts.size() != PlaneCount(request.format)) return PushOutcome::Dropped;
    return PushOutcome::Ready;
}
