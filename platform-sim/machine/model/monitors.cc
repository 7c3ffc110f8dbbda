/*
 * Builds the monitor list from the description's "monitors" section, with overrides from the live
 * monitors area laid over it entry by entry. The described JSON is checked once at load, and each
 * call merges it with the live entries and parses it again. connectedMonitors keeps every entry
 * not marked removed, while monitors and monitor keep only the active ones. virtualScreen bounds
 * the active ones; the built-in section describes one 1920x1200 primary monitor.
 */
#include "model/monitors.h"

#include <algorithm>

#include "platform_sim/description.h"
#include "platform_sim/live.h"

namespace sim::model {
namespace {

Rect rectOf(const desc::Field& f, Rect fallback) {
    // An absent field gives `fallback`; a present one is read as left, top, right, bottom.
    if (!f.present()) return fallback;
    auto r = f.rect();
    return Rect{r[0], r[1], r[2], r[3]};
}

Monitor parseMonitor(int index, const desc::Field& f) {
    Monitor m;
    m.index = index;
    m.name = f["name"].string("\\\\.\\DISPLAY" + std::to_string(index + 1));
    // Every display has a place on the desktop: a monitor without one is refused at load.
    auto r = f["rect"].rect();
    m.rect = Rect{r[0], r[1], r[2], r[3]};
    m.work = rectOf(f["work"], m.rect);
    m.primary = f["primary"].boolean(false);
    m.refreshHz = int(f["refreshHz"].integer(60));
    // A zero or negative rate falls back to 60, the same as an absent one.
    if (m.refreshHz <= 0) m.refreshHz = 60;
    m.rotation = int(f["rotation"].integer(0));
    m.adapter = int(f["adapter"].integer(0));
    // A present "picture" must be an object; an absent one becomes an empty object.
    if (f["picture"].present() && !f["picture"].json().is_object())
        f["picture"].fail("expected an object");
    m.picture = f["picture"].present() ? f["picture"].json() : Json::object();
    m.active = f["active"].boolean(true);
    return m;
}

// The described entries as written (live entries are merged into them), checked at load.
Json parseDescribed(const desc::Field& f) {
    auto items = f.items();
    // The parsed monitors are discarded: parsing only makes a malformed entry fail at load, and
    // the raw JSON is kept so that live fields can be merged in later.
    for (size_t i = 0; i < items.size(); i++) parseMonitor(int(i), items[i]);
    return f.present() ? f.json() : Json::array();
}
const desc::Section<Json> kMonitors{"monitors", parseDescribed, R"json([
  { "name": "\\\\.\\DISPLAY1", "rect": [0, 0, 1920, 1200], "primary": true, "adapter": 0,
    "picture": { "kind": "animated" } }
])json"};

}  // namespace

std::vector<Monitor> connectedMonitors() {
    const Json& described = kMonitors.get();
    Json live = live::read(live::Area::monitors);
    std::vector<Monitor> result;
    // Live entries beyond the described ones add monitors; such an entry is parsed from its live
    // fields alone.
    size_t count = std::max(described.size(), live.is_array() ? live.size() : 0);
    for (size_t i = 0; i < count; i++) {
        Json base = i < described.size() ? described[i] : Json::object();
        Json entry = base;
        // update replaces top-level keys only, so a live "rect" replaces the whole rectangle.
        if (live.is_array() && i < live.size() && live[i].is_object()) entry.update(live[i]);
        std::string path = "monitors[" + std::to_string(i) + "]";
        // When the merged entry fails to parse, the described entry is used instead; a live-only
        // entry that fails is dropped.
        try {
            if (desc::Field(entry, path)["removed"].boolean(false)) continue;
            result.push_back(parseMonitor(int(i), desc::Field(entry, path)));
        } catch (const desc::Error&) {
            // A live override that is not a monitor: the described entry stands.
            if (i < described.size())
                result.push_back(parseMonitor(int(i), desc::Field(base, path)));
        }
    }
    return result;
}

std::vector<Monitor> monitors() {
    auto result = connectedMonitors();
    // Dropping inactive entries leaves gaps in the indices, which is why monitor() matches on the
    // index field rather than on position.
    std::erase_if(result, [](const Monitor& m) { return !m.active; });
    return result;
}

std::optional<Monitor> monitor(int index) {
    for (auto& m : monitors()) {
        if (m.index == index) return m;
    }
    return std::nullopt;
}

Rect virtualScreen() {
    auto list = monitors();
    // With no active monitor the virtual screen is the empty rect at the origin.
    if (list.empty()) return Rect{};
    // Starting from the first rect keeps the bounds from being stretched to the origin.
    Rect r = list[0].rect;
    for (const auto& m : list) {
        r.left = std::min(r.left, m.rect.left);
        r.top = std::min(r.top, m.rect.top);
        r.right = std::max(r.right, m.rect.right);
        r.bottom = std::max(r.bottom, m.rect.bottom);
    }
    return r;
}

}  // namespace sim::model
