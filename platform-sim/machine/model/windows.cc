/*
 * Rebuilds the window list on every call. It merges the described entries with the live "windows"
 * array by index, then resolves each one against the running processes and the machine clock. Both
 * sources use the kFields readers: a described field that fails to read fails the section, while a
 * failing live field is skipped. withProcess fills the fields that depend on others. closeAt only
 * ever moves a close time earlier, both against the merged view and against the live entry it
 * writes.
 */
#include "model/windows.h"

#include <algorithm>

#include "model/processes.h"
#include "model/sessions.h"
#include "platform_sim/description.h"
#include "platform_sim/live.h"

namespace sim::model {
namespace {

// A window's entry as read, before its process is looked up: the fields that default to what
// the process or another field gives are kept apart until then.
struct Entry {
    // Holds the described and live fields before withProcess turns them into a finished Window.
    Window window;
    // Left empty when unset, so that withProcess can fall back to the process's main thread.
    std::optional<uint32_t> thread;
    // Left empty when unset, so that withProcess can fall back to the window's rect.
    std::optional<Rect> frame;
};

// Accepts only integers from 0 to 4294967295.
uint32_t idOf(const desc::Field& f) {
    int64_t n = f.integer();
    if (n < 0 || n > int64_t(UINT32_MAX)) f.fail("expected a number from 0 to 4294967295");
    return uint32_t(n);
}

// Takes the four values in the order left, top, right, bottom.
Rect rectOf(const desc::Field& f) {
    auto r = f.rect();
    return Rect{r[0], r[1], r[2], r[3]};
}

DpiAwareness awarenessOf(const desc::Field& f) {
    // Names must match exactly, including case.
    static const std::pair<const char*, DpiAwareness> kNames[] = {
        {"unaware", DpiAwareness::unaware},
        {"system", DpiAwareness::system},
        {"perMonitor", DpiAwareness::perMonitor},
        {"perMonitorV2", DpiAwareness::perMonitorV2},
        {"unawareGdiScaled", DpiAwareness::unawareGdiScaled},
    };
    std::string name = f.string();
    for (const auto& [n, awareness] : kNames) {
        if (name == n) return awareness;
    }
    f.fail("expected \"unaware\", \"system\", \"perMonitor\", \"perMonitorV2\" or "
           "\"unawareGdiScaled\", found \"" + name + "\"");
}

// Each field of an entry and how it is read. A reader takes a present field and changes the
// entry only once the value has read, so a live value that does not read leaves the entry as it
// was.
using Reader = void (*)(Entry&, const desc::Field&);
// Each reader assigns only after its value has parsed, so a reader that throws leaves the entry
// unchanged. The table has no "index" entry, so no field can move a window.
const std::pair<const char*, Reader> kFields[] = {
    {"class", [](Entry& e, const desc::Field& f) { e.window.className = f.string(); }},
    {"title", [](Entry& e, const desc::Field& f) { e.window.title = f.string(); }},
    {"process", [](Entry& e, const desc::Field& f) { e.window.pid = idOf(f); }},
    {"thread", [](Entry& e, const desc::Field& f) { e.thread = idOf(f); }},
    {"rect", [](Entry& e, const desc::Field& f) { e.window.rect = rectOf(f); }},
    {"frame", [](Entry& e, const desc::Field& f) { e.frame = rectOf(f); }},
    {"visible", [](Entry& e, const desc::Field& f) { e.window.visible = f.boolean(); }},
    {"minimised", [](Entry& e, const desc::Field& f) { e.window.minimised = f.boolean(); }},
    {"foreground", [](Entry& e, const desc::Field& f) { e.window.foreground = f.boolean(); }},
    {"closed", [](Entry& e, const desc::Field& f) { e.window.closed = f.boolean(); }},
    {"closeAt", [](Entry& e, const desc::Field& f) { e.window.closeAtNs = f.integer(); }},
    {"layer",
     [](Entry& e, const desc::Field& f) {
         // Range-checks the value before narrowing it to int32_t.
         int64_t layer = f.integer();
         if (layer < INT32_MIN || layer > INT32_MAX) f.fail("expected a 32-bit window layer");
         e.window.layer = int32_t(layer);
     }},
    {"dpiAwareness", [](Entry& e, const desc::Field& f) { e.window.dpiAwareness = awarenessOf(f); }},
    {"picture",
     [](Entry& e, const desc::Field& f) {
         // The whole object replaces the picture; it is not merged with the earlier one.
         if (!f.json().is_object()) f.fail("expected an object");
         e.window.picture = f.json();
     }},
};

// Only keys that are present are read, so every absent field keeps its default from Window or
// Entry.
std::vector<Entry> parseDescribed(const desc::Field& section) {
    std::vector<Entry> entries;
    for (const auto& item : section.items()) {
        Entry e;
        for (const auto& [key, read] : kFields) {
            if (desc::Field f = item[key]; f.present()) read(e, f);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}
const desc::Section<std::vector<Entry>> kWindows{"windows", parseDescribed, R"json([
  { "class": "Shell_TrayWnd", "title": "", "process": 5000200, "rect": [0, 1152, 1920, 1200] },
  { "class": "Progman", "title": "Program Manager", "process": 5000200, "rect": [0, 0, 1920, 1200] }
])json"};

// The live entry's fields over the described ones, each that reads.
void applyLive(Entry& e, const Json& live, size_t index) {
    // A non-object live slot, such as a null, changes nothing. The empty objects that closeAt pads
    // with are also no-ops.
    if (!live.is_object()) return;
    desc::Field entry(live, "windows[" + std::to_string(index) + "]");
    for (const auto& [key, read] : kFields) {
        desc::Field f = entry[key];
        if (!f.present()) continue;
        // Errors are caught per field, so one bad live field does not stop the fields after it
        // from applying.
        try {
            read(e, f);
        } catch (const desc::Error&) {
            // Not a value of this field: the described one holds.
        }
    }
}

// The session defaults to the described console session and becomes the process's once the process
// is found. With pid 0 the window has no process and is not closed for that reason. A pid that is
// not running closes the window. The thread is the explicit one, else the process's main thread,
// else 0. closeAtNs is INT64_MAX by default, so only a set time can close the window here.
Window withProcess(const Entry& e, int64_t now) {
    Window w = e.window;
    w.frame = e.frame.value_or(w.rect);
    w.sessionId = describedConsoleSessionId();
    uint32_t mainThread = 0;
    if (w.pid != 0) {
        if (auto process = findRunning(w.pid)) {
            w.sessionId = process->sessionId;
            mainThread = process->mainThread;
        } else {
            w.closed = true;
        }
    }
    w.tid = e.thread.value_or(mainThread);
    if (w.closeAtNs <= now) w.closed = true;
    return w;
}

}  // namespace

// The clock is read once, so every window is judged at the same time.
std::vector<Window> windows() {
    const auto& described = kWindows.get();
    Json live = live::read(live::Area::windows);
    if (!live.is_array()) live = Json::array();
    int64_t now = clockNowNs();
    std::vector<Window> result;
    // Example: with 2 described windows and 4 live entries, indices 2 and 3 start from a default
    // Entry and take only their live fields.
    size_t count = std::max(described.size(), live.size());
    for (size_t i = 0; i < count; i++) {
        Entry e = i < described.size() ? described[i] : Entry{};
        e.window.index = int(i);
        if (i < live.size()) applyLive(e, live[i], i);
        result.push_back(withProcess(e, now));
    }
    return result;
}

// A closed window yields nullopt even though windows() still lists it.
std::optional<Window> openWindow(int index) {
    if (index < 0) return std::nullopt;
    auto all = windows();
    if (size_t(index) >= all.size() || all[size_t(index)].closed) return std::nullopt;
    return all[size_t(index)];
}

// Example: with a merged close time of 500, a request for 800 writes 500 and a request for 300
// writes 300.
void closeAt(int index, int64_t atNs) {
    auto all = windows();
    if (index >= 0 && size_t(index) < all.size())
        atNs = std::min(atNs, all[size_t(index)].closeAtNs);
    live::update(live::Area::windows, [&](Json& list) {
        if (!list.is_array()) list = Json::array();
        while (list.size() <= size_t(index)) list.push_back(Json::object());
        Json& entry = list[size_t(index)];
        if (!entry.is_object()) entry = Json::object();
        // Another process may have written an earlier time since: that one stays.
        auto it = entry.find("closeAt");
        // Checked again inside the update, because the earlier read happened outside it.
        if (it == entry.end() || !it->is_number_integer() || it->get<int64_t>() > atNs)
            entry["closeAt"] = atNs;
    });
}

}  // namespace sim::model
