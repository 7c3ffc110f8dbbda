#include "machine_windows.h"

#include <algorithm>

#include "model/processes.h"
#include "model/sessions.h"

namespace sim::user {
namespace {

const char kDefaultWindows[] = R"json([
  { "class": "Shell_TrayWnd", "title": "", "process": 5000200, "rect": [0, 1152, 1920, 1200] },
  { "class": "Progman", "title": "Program Manager", "process": 5000200, "rect": [0, 0, 1920, 1200] }
])json";
SIM_DEFAULT_MACHINE_SECTION(windows, "windows", kDefaultWindows);

constexpr uintptr_t kFirstHandle = 0x10010;
constexpr uintptr_t kHandleStep = 0x10;

HWND handleOf(int index) {
    return reinterpret_cast<HWND>(kFirstHandle + kHandleStep * uintptr_t(index));
}

std::optional<int> indexOf(HWND handle) {
    auto v = reinterpret_cast<uintptr_t>(handle);
    if (v < kFirstHandle || (v - kFirstHandle) % kHandleStep != 0) return std::nullopt;
    uintptr_t index = (v - kFirstHandle) / kHandleStep;
    if (index > uintptr_t(INT32_MAX)) return std::nullopt;
    return int(index);
}

Window fromJson(int index, const Json& j) {
    Window w;
    w.index = index;
    w.handle = handleOf(index);
    w.className = fromUtf8(j.value("class", std::string()));
    w.title = fromUtf8(j.value("title", std::string()));
    w.pid = j.value("process", 0u);
    w.sessionId = model::describedConsoleSessionId();
    uint32_t mainThread = 0;
    if (w.pid != 0) {
        auto process = model::findRunning(w.pid);
        if (process) {
            w.sessionId = process->sessionId;
            mainThread = process->mainThread;
        } else {
            w.closed = true;
        }
    }
    w.tid = j.value("thread", mainThread);
    if (j.contains("rect") && j["rect"].is_array() && j["rect"].size() == 4) {
        w.rect = {j["rect"][0].get<LONG>(), j["rect"][1].get<LONG>(), j["rect"][2].get<LONG>(),
                  j["rect"][3].get<LONG>()};
    }
    w.frame = w.rect;
    if (j.contains("frame") && j["frame"].is_array() && j["frame"].size() == 4) {
        w.frame = {j["frame"][0].get<LONG>(), j["frame"][1].get<LONG>(), j["frame"][2].get<LONG>(),
                   j["frame"][3].get<LONG>()};
    }
    w.visible = j.value("visible", true);
    w.minimised = j.value("minimised", false);
    w.foreground = j.value("foreground", false);
    w.closeAtNs = j.value("closeAt", INT64_MAX);
    w.closed = w.closed || j.value("closed", false) || w.closeAtNs <= clockNowNs();
    w.picture = j.value("picture", Json::object());
    return w;
}

}  // namespace

std::vector<Window> windows() {
    Json described = description().value("windows", Json::array());
    Json live = live::read(live::Area::windows);
    if (!described.is_array()) described = Json::array();
    if (!live.is_array()) live = Json::array();
    std::vector<Window> result;
    size_t count = std::max(described.size(), live.size());
    for (size_t i = 0; i < count; i++) {
        Json entry =
            i < described.size() && described[i].is_object() ? described[i] : Json::object();
        if (i < live.size() && live[i].is_object()) entry.update(live[i]);
        result.push_back(fromJson(int(i), entry));
    }
    return result;
}

std::optional<Window> openWindow(HWND handle) {
    auto index = indexOf(handle);
    if (!index) return std::nullopt;
    auto all = windows();
    if (size_t(*index) >= all.size() || all[*index].closed) return std::nullopt;
    return all[*index];
}

void markClosed(int index) {
    live::update(live::Area::windows, [index](Json& list) {
        if (!list.is_array()) list = Json::array();
        while (list.size() <= size_t(index)) list.push_back(Json::object());
        if (!list[index].is_object()) list[index] = Json::object();
        list[index]["closed"] = true;
    });
}

void closeAt(int index, int64_t atNs) {
    live::update(live::Area::windows, [&](Json& list) {
        if (!list.is_array()) list = Json::array();
        while (list.size() <= size_t(index)) list.push_back(Json::object());
        if (!list[index].is_object()) list[index] = Json::object();
        if (list[index].value("closeAt", INT64_MAX) > atNs) list[index]["closeAt"] = atNs;
    });
}

}  // namespace sim::user
