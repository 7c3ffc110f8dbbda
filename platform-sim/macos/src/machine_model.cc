/*
 * Adapts the machine's shared model to the macOS families' shapes. Cursor positions become
 * whole-pixel pairs, and Quartz button numbers map onto the model's button keys. The model's
 * windows become Window records, with closed windows left out.
 */
#include "machine_model.h"

#include <cmath>
#include <cstdint>

#include "model/input_state.h"
#include "model/processes.h"
#include "model/windows.h"
#include "platform_sim/machine.h"

namespace sim::macos {

std::pair<int, int> cursorPosition() {
    model::Point p = model::cursorPosition();
    return {int(p.x), int(p.y)};
}

void moveCursor(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // Rounds to the nearest pixel and clamps to ±1e9 so the int32 conversion cannot overflow: 2.5
    // becomes 3, and 5e12 becomes 1000000000.
    auto whole = [](double v) {
        v = std::round(v);
        return int32_t(v < -1e9 ? -1e9 : v > 1e9 ? 1e9 : v);
    };
    model::moveCursor(model::Point{whole(x), whole(y)});
}

namespace {
// Numbers outside 0 to 4 map to 0, which setButton ignores and buttonDown reports as up.
int virtualKey(int64_t number) {
    switch (number) {
        case 0:
            return model::kLeftButton;
        case 1:
            return model::kRightButton;
        case 2:
            return model::kMiddleButton;
        case 3:
            return model::kXButton1;
        case 4:
            return model::kXButton2;
        default:
            return 0;
    }
}
}  // namespace

void setButton(int64_t number, bool down) {
    if (int vk = virtualKey(number)) model::setKeyDown(vk, down);
}

bool buttonDown(int64_t number) {
    int vk = virtualKey(number);
    return vk != 0 && model::keyDown(vk);
}

std::vector<Window> windows() {
    std::vector<Window> out;
    for (const auto& w : model::windows()) {
        // Minimised windows stay in the list, with onScreen false.
        if (w.closed) continue;
        Window m;
        m.number = uint32_t(w.index) + 1;
        m.pid = w.pid;
        m.x = w.rect.left;
        m.y = w.rect.top;
        m.width = w.rect.width();
        m.height = w.rect.height();
        m.onScreen = !w.minimised;
        m.title = w.title;
        m.layer = w.layer;
        out.push_back(m);
    }
    return out;
}

// Pid 0 never counts as running.
bool processRunning(uint32_t pid) {
    return pid != 0 && model::isRunning(pid);
}

}  // namespace sim::macos
