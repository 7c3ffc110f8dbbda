// Live state: machine state that processes change and share (a window closed, a monitor added, a
// registry value written), kept by area. Each area is its own document with its own generation,
// so that a change in one (a registry value) neither invalidates nor wakes the readers of
// another (the screen layout, capture).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace sim::live {

using Json = nlohmann::json;

// A new area is one line here and its name in live_state.cc.
enum class Area : uint8_t {
    monitors,
    windows,
    processes,
    sessions,
    desktops,
    registry,
    services,
    clipboard,
    cursors,
    devices,
    audio,
    wifi,
    accessibility,
    fileSecurity,
    codeSigning,
    cameras,
    displayDatabase,
    hooks,
    count
};

const char* name(Area area);
std::optional<Area> fromName(std::string_view name);

// The area's document: null until first written. Re-read from the root only when its
// generation moved.
Json read(Area area);
// Changes the area's document under the root's lock for it, bumps its generation and wakes every
// waiter of every process of the machine.
void update(Area area, const std::function<void(Json&)>& change);
// One atomic load.
uint32_t generation(Area area);

// The generations of the areas a reader depends on, to tell later whether any of them changed:
//   live::Watch watch{live::Area::windows, live::Area::monitors};
//   sim::waitUntil(lock, deadline, [&] { return watch.changed() || ...; });
class Watch {
  public:
    Watch(std::initializer_list<Area> areas);
    bool changed() const;
    void reset();

  private:
    std::vector<std::pair<Area, uint32_t>> seen_;
};

}  // namespace sim::live
