// Display modes of one display device: the list the shell offers (the current colour depth and
// orientation, at least 640 x 480, one entry per size at its highest rate), a change that is
// tested before it is applied and never stored, and the return to the stored mode.
#include <windows.h>

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "functions.h"

namespace hostinput {
namespace {

constexpr size_t kMostNameUnits = 64;
constexpr DWORD kChangeFields =
    DM_DISPLAYORIENTATION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;

std::optional<std::wstring> ReadDeviceNameArg(napi_env env, napi_value value) {
    auto units = utf16Argument(env, value);
    if (!units || units->empty() || units->size() > kMostNameUnits) return std::nullopt;
    return WideFromUtf16(*units);
}

DEVMODEW zeroedMode() {
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    return mode;
}

bool portrait(const DEVMODEW& m) {
    return m.dmPelsWidth < m.dmPelsHeight;
}

struct ModeList {
    DEVMODEW current = zeroedMode();
    std::vector<DEVMODEW> modes;
};

ModeList EnumerateDisplayModes(const std::wstring& name) {
    ModeList list;
    if (!EnumDisplaySettingsExW(name.c_str(), ENUM_CURRENT_SETTINGS, &list.current, 0)) {
        list.current = zeroedMode();
        return list;
    }
    bool currentPortrait = portrait(list.current);
    DWORD orientation = list.current.dmDisplayOrientation;
    bool sideways = orientation == DMDO_90 || orientation == DMDO_270;
    DEVMODEW mode = zeroedMode();
    for (DWORD i = 0; EnumDisplaySettingsExW(name.c_str(), i, &mode, 0); i++) {
        DEVMODEW m = mode;
        mode = zeroedMode();
        if (m.dmBitsPerPel != list.current.dmBitsPerPel) continue;
        if (m.dmPelsWidth < 640 || m.dmPelsHeight < 480) continue;
        if (sideways && portrait(m) != currentPortrait) std::swap(m.dmPelsWidth, m.dmPelsHeight);
        if (portrait(m) != currentPortrait) continue;
        bool seen = false;
        for (auto& entry : list.modes) {
            if (entry.dmPelsWidth == m.dmPelsWidth && entry.dmPelsHeight == m.dmPelsHeight) {
                if (m.dmDisplayFrequency > entry.dmDisplayFrequency) entry = m;
                seen = true;
                break;
            }
        }
        if (!seen) list.modes.push_back(m);
    }
    return list;
}

void setUint32(napi_env env, napi_value object, const char* key, uint32_t value) {
    napi_value v = nullptr;
    napi_create_uint32(env, value, &v);
    napi_set_named_property(env, object, key, v);
}

napi_value changeResult(napi_env env, LONG code) {
    napi_value result = nullptr, error = nullptr;
    napi_create_object(env, &result);
    napi_set_named_property(env, result, "ok", booleanResult(env, code == DISP_CHANGE_SUCCESSFUL));
    napi_create_int32(env, code, &error);
    napi_set_named_property(env, result, "error", error);
    return result;
}

bool uint32Argument(napi_env env, napi_value value, uint32_t* out) {
    double number = 0;
    if (!finiteNumber(env, value, &number)) return false;
    if (number < 0 || number > 4294967295.0 || number != double(uint64_t(number))) return false;
    *out = uint32_t(number);
    return true;
}

}  // namespace

napi_value displayModes(napi_env env, napi_callback_info info) {
    Arguments args = readArguments(env, info, 1);
    napi_value result = nullptr;
    napi_create_array(env, &result);
    if (args.count < 1) return result;
    auto name = ReadDeviceNameArg(env, args.values[0]);
    if (!name) return result;
    ModeList list = EnumerateDisplayModes(*name);
    uint32_t index = 0;
    for (const auto& m : list.modes) {
        napi_value entry = nullptr, refresh = nullptr;
        napi_create_object(env, &entry);
        setUint32(env, entry, "width", m.dmPelsWidth);
        setUint32(env, entry, "height", m.dmPelsHeight);
        setUint32(env, entry, "pixelWidth", m.dmPelsWidth);
        setUint32(env, entry, "pixelHeight", m.dmPelsHeight);
        napi_set_named_property(env, entry, "hiDPI", booleanResult(env, false));
        napi_create_double(env, double(m.dmDisplayFrequency), &refresh);
        napi_set_named_property(env, entry, "refresh", refresh);
        bool current = m.dmPelsWidth == list.current.dmPelsWidth &&
                       m.dmPelsHeight == list.current.dmPelsHeight;
        napi_set_named_property(env, entry, "current", booleanResult(env, current));
        napi_set_element(env, result, index++, entry);
    }
    return result;
}

napi_value setDisplayMode(napi_env env, napi_callback_info info) {
    Arguments args = readArguments(env, info, 3);
    if (args.count < 3) return changeResult(env, DISP_CHANGE_BADPARAM);
    auto name = ReadDeviceNameArg(env, args.values[0]);
    uint32_t width = 0, height = 0;
    if (!name || !uint32Argument(env, args.values[1], &width) ||
        !uint32Argument(env, args.values[2], &height))
        return changeResult(env, DISP_CHANGE_BADPARAM);
    ModeList list = EnumerateDisplayModes(*name);
    const DEVMODEW* entry = nullptr;
    for (const auto& m : list.modes) {
        if (m.dmPelsWidth == width && m.dmPelsHeight == height) {
            entry = &m;
            break;
        }
    }
    if (!entry) return changeResult(env, DISP_CHANGE_BADMODE);
    DEVMODEW mode = zeroedMode();
    mode.dmPelsWidth = entry->dmPelsWidth;
    mode.dmPelsHeight = entry->dmPelsHeight;
    mode.dmDisplayFrequency = entry->dmDisplayFrequency;
    mode.dmBitsPerPel = list.current.dmBitsPerPel;
    mode.dmDisplayOrientation = list.current.dmDisplayOrientation;
    mode.dmFields = kChangeFields;
    LONG code = ChangeDisplaySettingsExW(name->c_str(), &mode, nullptr, CDS_TEST, nullptr);
    // Applied for this session only: the stored mode stays what the user chose.
    if (code == DISP_CHANGE_SUCCESSFUL)
        code = ChangeDisplaySettingsExW(name->c_str(), &mode, nullptr, 0, nullptr);
    return changeResult(env, code);
}

napi_value restoreDisplayMode(napi_env env, napi_callback_info info) {
    Arguments args = readArguments(env, info, 1);
    if (args.count < 1) return changeResult(env, DISP_CHANGE_BADPARAM);
    auto name = ReadDeviceNameArg(env, args.values[0]);
    if (!name) return changeResult(env, DISP_CHANGE_BADPARAM);
    return changeResult(env, ChangeDisplaySettingsExW(name->c_str(), nullptr, nullptr, 0, nullptr));
}

}  // namespace hostinput
