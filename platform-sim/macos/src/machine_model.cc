#include "machine_model.h"

#include <cmath>
#include <cstdint>

#include "../../windows/src/user/machine_windows.h"
#include "model/input_state.h"
#include "model/processes.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace sim::macos {

std::pair<int, int> cursorPosition() {
    model::Point p = model::cursorPosition();
    return {int(p.x), int(p.y)};
}

void moveCursor(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    auto whole = [](double v) {
        v = std::round(v);
        return int32_t(v < -1e9 ? -1e9 : v > 1e9 ? 1e9 : v);
    };
    model::moveCursor(model::Point{whole(x), whole(y)});
}

namespace {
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

namespace {
// The window level each described window starts at (0: the normal level).
std::vector<int32_t> parseLayers(const desc::Field& section) {
    std::vector<int32_t> layers;
    for (const auto& w : section.items()) {
        int64_t layer = w["layer"].integer(0);
        if (layer < INT32_MIN || layer > INT32_MAX) w["layer"].fail("expected a 32-bit level");
        layers.push_back(int32_t(layer));
    }
    return layers;
}
const desc::Section<std::vector<int32_t>> kLayers{"windows", parseLayers};
}  // namespace

std::vector<Window> windows() {
    const auto& described = kLayers.get();
    Json live = live::read(live::Area::windows);
    auto layerOf = [&](size_t i) {
        int32_t layer = i < described.size() ? described[i] : 0;
        // A live level that is no number leaves the described one.
        if (live.is_array() && i < live.size() && live[i].is_object()) {
            auto it = live[i].find("layer");
            if (it != live[i].end() && it->is_number_integer()) layer = it->get<int32_t>();
        }
        return layer;
    };
    std::vector<Window> out;
    for (const auto& w : sim::user::windows()) {
        if (w.closed) continue;
        Window m;
        m.number = uint32_t(w.index) + 1;
        m.pid = w.pid;
        m.x = w.rect.left;
        m.y = w.rect.top;
        m.width = w.rect.right - w.rect.left;
        m.height = w.rect.bottom - w.rect.top;
        m.onScreen = !w.minimised;
        m.title = toUtf8(w.title);
        m.layer = layerOf(size_t(w.index));
        out.push_back(m);
    }
    return out;
}

bool processRunning(uint32_t pid) {
    return pid != 0 && model::isRunning(pid);
}

}  // namespace sim::macos
