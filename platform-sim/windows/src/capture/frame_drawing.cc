#include "frame_drawing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/input_state.h"
#include "model/pictures.h"

namespace sim::capture {

void drawFrame(const model::Surface& surface, const TargetState& state, abi::SizeInt32 content,
               int64_t now, bool cursor) {
    uint8_t* bytes = surface.memory->bytes.data();
    std::fill(bytes, bytes + size_t(surface.rowPitch) * surface.height, uint8_t(0));
    uint32_t w = uint32_t(std::max(content.Width, 0)), h = uint32_t(std::max(content.Height, 0));
    if (w == 0 || h == 0) return;
    if (w == surface.width && h == surface.height) {
        model::drawPicture(state.picture, state.refreshHz, now, bytes, w, h, surface.rowPitch);
    } else {
        std::vector<uint8_t> full(size_t(w) * h * 4);
        model::drawPicture(state.picture, state.refreshHz, now, full.data(), w, h, size_t(w) * 4);
        uint32_t cw = std::min(w, surface.width), ch = std::min(h, surface.height);
        for (uint32_t y = 0; y < ch; y++)
            std::memcpy(bytes + size_t(y) * surface.rowPitch, &full[size_t(y) * w * 4], cw * 4);
    }
    if (!cursor) return;
    // The machine's cursor, not GetCursorPos: drawing must not consume the system's faults.
    model::Point p = model::cursorPosition();
    // A small white arrow with a black edge, its tip at the hot spot.
    int x0 = p.x - state.rect.left, y0 = p.y - state.rect.top;
    for (int dy = 0; dy < 16; dy++) {
        for (int dx = 0; dx <= dy / 2 + 1 && dx < 10; dx++) {
            int x = x0 + dx, y = y0 + dy;
            if (x < 0 || y < 0 || uint32_t(x) >= std::min(w, surface.width) ||
                uint32_t(y) >= std::min(h, surface.height)) {
                continue;
            }
            uint8_t* px = bytes + size_t(y) * surface.rowPitch + size_t(x) * 4;
            uint8_t v = (dx == 0 || dx == dy / 2 + 1 || dy == 15) ? 0 : 255;
            px[0] = px[1] = px[2] = v;
            px[3] = 255;
        }
    }
}

}  // namespace sim::capture
