// Display configuration around the remote virtual display: the active paths with their names,
// the virtual display as the only one (and the layout from before it back), the virtual display
// as the primary one, moving displays, and the monitor at a point. The virtual display is known
// by markers in its names, or named by the shell with its GDI device name.
#include <windows.h>

#include <node_api.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "arguments.h"
#include "display_state.h"
#include "functions.h"

namespace hostinput {
namespace {

struct DisplayPathRecord {
    DISPLAYCONFIG_PATH_INFO path{};
    std::wstring gdiName;
    std::wstring friendlyName;
    std::wstring devicePath;
    uint32_t outputTechnology = 0;
};

constexpr UINT32 kQueryFlags = QDC_ONLY_ACTIVE_PATHS | QDC_VIRTUAL_MODE_AWARE;
constexpr UINT32 kValidateFlags =
    SDC_VALIDATE | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | SDC_VIRTUAL_MODE_AWARE;
constexpr UINT32 kApplyFlags =
    SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | SDC_VIRTUAL_MODE_AWARE;
// The layout the system's configuration database holds for the displays connected now.
constexpr UINT32 kDatabaseFlags = SDC_APPLY | SDC_USE_DATABASE_CURRENT;

// The configuration can change between asking the sizes and the query (a display comes or
// goes, another program applies a layout): the query then fails with ERROR_INSUFFICIENT_BUFFER
// and is asked again with the new sizes. A configuration that is still changing after a few tries
// reads as a failure.
constexpr int kQueryTries = 8;

bool QueryPaths(UINT32 flags, std::vector<DISPLAYCONFIG_PATH_INFO>& paths,
                std::vector<DISPLAYCONFIG_MODE_INFO>& modes) {
    for (int i = 0; i < kQueryTries; i++) {
        UINT32 pathCount = 0, modeCount = 0;
        if (GetDisplayConfigBufferSizes(flags, &pathCount, &modeCount) != ERROR_SUCCESS)
            return false;
        paths.assign(pathCount, DISPLAYCONFIG_PATH_INFO{});
        modes.assign(modeCount, DISPLAYCONFIG_MODE_INFO{});
        LONG result =
            QueryDisplayConfig(flags, &pathCount, paths.data(), &modeCount, modes.data(), nullptr);
        if (result == ERROR_SUCCESS) {
            paths.resize(pathCount);
            modes.resize(modeCount);
            return true;
        }
        if (result != ERROR_INSUFFICIENT_BUFFER) return false;
    }
    return false;
}

// Each path with its names; a name that cannot be asked for stays empty.
std::vector<DisplayPathRecord> RecordsOf(const std::vector<DISPLAYCONFIG_PATH_INFO>& paths) {
    std::vector<DisplayPathRecord> records;
    for (const auto& path : paths) {
        DisplayPathRecord record;
        record.path = path;
        record.outputTechnology = uint32_t(path.targetInfo.outputTechnology);
        DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
        source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        source.header.size = sizeof source;
        source.header.adapterId = path.sourceInfo.adapterId;
        source.header.id = path.sourceInfo.id;
        if (DisplayConfigGetDeviceInfo(&source.header) == ERROR_SUCCESS)
            record.gdiName = source.viewGdiDeviceName;
        DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
        target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
        target.header.size = sizeof target;
        target.header.adapterId = path.targetInfo.adapterId;
        target.header.id = path.targetInfo.id;
        if (DisplayConfigGetDeviceInfo(&target.header) == ERROR_SUCCESS) {
            record.friendlyName = target.monitorFriendlyDeviceName;
            record.devicePath = target.monitorDevicePath;
        }
        records.push_back(std::move(record));
    }
    return records;
}

bool QueryActiveDisplayPaths(std::vector<DisplayPathRecord>& records,
                             std::vector<DISPLAYCONFIG_PATH_INFO>& paths,
                             std::vector<DISPLAYCONFIG_MODE_INFO>& modes) {
    if (!QueryPaths(kQueryFlags, paths, modes)) return false;
    records = RecordsOf(paths);
    return true;
}

wchar_t asciiUpper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c;
}

bool IsRemoteVirtualDisplay(const DisplayPathRecord& record) {
    if (record.friendlyName.find(L"Orvendelia") != std::wstring::npos ||
        record.friendlyName.find(L"Vistrata") != std::wstring::npos)
        return true;
    std::wstring path = record.devicePath;
    for (auto& c : path) c = asciiUpper(c);
    return path.find(L"RODEDI") != std::wstring::npos ||
           path.find(L"#QZX0000#") != std::wstring::npos;
}

bool SameNameIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    }
    return true;
}

bool Matches(const DisplayPathRecord& record, const std::wstring& gdiName) {
    return gdiName.empty() ? IsRemoteVirtualDisplay(record)
                           : SameNameIgnoringAsciiCase(record.gdiName, gdiName);
}

// Whether every active display is the virtual one: the person at the machine sees nothing.
bool OnlyVirtualActive(const std::vector<DisplayPathRecord>& records, const std::wstring& gdiName) {
    if (records.empty()) return false;
    for (const auto& r : records) {
        if (!Matches(r, gdiName)) return false;
    }
    return true;
}

// A string argument as the wide text the display functions compare; empty when it is none.
std::wstring nameArgument(napi_env env, const Arguments& a, size_t index) {
    if (a.count <= index) return {};
    auto text = utf16Argument(env, a.values[index]);
    return text ? WideFromUtf16(*text) : std::wstring();
}

bool booleanValue(napi_env env, napi_value value, bool* out) {
    napi_valuetype type = napi_undefined;
    if (napi_typeof(env, value, &type) != napi_ok || type != napi_boolean) return false;
    return napi_get_value_bool(env, value, out) == napi_ok;
}

bool isSourceModeOf(const DISPLAYCONFIG_MODE_INFO& mode, const DISPLAYCONFIG_PATH_INFO& path) {
    return mode.infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE &&
           mode.adapterId.LowPart == path.sourceInfo.adapterId.LowPart &&
           mode.adapterId.HighPart == path.sourceInfo.adapterId.HighPart &&
           mode.id == path.sourceInfo.id;
}

// The functions below run with displayState.mutex held.

bool fail(std::string text) {
    displayState.lastError = std::move(text);
    return false;
}

void ForgetSavedLayout() {
    displayState.savedPaths.clear();
    displayState.savedModes.clear();
    displayState.savedBy = nullptr;
}

// Puts the saved layout back as it was saved, else as the system's database holds it. Dropped
// once one of them is applied; kept when both fail, so that a later try can still restore it.
LONG RestoreSavedLayout() {
    LONG result = SetDisplayConfig(
        UINT32(displayState.savedPaths.size()), displayState.savedPaths.data(),
        UINT32(displayState.savedModes.size()), displayState.savedModes.data(), kApplyFlags);
    if (result != ERROR_SUCCESS) result = SetDisplayConfig(0, nullptr, 0, nullptr, kDatabaseFlags);
    if (result == ERROR_SUCCESS) ForgetSavedLayout();
    return result;
}

void RestoreDisplayLayoutAtEnvEnd(void* argument) {
    auto env = static_cast<napi_env>(argument);
    std::lock_guard<std::mutex> lock(displayState.mutex);
    displayState.restores.Forget(env);
    if (displayState.savedBy != env) return;
    // Kept if it cannot be applied now, for a later disable or the exit; no longer this
    // environment's, whose address a new one may get.
    if (RestoreSavedLayout() != ERROR_SUCCESS) displayState.savedBy = nullptr;
}

// Whatever environment saved it, the person at the machine gets the displays back when the
// process ends. The process's other threads are gone by now: a lock one of them held is never
// released, and then nothing here can be trusted.
void RestoreDisplayLayoutAtExit() {
    std::unique_lock<std::mutex> lock(displayState.mutex, std::try_to_lock);
    if (!lock.owns_lock() || displayState.savedPaths.empty()) return;
    RestoreSavedLayout();
}

// The layout that `env` saved goes back when `env` ends, and any saved one when the process
// exits (a process that is killed runs nothing: a later disable re-applies the database).
void RegisterRestores(napi_env env) {
    displayState.restores.Register(env, RestoreDisplayLayoutAtExit, RestoreDisplayLayoutAtEnvEnd);
}

bool EnableVirtualOnly(napi_env env, const std::wstring& gdiName, bool force, int32_t width,
                       int32_t height) {
    bool savedBefore = !displayState.savedPaths.empty();
    if (savedBefore && !force) return true;
    std::vector<DisplayPathRecord> records;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    if (!QueryActiveDisplayPaths(records, paths, modes)) return fail("QueryDisplayConfig failed");
    // While the virtual display is the only one, a forced enable finds that one path: it is
    // what is re-applied, so the two-display rule only guards a first enable.
    if (records.size() < 2 && !savedBefore)
        return fail("only " + std::to_string(records.size()) + " active path");
    std::vector<size_t> matches;
    for (size_t i = 0; i < records.size(); i++) {
        if (Matches(records[i], gdiName)) matches.push_back(i);
    }
    if (matches.size() != 1) return fail("virtual path matches=" + std::to_string(matches.size()));
    DISPLAYCONFIG_PATH_INFO chosen = records[matches[0]].path;
    std::vector<DISPLAYCONFIG_MODE_INFO> working = modes;
    for (auto& mode : working) {
        if (!isSourceModeOf(mode, chosen)) continue;
        mode.sourceMode.position = {0, 0};
        if (width > 0 && height > 0) {
            mode.sourceMode.width = UINT32(width);
            mode.sourceMode.height = UINT32(height);
        }
    }
    LONG result =
        SetDisplayConfig(1, &chosen, UINT32(working.size()), working.data(), kValidateFlags);
    if (result != ERROR_SUCCESS) return fail("validate SetDisplayConfig=" + std::to_string(result));
    // A forced enable keeps the layout saved by the first one.
    bool savedNow = false;
    if (!savedBefore) {
        displayState.savedPaths = paths;
        displayState.savedModes = modes;
        displayState.savedBy = env;
        RegisterRestores(env);
        savedNow = true;
    }
    result = SetDisplayConfig(1, &chosen, UINT32(working.size()), working.data(), kApplyFlags);
    if (result != ERROR_SUCCESS) {
        if (savedNow) ForgetSavedLayout();
        return fail("apply SetDisplayConfig=" + std::to_string(result));
    }
    return true;
}

bool DisableVirtualOnly(const std::wstring& gdiName) {
    if (!displayState.savedPaths.empty()) {
        LONG result = RestoreSavedLayout();
        if (result != ERROR_SUCCESS)
            return fail("restore SetDisplayConfig=" + std::to_string(result));
        return true;
    }
    // Nothing saved here, but another process (or this one, before a crash) may have left only
    // the virtual display on: the layout from before is still in the system's database, which
    // the virtual-only layout never goes into.
    std::vector<DisplayPathRecord> records;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    if (!QueryActiveDisplayPaths(records, paths, modes)) return fail("QueryDisplayConfig failed");
    if (!OnlyVirtualActive(records, gdiName)) return true;
    LONG result = SetDisplayConfig(0, nullptr, 0, nullptr, kDatabaseFlags);
    if (result != ERROR_SUCCESS) return fail("restore SetDisplayConfig=" + std::to_string(result));
    return true;
}

// A property read as a 32-bit integer, 0 when it is missing or no number; false when reading it
// threw.
bool propertyInt(napi_env env, napi_value object, const char* name, int32_t* out) {
    napi_value v = nullptr;
    if (!readProperty(env, object, name, &v)) return false;
    napi_valuetype type = napi_undefined;
    *out = v && napi_typeof(env, v, &type) == napi_ok && type == napi_number
               ? integerArgument(env, v)
               : 0;
    return true;
}

}  // namespace

napi_value listDisplayPaths(napi_env env, napi_callback_info) {
    std::vector<DisplayPathRecord> records;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    napi_value list = nullptr;
    napi_create_array(env, &list);
    if (!QueryActiveDisplayPaths(records, paths, modes)) return list;
    for (size_t i = 0; i < records.size(); i++) {
        const auto& r = records[i];
        napi_value entry = nullptr;
        napi_create_object(env, &entry);
        napi_set_named_property(env, entry, "gdiName", stringResult(env, r.gdiName));
        napi_set_named_property(env, entry, "friendlyName", stringResult(env, r.friendlyName));
        napi_set_named_property(env, entry, "devicePath", stringResult(env, r.devicePath));
        napi_set_named_property(
            env, entry, "internal",
            booleanResult(
                env, r.outputTechnology == uint32_t(DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL)));
        napi_set_element(env, list, uint32_t(i), entry);
    }
    return list;
}

napi_value getRemoteVirtualDisplayOnlyError(napi_env env, napi_callback_info) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(displayState.mutex);
        text = displayState.lastError;
    }
    napi_value v = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &v);
    return v;
}

napi_value setRemoteVirtualDisplayOnly(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 5);
    bool enable = false;
    if (a.count < 1 || !booleanValue(env, a.values[0], &enable)) return booleanResult(env, false);
    bool force = false;
    if (a.count >= 3 && !booleanValue(env, a.values[2], &force)) force = false;
    int32_t width = 0, height = 0;
    if (a.count >= 5) {
        width = integerArgument(env, a.values[3]);
        height = integerArgument(env, a.values[4]);
    }
    std::wstring gdiName = nameArgument(env, a, 1);
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(displayState.mutex);
        displayState.lastError.clear();
        ok = enable ? EnableVirtualOnly(env, gdiName, force, width, height)
                    : DisableVirtualOnly(gdiName);
    }
    return booleanResult(env, ok);
}

napi_value setRemoteVirtualPrimary(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 1);
    std::wstring gdiName = nameArgument(env, a, 0);
    std::lock_guard<std::mutex> lock(displayState.mutex);
    displayState.lastError.clear();
    std::vector<DisplayPathRecord> records;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    if (!QueryActiveDisplayPaths(records, paths, modes))
        return booleanResult(env, fail("QueryDisplayConfig failed"));
    const DisplayPathRecord* chosen = nullptr;
    for (const auto& r : records) {
        if (Matches(r, gdiName)) {
            chosen = &r;
            break;
        }
    }
    if (!chosen) return booleanResult(env, fail("virtual path not active"));
    const DISPLAYCONFIG_MODE_INFO* source = nullptr;
    for (const auto& mode : modes) {
        if (isSourceModeOf(mode, chosen->path)) {
            source = &mode;
            break;
        }
    }
    if (!source) return booleanResult(env, fail("virtual source mode missing"));
    POINTL offset = source->sourceMode.position;
    if (offset.x == 0 && offset.y == 0) return booleanResult(env, true);
    for (auto& mode : modes) {
        if (mode.infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) continue;
        mode.sourceMode.position.x -= offset.x;
        mode.sourceMode.position.y -= offset.y;
    }
    LONG result = SetDisplayConfig(UINT32(paths.size()), paths.data(), UINT32(modes.size()),
                                   modes.data(), kApplyFlags);
    if (result != ERROR_SUCCESS)
        return booleanResult(env, fail("primary SetDisplayConfig=" + std::to_string(result)));
    return booleanResult(env, true);
}

napi_value configureDisplayLayout(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 1);
    bool isArray = false;
    if (a.count < 1 || napi_is_array(env, a.values[0], &isArray) != napi_ok || !isArray) {
        napi_throw_type_error(env, nullptr, "layout must be an array");
        return nullptr;
    }
    struct Entry {
        int32_t currentX, currentY, width, height, x, y;
        bool used = false;
    };
    uint32_t length = 0;
    napi_get_array_length(env, a.values[0], &length);
    // Everything is read before anything is applied. An entry that is no object (null, a hole,
    // a number) reads as all zeros, as a property that is no number does; a getter that throws
    // ends the call with its exception, and nothing is applied.
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < length; i++) {
        napi_value e = nullptr;
        if (!readElement(env, a.values[0], i, &e)) return nullptr;
        Entry entry{0, 0, 0, 0, 0, 0};
        if (e && isObjectValue(env, e) &&
            !(propertyInt(env, e, "currentX", &entry.currentX) &&
              propertyInt(env, e, "currentY", &entry.currentY) &&
              propertyInt(env, e, "width", &entry.width) &&
              propertyInt(env, e, "height", &entry.height) && propertyInt(env, e, "x", &entry.x) &&
              propertyInt(env, e, "y", &entry.y)))
            return nullptr;
        entries.push_back(entry);
    }
    std::lock_guard<std::mutex> lock(displayState.mutex);
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    if (!QueryPaths(QDC_ONLY_ACTIVE_PATHS, paths, modes)) return booleanResult(env, false);
    bool changed = false;
    for (auto& mode : modes) {
        if (mode.infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) continue;
        auto& s = mode.sourceMode;
        for (auto& e : entries) {
            if (e.used || s.position.x != e.currentX || s.position.y != e.currentY) continue;
            if (std::abs(int64_t(s.width) - e.width) > 2 ||
                std::abs(int64_t(s.height) - e.height) > 2)
                continue;
            s.position = {e.x, e.y};
            e.used = true;
            if (e.x != e.currentX || e.y != e.currentY) changed = true;
            break;
        }
    }
    for (const auto& e : entries) {
        if (!e.used && (e.x != e.currentX || e.y != e.currentY)) return booleanResult(env, false);
    }
    if (!changed) return booleanResult(env, true);
    // While the virtual display is the only one, the layout is not saved to the database: the
    // database is what restores the desktop when the saved layout cannot, or when the process
    // that saved it is gone.
    UINT32 flags = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES;
    if (displayState.savedPaths.empty() && !OnlyVirtualActive(RecordsOf(paths), {}))
        flags |= SDC_SAVE_TO_DATABASE;
    return booleanResult(env,
                         SetDisplayConfig(UINT32(paths.size()), paths.data(), UINT32(modes.size()),
                                          modes.data(), flags) == ERROR_SUCCESS);
}

napi_value displayDeviceAt(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 2);
    napi_value null = nullptr;
    napi_get_null(env, &null);
    napi_valuetype tx = napi_undefined, ty = napi_undefined;
    if (a.count < 2 || napi_typeof(env, a.values[0], &tx) != napi_ok ||
        napi_typeof(env, a.values[1], &ty) != napi_ok || tx != napi_number || ty != napi_number)
        return null;
    POINT point{integerArgument(env, a.values[0]), integerArgument(env, a.values[1])};
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONULL);
    if (!monitor) return null;
    MONITORINFOEXW monitorInfo{};
    monitorInfo.cbSize = sizeof monitorInfo;
    if (!GetMonitorInfoW(monitor, &monitorInfo)) return null;
    return stringResult(env, monitorInfo.szDevice);
}

}  // namespace hostinput
