#include "monitors.h"

#include <algorithm>

namespace sim::display {
namespace {

const char kDefaultMonitors[] = R"json([
  { "name": "\\\\.\\DISPLAY1", "rect": [0, 0, 1920, 1200], "primary": true, "adapter": 0,
    "picture": { "kind": "animated" } }
])json";
SIM_DEFAULT_MACHINE_SECTION(monitors, "monitors", kDefaultMonitors);

Monitor fromJson(int index, const Json& j) {
    Monitor m;
    m.index = index;
    m.name = fromUtf8(j.value("name", "\\\\.\\DISPLAY" + std::to_string(index + 1)));
    if (j.contains("rect") && j["rect"].is_array() && j["rect"].size() == 4) {
        m.rect = {j["rect"][0].get<LONG>(), j["rect"][1].get<LONG>(), j["rect"][2].get<LONG>(),
                  j["rect"][3].get<LONG>()};
    }
    m.work = m.rect;
    if (j.contains("work") && j["work"].is_array() && j["work"].size() == 4) {
        m.work = {j["work"][0].get<LONG>(), j["work"][1].get<LONG>(), j["work"][2].get<LONG>(),
                  j["work"][3].get<LONG>()};
    }
    m.primary = j.value("primary", false);
    m.refreshHz = j.value("refreshHz", 60);
    if (m.refreshHz <= 0) m.refreshHz = 60;
    m.rotation = j.value("rotation", 0);
    m.adapter = j.value("adapter", 0);
    m.picture = j.value("picture", Json::object());
    return m;
}

}  // namespace

std::vector<Monitor> monitors() {
    Json described = description().value("monitors", Json::array());
    Json live = live::read(live::Area::monitors);
    std::vector<Monitor> result;
    size_t count = std::max(described.size(), live.is_array() ? live.size() : 0);
    for (size_t i = 0; i < count; i++) {
        Json entry = i < described.size() ? described[i] : Json::object();
        if (live.is_array() && i < live.size() && live[i].is_object()) entry.update(live[i]);
        if (entry.value("removed", false)) continue;
        result.push_back(fromJson(int(i), entry));
    }
    return result;
}

namespace {
// Real HMONITOR values are small tagged numbers too; 0x10001 keeps index 0 away from null.
constexpr uintptr_t kHandleBase = 0x10001;
}  // namespace

HMONITOR monitorHandle(int index) {
    return reinterpret_cast<HMONITOR>(kHandleBase + uintptr_t(index));
}

std::optional<Monitor> monitorFromHandle(HMONITOR monitor) {
    auto value = reinterpret_cast<uintptr_t>(monitor);
    if (value < kHandleBase) return std::nullopt;
    for (auto& m : monitors()) {
        if (uintptr_t(m.index) == value - kHandleBase) return m;
    }
    return std::nullopt;
}

RECT virtualScreen() {
    auto list = monitors();
    if (list.empty()) return RECT{};
    RECT r = list[0].rect;
    for (const auto& m : list) {
        r.left = std::min(r.left, m.rect.left);
        r.top = std::min(r.top, m.rect.top);
        r.right = std::max(r.right, m.rect.right);
        r.bottom = std::max(r.bottom, m.rect.bottom);
    }
    return r;
}

}  // namespace sim::display
