// Cursors. The standard cursors are shared: LoadCursorW with no module gives every process of
// the session the same handle for an id. The session's system cursor set lives in the live area
// "cursors" ({"replaced": {"<id>": {"width", "height", "hotspot", "blank"}}}): SetSystemCursor
// puts a cursor's picture in place of a standard one (the handle stays the same), and
// SystemParametersInfoW(SPI_SETCURSORS) reloads the user's scheme. Which cursor shows is the
// description's or the live state's "shown": a standard id, "own" (a program's own cursor) or
// null (none showing). Cursors a program makes are its own: a table of this process.
// Journal "cursors": every change to the set.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "model/input_state.h"
#include "platform_sim/description.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HCURSOR> kCreateCursor{"CreateCursor", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kDestroyCursor{"DestroyCursor", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<HCURSOR> kLoadCursorW{"LoadCursorW", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<HCURSOR> kLoadCursorA{"LoadCursorA", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<HICON> kCopyIcon{"CopyIcon", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kSetSystemCursor{"SetSystemCursor", sim::FailsWith::LastError, FALSE};
// A busy system: the call takes CODE ms of machine time before it acts.
const sim::FaultPoint kSetSystemCursorLate{"SetSystemCursor.late", sim::FailsWith::Value,
                                           "the call acts CODE ms of machine time late"};
const sim::FaultPointOf<BOOL> kGetCursorInfo{"GetCursorInfo", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kSystemParametersInfoW{"SystemParametersInfoW",
                                                     sim::FailsWith::LastError, FALSE};

using sim::Json;
using sim::live::Area;

constexpr DWORD kStandardIds[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                  32644, 32645, 32646, 32648, 32649, 32650, 32651};

bool isStandard(uintptr_t id) {
    for (DWORD s : kStandardIds)
        if (s == id) return true;
    return false;
}

// Shared handles are the same in every process: derived from the id.
constexpr uintptr_t kSharedBase = 0x10000;
HCURSOR sharedHandle(DWORD id) {
    return reinterpret_cast<HCURSOR>(kSharedBase + id);
}
// A program's own cursor that the description says is showing.
const HCURSOR kOwnCursor = reinterpret_cast<HCURSOR>(0x5A0001);

struct Picture {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    bool blank = false;  // every AND bit set, every XOR bit clear: nothing drawn
};

struct Table {
    std::mutex mutex;
    uintptr_t next = 0x7A0000;
    std::map<uintptr_t, Picture> cursors;  // this process's own cursors
};
Table& table() {
    static auto* t = new Table();
    return *t;
}

HCURSOR insert(const Picture& p) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    uintptr_t h = t.next;
    t.next += 2;
    t.cursors[h] = p;
    return reinterpret_cast<HCURSOR>(h);
}

bool findOwn(HCURSOR h, Picture* out) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.cursors.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.cursors.end()) return false;
    if (out) *out = it->second;
    return true;
}

DWORD sharedId(HCURSOR h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return v > kSharedBase && isStandard(v - kSharedBase) ? DWORD(v - kSharedBase) : 0;
}

HCURSOR loadStandard(HINSTANCE module, uintptr_t name) {
    // Only the system's own cursors: a program's cursor resources are not modelled.
    if (module != nullptr || !IS_INTRESOURCE(name) || !isStandard(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return sharedHandle(DWORD(name));
}

// The described "shown" value (an explicit null: none showing); the arrow by default.
Json parseShown(const sim::desc::Field& section) {
    sim::desc::Field shown = section["shown"];  // refuses a section that is no object
    if (!section.present() || !section.json().contains("shown")) return 32512;
    if (!shown.present()) return nullptr;
    if (shown.json().is_string() && shown.json().get<std::string>() == "own") return "own";
    if (shown.json().is_number_unsigned()) return shown.json();
    shown.fail("expected a cursor id, \"own\" or null");
}
const sim::desc::Section<Json> kShown{"cursors", parseShown};

// The "shown" value: live state over the description.
Json shownCursor() {
    Json live = sim::live::read(Area::cursors);
    if (live.is_object() && live.contains("shown")) return live["shown"];
    return kShown.get();
}

}  // namespace

HCURSOR WINAPI CreateCursor(HINSTANCE, int xHot, int yHot, int width, int height,
                            const void* andPlane, const void* xorPlane) {
    SIM_FAULT(kCreateCursor);
    if (!andPlane || !xorPlane || width <= 0 || height <= 0 || width > 256 || height > 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Monochrome planes: rows of whole 16-bit words.
    size_t rowBytes = size_t((width + 15) / 16) * 2, bytes = rowBytes * size_t(height);
    const auto* a = static_cast<const uint8_t*>(andPlane);
    const auto* x = static_cast<const uint8_t*>(xorPlane);
    bool blank = true;
    for (size_t i = 0; i < bytes && blank; i++) blank = a[i] == 0xFF && x[i] == 0;
    return insert(Picture{width, height, xHot, yHot, blank});
}

// A shared cursor is not destroyed: the call succeeds and changes nothing.
BOOL WINAPI DestroyCursor(HCURSOR cursor) {
    SIM_FAULT(kDestroyCursor);
    if (sharedId(cursor) || cursor == kOwnCursor) return TRUE;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.cursors.erase(reinterpret_cast<uintptr_t>(cursor)) == 0) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE module, LPCWSTR name) {
    SIM_FAULT(kLoadCursorW);
    return loadStandard(module, reinterpret_cast<uintptr_t>(name));
}

HCURSOR WINAPI LoadCursorA(HINSTANCE module, LPCSTR name) {
    SIM_FAULT(kLoadCursorA);
    return loadStandard(module, reinterpret_cast<uintptr_t>(name));
}

// A new cursor of this process with the same picture; for a shared one, the standard picture.
HICON WINAPI CopyIcon(HICON icon) {
    SIM_FAULT(kCopyIcon);
    Picture p;
    if (sharedId(icon) || icon == kOwnCursor) {
        p = Picture{32, 32, 0, 0, false};
    } else if (!findOwn(icon, &p)) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return nullptr;
    }
    return insert(p);
}

// The system takes the cursor over: it is destroyed, its picture now stands for `id`.
BOOL WINAPI SetSystemCursor(HCURSOR cursor, DWORD id) {
    SIM_FAULT(kSetSystemCursor);
    if (auto ms = kSetSystemCursorLate.take()) {
        std::unique_lock<std::mutex> lock(sim::waitMutex());
        sim::waitUntil(lock, sim::clockNowNs() + int64_t(*ms) * 1000000, [] { return false; });
    }
    Picture p;
    if (!findOwn(cursor, &p)) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    if (!isStandard(id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.cursors.erase(reinterpret_cast<uintptr_t>(cursor));
    }
    Json entry = {{"width", p.width},
                  {"height", p.height},
                  {"hotspot", {p.hotX, p.hotY}},
                  {"blank", p.blank}};
    sim::live::update(Area::cursors, [&](Json& doc) {
        if (!doc.is_object()) doc = Json::object();
        doc["replaced"][std::to_string(id)] = entry;
    });
    sim::journal("cursors", {{"event", "set-system-cursor"}, {"id", id}, {"blank", p.blank}});
    return TRUE;
}

BOOL WINAPI GetCursorInfo(PCURSORINFO info) {
    SIM_FAULT(kGetCursorInfo);
    if (!info || info->cbSize != sizeof(CURSORINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Json shown = shownCursor();
    info->flags = 0;
    info->hCursor = nullptr;
    if (shown.is_number_unsigned() && isStandard(shown.get<uint64_t>())) {
        info->hCursor = sharedHandle(shown.get<DWORD>());
    } else if (shown.is_string() && shown.get<std::string>() == "own") {
        info->hCursor = kOwnCursor;
    }
    if (info->hCursor) info->flags = CURSOR_SHOWING;
    auto at = sim::model::cursorPosition();
    info->ptScreenPos = POINT{at.x, at.y};
    return TRUE;
}

// Only the cursor scheme's reload is modelled; every other action is refused.
BOOL WINAPI SystemParametersInfoW(UINT action, UINT, PVOID, UINT) {
    SIM_FAULT(kSystemParametersInfoW);
    if (action != SPI_SETCURSORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    sim::live::update(Area::cursors, [](Json& doc) {
        if (!doc.is_object()) doc = Json::object();
        doc.erase("replaced");
    });
    sim::journal("cursors", {{"event", "reload"}});
    return TRUE;
}
