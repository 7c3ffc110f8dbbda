// Live state by area: <root>/state/live/<area>.json, each with its generation in the shared page.
#include <fstream>

#include "internal.h"

namespace sim {
namespace live {
namespace {

constexpr const char* kNames[] = {
    "monitors",      "windows",      "processes",   "sessions", "desktops",        "registry",
    "services",      "clipboard",    "cursors",     "devices",  "audio",           "wifi",
    "accessibility", "fileSecurity", "codeSigning", "cameras",  "displayDatabase", "hooks"};
static_assert(std::size(kNames) == core::kAreaCount, "every area has its name");

core::fs::path areaFile(const core::Machine& m, Area area) {
    return m.root / "state" / "live" / (std::string(name(area)) + ".json");
}
core::fs::path areaLock(const core::Machine& m, Area area) {
    return m.root / "state" / "live" / (std::string(name(area)) + ".lock");
}

Json readFile(const core::fs::path& path) {
    std::ifstream in(path);
    if (!in) return Json();
    Json j = Json::parse(in, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

}  // namespace

const char* name(Area area) {
    return kNames[size_t(area)];
}

std::optional<Area> fromName(std::string_view text) {
    for (size_t i = 0; i < core::kAreaCount; i++) {
        if (text == kNames[i]) return Area(i);
    }
    return std::nullopt;
}

uint32_t generation(Area area) {
    return core::page().liveGenerations[size_t(area)].load(std::memory_order_acquire);
}

Json read(Area area) {
    core::Machine& m = core::machine();
    auto& cache = m.live[size_t(area)];
    std::lock_guard<std::mutex> lock(cache.mutex);
    uint32_t gen = generation(area);
    if (gen != cache.generation) {
        core::FileLock fl(areaLock(m, area));
        cache.document = readFile(areaFile(m, area));
        cache.generation = gen;
    }
    return cache.document;
}

void update(Area area, const std::function<void(Json&)>& change) {
    core::Machine& m = core::machine();
    {
        core::FileLock fl(areaLock(m, area));
        Json j = readFile(areaFile(m, area));
        change(j);
        core::writeFileAtomically(areaFile(m, area), j.dump());
    }
    core::bumpArea(area);
}

Watch::Watch(std::initializer_list<Area> areas) {
    for (Area a : areas) seen_.emplace_back(a, generation(a));
}

bool Watch::changed() const {
    for (const auto& [area, gen] : seen_) {
        if (generation(area) != gen) return true;
    }
    return false;
}

void Watch::reset() {
    for (auto& [area, gen] : seen_) gen = generation(area);
}

}  // namespace live

void core::bumpArea(live::Area area) {
    SharedPage& p = page();
    p.liveGenerations[size_t(area)].fetch_add(1, std::memory_order_acq_rel);
    // Live changes can satisfy waits (a window closing, a process ending) in any process.
    wakeEveryProcess(p);
}

uint64_t hotStamp() {
    core::Machine& m = core::machine();
    uint64_t stamp =
        uint64_t(m.serial) << 32 |
        m.page->liveGenerations[size_t(live::Area::monitors)].load(std::memory_order_acquire);
    if (m.page->activeFaults.load(std::memory_order_acquire) != 0) stamp |= kFaultsPendingBit;
    return stamp;
}

}  // namespace sim
