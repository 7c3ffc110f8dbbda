/*
 * Joins each connected monitor with the "monitors" description entry at the same index to build
 * display targets, supplying defaults for ids, names, device paths and mode lists. Every query
 * rebuilds the targets, so each one reflects the live monitor state at the moment it is called.
 * Layouts are lists of per-monitor settings: checkLayout validates them, applyLayout writes them
 * into the live monitors area, and saveLayout and savedLayout keep one layout per set of connected
 * displays, falling back to the boot layout. storedMode and storeMode keep one mode per monitor in
 * the same display database.
 */
#include "model/display_config.h"

#include <algorithm>
#include <map>

#include "model/monitors.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace sim::model {
namespace {

// What the description says of a display beyond its monitor entry.
struct TargetDesc {
    std::optional<std::string> friendlyName, devicePath;
    // Matches the "hdmi" name and the fallback outputTechnologyOf returns for an absent field.
    int32_t outputTechnology = 5;  // HDMI
    // When unset, displayTargets derives them from the adapter order and the monitor index.
    std::optional<uint32_t> targetId, sourceId;
    uint32_t bitsPerPixel = 32;
    uint16_t edidManufactureId = 0, edidProductCodeId = 0;
    std::vector<DisplayMode> modes;  // empty: the defaults
    // How the machine booted the display (live state may have changed it since).
    bool described = false;
    // When unset, the monitor's own rectangle stands in, both for the boot mode and for the
    // work-area insets.
    std::optional<Rect> rect, work;
    uint32_t refreshHz = 60;
    int rotation = 0;
    bool active = true;
};

std::optional<Rect> rectOf(const desc::Field& f) {
    if (!f.present()) return std::nullopt;
    // The four values are taken as left, top, right, bottom.
    auto r = f.rect();
    return Rect{r[0], r[1], r[2], r[3]};
}

int32_t outputTechnologyOf(const desc::Field& f) {
    static const std::map<std::string, int32_t> kNames = {
        {"other", -1},
        {"hd15", 0},
        {"dvi", 4},
        {"hdmi", 5},
        {"lvds", 6},
        {"displayport", 10},
        {"displayportEmbedded", 11},
        {"miracast", 15},
        {"indirectWired", 16},
        {"indirectVirtual", 17},
        {"internal", int32_t(0x80000000u)},
    };
    // Known names map through the table, and any other text or number is read as an integer.
    // Casting through uint32_t wraps large values: 2147483648 becomes -2147483648.
    if (!f.present()) return 5;
    if (f.json().is_string()) {
        auto it = kNames.find(f.json().get<std::string>());
        if (it == kNames.end()) {
            // "0x80000000" and decimal texts are numbers too.
            int64_t v = f.integer();
            return int32_t(uint32_t(v));
        }
        return it->second;
    }
    return int32_t(uint32_t(f.integer()));
}

uint32_t positive(const desc::Field& f, int64_t fallback, const char* what) {
    int64_t v = f.integer(fallback);
    // Accepts only 1 to 100000, and the fallback is checked too, so a fallback of -1 makes the
    // field required.
    if (v <= 0 || v > 100000) f.fail(std::string("expected ") + what);
    return uint32_t(v);
}

std::vector<TargetDesc> parseTargets(const desc::Field& section) {
    std::vector<TargetDesc> out;
    // An entry's position in the list is the monitor index that targetDesc later looks it up by.
    for (const auto& m : section.items()) {
        TargetDesc t;
        if (m["friendlyName"].present()) t.friendlyName = m["friendlyName"].string();
        if (m["devicePath"].present()) t.devicePath = m["devicePath"].string();
        t.outputTechnology = outputTechnologyOf(m["outputTechnology"]);
        if (m["targetId"].present()) t.targetId = uint32_t(m["targetId"].integer());
        if (m["sourceId"].present()) t.sourceId = uint32_t(m["sourceId"].integer());
        t.bitsPerPixel = positive(m["bitsPerPixel"], 32, "bits per pixel");
        t.edidManufactureId = uint16_t(m["edidManufactureId"].integer(0));
        t.edidProductCodeId = uint16_t(m["edidProductCodeId"].integer(0));
        t.described = true;
        t.rect = rectOf(m["rect"]);
        t.work = rectOf(m["work"]);
        int64_t refreshHz = m["refreshHz"].integer(60);
        // A non-positive rate here silently becomes 60, while the same value inside a mode is
        // reported as a failure.
        t.refreshHz = refreshHz > 0 ? uint32_t(refreshHz) : 60;  // as the monitor reads it
        t.rotation = int(m["rotation"].integer(0));
        t.active = m["active"].boolean(true);
        for (const auto& mode : m["modes"].items()) {
            // Width and height have no usable fallback, so both must be given. A mode's bits per
            // pixel defaults to the display's.
            t.modes.push_back({positive(mode["width"], -1, "a width in pixels"),
                               positive(mode["height"], -1, "a height in pixels"),
                               positive(mode["refreshHz"], 60, "a refresh rate in Hz"),
                               positive(mode["bitsPerPixel"], t.bitsPerPixel, "bits per pixel")});
        }
        out.push_back(std::move(t));
    }
    return out;
}
const desc::Section<std::vector<TargetDesc>> kTargets{"monitors", parseTargets};

bool rotatedSideways(int rotation) {
    return rotation == 90 || rotation == 270;
}

// A display lists its own mode and the common smaller ones unless the description lists its
// modes.
std::vector<DisplayMode> defaultModes(const DisplayMode& native) {
    static const std::pair<uint32_t, uint32_t> kCommon[] = {
        {2560, 1440}, {1920, 1200}, {1920, 1080}, {1680, 1050}, {1600, 900},
        {1280, 1024}, {1280, 720},  {1024, 768},  {800, 600},   {640, 480},
    };
    std::vector<DisplayMode> modes{native};
    // Example: with native 1920x1080, the list adds 1680x1050, 1600x900, 1280x1024, 1280x720,
    // 1024x768, 800x600 and 640x480. It skips 1920x1200 because its height is over 1080, and it
    // skips 1920x1080 because that is the native size. Each added mode runs at 60 Hz.
    for (auto [w, h] : kCommon) {
        if (w <= native.width && h <= native.height && !(w == native.width && h == native.height))
            modes.push_back({w, h, 60, native.bitsPerPixel});
    }
    return modes;
}

// The monitor interface class, as device paths of monitors end with it.
constexpr const wchar_t* kMonitorInterface = L"{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

std::wstring hex(uint32_t v) {
    wchar_t text[16];
    // Lowercase hex with no prefix; 16 characters hold any 32-bit value.
    swprintf(text, 16, L"%x", v);
    return text;
}

// The description of monitor `index` beyond its monitor entry (defaults for one it lacks).
const TargetDesc& targetDesc(int index) {
    // Kept static so the returned reference outlives the call. A negative index converts to a huge
    // size_t and also lands here, with `described` false.
    static const TargetDesc kUndescribed;
    const auto& descs = kTargets.get();
    return size_t(index) < descs.size() ? descs[size_t(index)] : kUndescribed;
}

}  // namespace

std::vector<DisplayTarget> displayTargets() {
    std::vector<DisplayTarget> out;
    std::map<int, uint32_t> sourcesOfAdapter;
    for (const auto& m : connectedMonitors()) {
        const TargetDesc& d = targetDesc(m.index);
        DisplayTarget t;
        t.monitor = m.index;
        t.adapter = m.adapter;
        // The counter advances even when the description fixes the source id. The first monitor on
        // an adapter gets 0 and the second gets 1.
        uint32_t nextSource = sourcesOfAdapter[m.adapter]++;
        t.sourceId = d.sourceId.value_or(nextSource);
        // Example: monitor index 2 gets 0x1102, which is 4354 in the decimal form the default
        // device path embeds.
        t.targetId = d.targetId.value_or(0x1100 + uint32_t(m.index));
        t.gdiName = fromUtf8(m.name);
        t.friendlyName =
            d.friendlyName ? fromUtf8(*d.friendlyName) : L"Simulated Monitor " + hex(m.index + 1);
        t.devicePath = d.devicePath
                           ? fromUtf8(*d.devicePath)
                           : L"\\\\?\\DISPLAY#SIM" + hex(0x1000 + m.index) + L"#5&1a2b3c&0&UID" +
                                 std::to_wstring(t.targetId) + L"#" + kMonitorInterface;
        t.outputTechnology = d.outputTechnology;
        t.edidManufactureId = d.edidManufactureId;
        t.edidProductCodeId = d.edidProductCodeId;
        // The boot mode is the described rectangle, unrotated.
        Rect boot = d.rect.value_or(m.rect);
        uint32_t bw = uint32_t(boot.width()), bh = uint32_t(boot.height());
        // A described 1080x1920 rectangle with rotation 90 yields a 1920x1080 boot mode.
        if (rotatedSideways(d.rotation)) std::swap(bw, bh);
        t.bootMode = {bw, bh, d.refreshHz, d.bitsPerPixel};
        t.modes = d.modes.empty() ? defaultModes(t.bootMode) : d.modes;
        // The current state comes from the live monitor, while the boot mode and mode list come
        // from the description.
        t.active = m.active;
        t.rect = m.rect;
        t.refreshHz = uint32_t(m.refreshHz);
        t.bitsPerPixel = d.bitsPerPixel;
        t.rotation = m.rotation;
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<DisplayTarget> displayTarget(int monitor) {
    // Rebuilds every target and returns a copy of the matching one.
    for (auto& t : displayTargets()) {
        if (t.monitor == monitor) return t;
    }
    return std::nullopt;
}

DisplayLayout currentLayout() {
    DisplayLayout layout;
    for (const auto& t : displayTargets()) {
        // Inactive monitors are left out, so the layout lists only displays in use.
        if (t.active) layout.push_back({t.monitor, t.rect, t.refreshHz, t.rotation});
    }
    return layout;
}

bool supportsSize(const DisplayTarget& target, uint32_t width, uint32_t height, uint32_t refreshHz,
                  int rotation) {
    // Layout rectangles are in displayed orientation and modes are unrotated, so a sideways
    // rotation swaps the size back before the search. A refresh rate of 0 accepts any rate.
    if (rotatedSideways(rotation)) std::swap(width, height);
    for (const auto& m : target.modes) {
        if (m.width == width && m.height == height && (refreshHz == 0 || m.refreshHz == refreshHz))
            return true;
    }
    return false;
}

LayoutProblem checkLayout(const DisplayLayout& layout) {
    // Checks run in order, and the first problem found is returned.
    if (layout.empty()) return LayoutProblem::noDisplay;
    auto targets = displayTargets();
    bool primary = false;
    for (size_t i = 0; i < layout.size(); i++) {
        const auto& s = layout[i];
        auto t = std::find_if(targets.begin(), targets.end(),
                              [&](const DisplayTarget& x) { return x.monitor == s.monitor; });
        if (t == targets.end()) return LayoutProblem::unknownMonitor;
        if (s.rotation != 0 && s.rotation != 90 && s.rotation != 180 && s.rotation != 270)
            return LayoutProblem::badRotation;
        if (s.rect.width() <= 0 || s.rect.height() <= 0 ||
            !supportsSize(*t, uint32_t(s.rect.width()), uint32_t(s.rect.height()), s.refreshHz,
                          s.rotation))
            return LayoutProblem::unsupportedMode;
        // Each entry is compared only with earlier ones. Strict comparisons let edges touch:
        // 0,0,1920,1080 and 1920,0,3840,1080 do not overlap.
        for (size_t j = 0; j < i; j++) {
            const Rect& o = layout[j].rect;
            if (layout[j].monitor == s.monitor) return LayoutProblem::sameMonitorTwice;
            if (s.rect.left < o.right && o.left < s.rect.right && s.rect.top < o.bottom &&
                o.top < s.rect.bottom)
                return LayoutProblem::overlap;
        }
        // Some display must sit at the origin to be the primary one.
        if (s.rect.left == 0 && s.rect.top == 0) primary = true;
    }
    return primary ? LayoutProblem::none : LayoutProblem::noPrimary;
}

void applyLayout(const DisplayLayout& layout) {
    auto targets = displayTargets();
    // The targets are computed before the update so the callback does not read the live state
    // again while it writes.
    live::update(live::Area::monitors, [&](Json& list) {
        if (!list.is_array()) list = Json::array();
        for (const auto& t : targets) {
            size_t i = size_t(t.monitor);
            while (list.size() <= i) list.push_back(Json::object());
            if (!list[i].is_object()) list[i] = Json::object();
            Json& m = list[i];
            auto s = std::find_if(layout.begin(), layout.end(),
                                  [&](const DisplaySetting& x) { return x.monitor == t.monitor; });
            if (s == layout.end()) {
                // A monitor missing from the layout is turned off, and its other fields are kept.
                m["active"] = false;
                m["primary"] = false;
                continue;
            }
            // The task bar keeps its place along the same edge: the work area keeps the insets
            // the description gives it.
            const TargetDesc& d = targetDesc(t.monitor);
            Rect rect = d.rect.value_or(t.rect);
            Rect work = d.work.value_or(rect);
            Rect r = s->rect;
            // Example: described 0,0,1920,1080 with work 0,0,1920,1040 has a bottom inset of 40. A
            // new rect of 1920,0,3840,1080 then gets work 1920,0,3840,1040. A negative inset
            // counts as 0.
            Rect w{r.left + std::max(0, work.left - rect.left),
                   r.top + std::max(0, work.top - rect.top),
                   r.right - std::max(0, rect.right - work.right),
                   r.bottom - std::max(0, rect.bottom - work.bottom)};
            // If the insets leave no area, the work area is the whole rectangle.
            if (w.right <= w.left || w.bottom <= w.top) w = r;
            m["active"] = true;
            m["rect"] = {r.left, r.top, r.right, r.bottom};
            m["work"] = {w.left, w.top, w.right, w.bottom};
            // Primary is whichever display sits at the origin, matching the rule checkLayout
            // enforces.
            m["primary"] = r.left == 0 && r.top == 0;
            m["refreshHz"] = s->refreshHz;
            m["rotation"] = s->rotation;
        }
    });
}

Json layoutJson(const DisplayLayout& layout) {
    Json list = Json::array();
    for (const auto& s : layout) {
        // The same shape layoutFromJson reads back.
        list.push_back({{"monitor", s.monitor},
                        {"rect", {s.rect.left, s.rect.top, s.rect.right, s.rect.bottom}},
                        {"refreshHz", s.refreshHz},
                        {"rotation", s.rotation}});
    }
    return list;
}

namespace {

// The layout the machine booted with: the described monitors that start active, of those
// connected now.
DisplayLayout bootLayout() {
    DisplayLayout layout;
    for (const auto& t : displayTargets()) {
        const TargetDesc& d = targetDesc(t.monitor);
        // Monitors with no description entry, or described as inactive, are not part of it.
        if (!d.described || !d.active) continue;
        layout.push_back({t.monitor, d.rect.value_or(t.rect), d.refreshHz, d.rotation});
    }
    return layout;
}

}  // namespace

namespace {

// The database keeps one layout per set of connected displays, as Windows does: the set is named
// by its displays' device paths, sorted.
Json connectedSet() {
    std::vector<std::string> paths;
    // Sorting makes the key independent of the order in which monitors are connected, and equal
    // sets compare equal as JSON arrays.
    for (const auto& t : displayTargets()) paths.push_back(toUtf8(t.devicePath));
    std::sort(paths.begin(), paths.end());
    return Json(paths);
}

DisplayLayout layoutFromJson(const Json& list) {
    DisplayLayout layout;
    for (const auto& s : list) {
        // A missing monitor, refresh rate or rotation reads as 0, 60 and 0.
        layout.push_back({s.value("monitor", 0),
                          Rect{s["rect"][0].get<int32_t>(), s["rect"][1].get<int32_t>(),
                               s["rect"][2].get<int32_t>(), s["rect"][3].get<int32_t>()},
                          s.value("refreshHz", 60u), s.value("rotation", 0)});
    }
    return layout;
}

}  // namespace

void saveLayout(const DisplayLayout& layout) {
    Json saved = layoutJson(layout);
    Json set = connectedSet();
    // The set and the saved JSON are built outside the callback. An existing entry for the set is
    // overwritten in place; otherwise a new one is appended.
    live::update(live::Area::displayDatabase, [&](Json& db) {
        if (!db.is_object()) db = Json::object();
        if (!db.contains("layouts") || !db["layouts"].is_array()) db["layouts"] = Json::array();
        for (auto& entry : db["layouts"]) {
            if (entry.is_object() && entry.value("displays", Json()) == set) {
                entry["layout"] = saved;
                return;
            }
        }
        db["layouts"].push_back({{"displays", set}, {"layout", saved}});
    });
}

DisplayLayout savedLayout() {
    Json db = live::read(live::Area::displayDatabase);
    Json set = connectedSet();
    if (db.is_object() && db.contains("layouts") && db["layouts"].is_array()) {
        for (const auto& entry : db["layouts"]) {
            if (entry.is_object() && entry.value("displays", Json()) == set &&
                entry.contains("layout") && entry["layout"].is_array())
                return layoutFromJson(entry["layout"]);
        }
    }
    // A display set never saved gets the layout the machine booted with.
    return bootLayout();
}

StoredMode storedMode(const DisplayTarget& target) {
    Json db = live::read(live::Area::displayDatabase);
    std::string key = std::to_string(target.monitor);
    // Entries are keyed by the monitor index as decimal text, as storeMode writes them.
    if (db.is_object() && db.contains("storedModes") && db["storedModes"].is_object() &&
        db["storedModes"].contains(key) && db["storedModes"][key].is_object()) {
        const Json& m = db["storedModes"][key];
        return {m.value("width", 0u), m.value("height", 0u), m.value("refreshHz", 60u),
                m.value("rotation", 0)};
    }
    int rotation = targetDesc(target.monitor).rotation;
    uint32_t w = target.bootMode.width, h = target.bootMode.height;
    // The boot mode is unrotated, so a sideways rotation swaps it to displayed size: 1920x1080 at
    // rotation 90 gives 1080x1920.
    if (rotatedSideways(rotation)) std::swap(w, h);
    return {w, h, target.bootMode.refreshHz, rotation};
}

void storeMode(int monitor, const StoredMode& mode) {
    live::update(live::Area::displayDatabase, [&](Json& db) {
        if (!db.is_object()) db = Json::object();
        if (!db.contains("storedModes") || !db["storedModes"].is_object())
            db["storedModes"] = Json::object();
        // Replaces any earlier mode stored for this monitor.
        db["storedModes"][std::to_string(monitor)] = {{"width", mode.width},
                                                      {"height", mode.height},
                                                      {"refreshHz", mode.refreshHz},
                                                      {"rotation", mode.rotation}};
    });
}

DisplayLayout withDisplayChanged(const DisplayLayout& layout, const DisplaySetting& changed,
                                 bool moveOthers) {
    DisplayLayout out = layout;
    auto self = std::find_if(out.begin(), out.end(),
                             [&](const DisplaySetting& s) { return s.monitor == changed.monitor; });
    // A monitor not yet in the layout is appended unchanged, and no other display moves.
    if (self == out.end()) {
        out.push_back(changed);
        return out;
    }
    Rect old = self->rect;
    *self = changed;
    if (!moveOthers) return out;
    // Example: 0,0,1920,1080 growing to 0,0,2560,1440 gives dx 640 and dy 360. A display whose
    // left edge is at 1920 moves to 2560; one starting left of the old right edge stays where it
    // is horizontally.
    int32_t dx = changed.rect.right - old.right, dy = changed.rect.bottom - old.bottom;
    for (auto& s : out) {
        if (s.monitor == changed.monitor) continue;
        if (s.rect.left >= old.right) {
            s.rect.left += dx;
            s.rect.right += dx;
        }
        if (s.rect.top >= old.bottom) {
            s.rect.top += dy;
            s.rect.bottom += dy;
        }
    }
    return out;
}

}  // namespace sim::model
