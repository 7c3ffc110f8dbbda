// The display-settings functions (EnumDisplayDevicesW, EnumDisplaySettingsExW,
// ChangeDisplaySettingsExW) over the machine's display configuration: a display device is the
// source of one connected display, named \\.\DISPLAYn; a monitor on it is \\.\DISPLAYn\Monitor0.
//
// A mode is listed unrotated, with the display's current orientation; the current mode is the
// desktop size (rotated). A change resizes the display on the desktop and moves the displays right
// of it and below it along. Every ChangeDisplaySettingsExW call is journaled in "display".
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>

#include "../dxgi/adapters.h"
#include "model/display_config.h"

namespace {
const sim::FaultPointOf<BOOL> kEnumDisplayDevicesW{"EnumDisplayDevicesW", sim::FailsWith::Value,
                                                   FALSE, "returns FALSE"};
const sim::FaultPointOf<BOOL> kEnumDisplaySettingsExW{
    "EnumDisplaySettingsExW", sim::FailsWith::Value, FALSE, "returns FALSE"};
const sim::FaultPointOf<LONG> kChangeDisplaySettingsExW{"ChangeDisplaySettingsExW",
                                                        sim::FailsWith::HResult, 0,
                                                        "returns the code (a DISP_CHANGE value)"};
}  // namespace

namespace {

using sim::model::DisplayTarget;

// Compares case-insensitively, letter by letter after towupper, with lengths checked first, so
// "\\.\display1" matches a display named "\\.\DISPLAY1".
bool sameName(const std::wstring& a, const wchar_t* b) {
    size_t n = std::wcslen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        if (std::towupper(wint_t(a[i])) != std::towupper(wint_t(b[i]))) return false;
    }
    return true;
}

// The display device a name gives; no name is the primary display's, text that is no UTF-16 none.
std::optional<DisplayTarget> deviceNamed(const wchar_t* name) {
    if (!sim::isUtf16(name)) return std::nullopt;
    auto targets = sim::model::displayTargets();
    // With no name, the first active display whose top-left corner is the desktop origin is
    // chosen, the same rule isPrimary keeps; if no active display sits at (0,0), a missing name
    // finds nothing.
    for (const auto& t : targets) {
        if (name ? sameName(t.gdiName, name) : (t.active && t.rect.left == 0 && t.rect.top == 0))
            return t;
    }
    return std::nullopt;
}

// The whole buffer is zeroed first and at most capacity - 1 characters are copied, so the last
// slot stays zero and the text is always terminated; longer text is cut off at that length.
void copyText(wchar_t* to, size_t capacity, const std::wstring& text) {
    std::wmemset(to, 0, capacity);
    std::wcsncpy(to, text.c_str(), capacity - 1);
}

bool isPrimary(const DisplayTarget& t) {
    return t.active && t.rect.left == 0 && t.rect.top == 0;
}

// The smallest cb accepted: the caller must supply at least cb, DeviceName, DeviceString and
// StateFlags. DeviceID and DeviceKey are written only when cb covers the whole structure. The
// test's cb of 10 falls short and gets FALSE.
constexpr DWORD kDeviceIdOffset = offsetof(DISPLAY_DEVICEW, DeviceID);

}  // namespace

BOOL WINAPI EnumDisplayDevicesW(LPCWSTR lpDevice, DWORD iDevNum, DISPLAY_DEVICEW* lpDisplayDevice,
                                DWORD dwFlags) {
    SIM_FAULT(kEnumDisplayDevicesW);
    if (!lpDisplayDevice || lpDisplayDevice->cb < kDeviceIdOffset) return FALSE;
    DISPLAY_DEVICEW& d = *lpDisplayDevice;
    bool whole = d.cb >= sizeof(DISPLAY_DEVICEW);
    auto targets = sim::model::displayTargets();
    if (!lpDevice) {
        // The adapters' outputs, one per connected display.
        if (iDevNum >= targets.size()) return FALSE;
        const auto& t = targets[iDevNum];
        auto adapters = sim::dxgi::adapters();
        // A target whose adapter index falls outside the DXGI adapter list gets the fixed
        // description instead.
        std::wstring adapter = size_t(t.adapter) < adapters.size()
                                   ? adapters[size_t(t.adapter)].description
                                   : L"Simulated Display Adapter";
        copyText(d.DeviceName, 32, t.gdiName);
        copyText(d.DeviceString, 128, adapter);
        d.StateFlags = (t.active ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0) |
                       (isPrimary(t) ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
        if (whole) {
            copyText(d.DeviceID, 128, L"PCI\\VEN_1414&DEV_008C&SUBSYS_00000000&REV_00");
            // The key ends with the adapter index in braces and then the source id; for example,
            // adapter 0 with source 1 gives "...\Video\{0}\1".
            copyText(d.DeviceKey, 128,
                     L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{" +
                         std::to_wstring(t.adapter) + L"}\\" + std::to_wstring(t.sourceId));
        }
        return TRUE;
    }
    // The monitors on one output: each display has one.
    auto t = deviceNamed(lpDevice);
    // Each display carries exactly one monitor, so any iDevNum other than 0 finds nothing.
    if (!t || iDevNum != 0) return FALSE;
    copyText(d.DeviceName, 32, t->gdiName + L"\\Monitor0");
    copyText(d.DeviceString, 128, t->friendlyName);
    d.StateFlags = t->active ? DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED : 0;
    if (whole) {
        // With EDD_GET_DEVICE_INTERFACE_NAME, DeviceID is the target's device path. Otherwise an
        // ID is built from the monitor number; for example, monitor 2 gives
        // "MONITOR\SIM1002\...\2".
        copyText(d.DeviceID, 128,
                 (dwFlags & EDD_GET_DEVICE_INTERFACE_NAME)
                     ? t->devicePath
                     : L"MONITOR\\SIM" + std::to_wstring(1000 + t->monitor) +
                           L"\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\" +
                           std::to_wstring(t->monitor));
        copyText(d.DeviceKey, 128,
                 L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
                 L"{4d36e96e-e325-11ce-bfc1-08002be10318}\\" +
                     std::to_wstring(t->monitor));
    }
    return TRUE;
}

namespace {

// Maps degrees to the DMDO_ values 0 to 3: 90 gives DMDO_90 (1) and 270 gives DMDO_270 (3). The
// mask wraps 360 back to 0.
DWORD orientationOf(int rotation) {
    return DWORD(rotation / 90) & 3;
}

void fillMode(DEVMODEW* m, const DisplayTarget& t, uint32_t width, uint32_t height,
              uint32_t refreshHz, uint32_t bitsPerPixel, int rotation) {
    // The memset clears sizeof(DEVMODEW) bytes, so the caller's dmDriverExtra is read first and
    // restored. dmSize is then reset to the full structure size.
    WORD extra = m->dmDriverExtra;
    std::memset(m, 0, sizeof(DEVMODEW));
    copyText(m->dmDeviceName, CCHDEVICENAME, t.gdiName.substr(4));  // without \\.\ as Windows
    m->dmSpecVersion = DM_SPECVERSION;
    m->dmSize = sizeof(DEVMODEW);
    m->dmDriverExtra = extra;
    m->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS |
                  DM_DISPLAYFREQUENCY | DM_POSITION | DM_DISPLAYORIENTATION;
    // A display that is not on the desktop reports position (0,0).
    m->dmPosition = {t.active ? t.rect.left : 0, t.active ? t.rect.top : 0};
    m->dmDisplayOrientation = orientationOf(rotation);
    m->dmBitsPerPel = bitsPerPixel;
    m->dmPelsWidth = width;
    m->dmPelsHeight = height;
    m->dmDisplayFrequency = refreshHz;
}

}  // namespace

BOOL WINAPI EnumDisplaySettingsExW(LPCWSTR lpszDeviceName, DWORD iModeNum, DEVMODEW* lpDevMode,
                                   DWORD dwFlags) {
    SIM_FAULT(kEnumDisplaySettingsExW);
    (void)dwFlags;  // every listed mode is one the monitor can show: raw and rotated are the same
    // dmSize must at least reach dmICMMethod; the test's dmSize of 0 is refused.
    if (!lpDevMode || lpDevMode->dmSize < offsetof(DEVMODEW, dmICMMethod)) return FALSE;
    auto t = deviceNamed(lpszDeviceName);
    if (!t) return FALSE;
    if (iModeNum == ENUM_CURRENT_SETTINGS) {
        // A display that is not part of the desktop has no current mode.
        if (!t->active) return FALSE;
        // The current mode is the desktop rectangle, which is already rotated. The portrait
        // display reports 1080 x 1920 with DMDO_90.
        fillMode(lpDevMode, *t, uint32_t(t->rect.width()), uint32_t(t->rect.height()), t->refreshHz,
                 t->bitsPerPixel, t->rotation);
        return TRUE;
    }
    if (iModeNum == ENUM_REGISTRY_SETTINGS) {
        // The registry mode is the one storeMode last wrote through CDS_UPDATEREGISTRY. It is
        // given even for an inactive display, and its colour depth is always the display's own.
        auto stored = sim::model::storedMode(*t);
        fillMode(lpDevMode, *t, stored.width, stored.height, stored.refreshHz, t->bitsPerPixel,
                 stored.rotation);
        return TRUE;
    }
    // Any other index picks from the mode list in order. The size is the unrotated one, tagged
    // with the current orientation; mode 0 of the portrait display is 1920 x 1080 with DMDO_90.
    if (iModeNum >= t->modes.size()) return FALSE;
    const auto& mode = t->modes[iModeNum];
    fillMode(lpDevMode, *t, mode.width, mode.height, mode.refreshHz, mode.bitsPerPixel,
             t->rotation);
    return TRUE;
}

namespace {

// A flag outside this set gives DISP_CHANGE_BADFLAGS, as 0x80 does in the test.
constexpr DWORD kKnownChangeFlags =
    CDS_UPDATEREGISTRY | CDS_TEST | CDS_FULLSCREEN | CDS_GLOBAL | CDS_NORESET | CDS_RESET;

std::optional<int> rotationOf(DWORD orientation) {
    // DMDO_DEFAULT through DMDO_270 become 0, 90, 180 and 270 degrees. Any higher value has no
    // rotation, and settingOf answers it with BADMODE.
    if (orientation > DMDO_270) return std::nullopt;
    return int(orientation) * 90;
}

// The setting a DEVMODEW asks for, its unnamed fields taken from the display's current one.
LONG settingOf(const DisplayTarget& t, const DEVMODEW& m, sim::model::DisplaySetting* out,
               bool* positioned) {
    if (m.dmSize < offsetof(DEVMODEW, dmICMMethod)) return DISP_CHANGE_BADMODE;
    DWORD fields = m.dmFields;
    if (fields & DM_BITSPERPEL && m.dmBitsPerPel != t.bitsPerPixel) {
        // The display's colour depth is fixed: no mode of another depth is offered to it.
        return DISP_CHANGE_BADMODE;
    }
    int rotation = t.rotation;
    if (fields & DM_DISPLAYORIENTATION) {
        auto r = rotationOf(m.dmDisplayOrientation);
        if (!r) return DISP_CHANGE_BADMODE;
        rotation = *r;
    }
    auto sideways = [](int r) { return r == 90 || r == 270; };
    // The default size follows the asked rotation. An active display starts from its desktop size
    // and swaps it when the change moves between landscape and portrait: the 1080 x 1920 portrait
    // display asked for DMDO_DEFAULT becomes 1920 x 1080. An inactive display starts from its boot
    // mode and swaps only for 90 or 270.
    uint32_t width = t.bootMode.width, height = t.bootMode.height;
    if (t.active) {
        width = uint32_t(t.rect.width());
        height = uint32_t(t.rect.height());
        if (sideways(rotation) != sideways(t.rotation)) std::swap(width, height);
    } else if (sideways(rotation)) {
        std::swap(width, height);
    }
    if (fields & DM_PELSWIDTH) width = m.dmPelsWidth;
    if (fields & DM_PELSHEIGHT) height = m.dmPelsHeight;
    // 0 and 1 ask for the display's default rate.
    uint32_t hz = (fields & DM_DISPLAYFREQUENCY) ? m.dmDisplayFrequency : t.refreshHz;
    bool anyRate = hz <= 1;
    // Sizes of 0 or above 100000 in either direction are refused before the model is asked.
    if (width == 0 || height == 0 || width > 100000 || height > 100000) return DISP_CHANGE_BADMODE;
    if (!sim::model::supportsSize(t, width, height, anyRate ? 0 : hz, rotation))
        return DISP_CHANGE_BADMODE;
    // For any rate, the highest rate among the modes with the same unrotated size is taken. For
    // example, 1920 x 1080 on the first display lists 60 and 144, so 144 is chosen.
    if (anyRate) {
        hz = 0;
        uint32_t w = width, h = height;
        if (rotation == 90 || rotation == 270) std::swap(w, h);
        for (const auto& mode : t.modes) {
            if (mode.width == w && mode.height == h) hz = std::max(hz, mode.refreshHz);
        }
    }
    // Without DM_POSITION the display keeps its current top-left corner, or the origin if
    // inactive. With it, only the asked point matters, because the size is added below. The flag
    // goes on to withDisplayChanged.
    sim::model::Rect place = t.active ? t.rect : sim::model::Rect{};
    *positioned = fields & DM_POSITION;
    if (*positioned) place = {m.dmPosition.x, m.dmPosition.y, m.dmPosition.x, m.dmPosition.y};
    *out = {t.monitor,
            {place.left, place.top, place.left + int32_t(width), place.top + int32_t(height)},
            hz,
            rotation};
    return DISP_CHANGE_SUCCESSFUL;
}

LONG changeDisplaySettings(LPCWSTR name, DEVMODEW* mode, HWND hwnd, DWORD flags, LPVOID lParam,
                           sim::Json* record) {
    // The checks run in order: parameters, then flags, then the device, then the mode. CDS_GLOBAL
    // and CDS_NORESET need CDS_UPDATEREGISTRY, and CDS_UPDATEREGISTRY may not be combined with
    // CDS_FULLSCREEN.
    if (hwnd || lParam) return DISP_CHANGE_BADPARAM;
    if (flags & ~kKnownChangeFlags) return DISP_CHANGE_BADFLAGS;
    if ((flags & (CDS_GLOBAL | CDS_NORESET)) && !(flags & CDS_UPDATEREGISTRY))
        return DISP_CHANGE_BADFLAGS;
    if ((flags & CDS_UPDATEREGISTRY) && (flags & CDS_FULLSCREEN)) return DISP_CHANGE_BADFLAGS;
    auto t = deviceNamed(name);
    if (!t) return DISP_CHANGE_BADPARAM;
    sim::model::DisplaySetting setting;
    bool positioned = false;
    if (!mode) {
        // Back to the stored mode, where the display stands now.
        auto stored = sim::model::storedMode(*t);
        sim::model::Rect place = t->active ? t->rect : sim::model::Rect{};
        setting = {t->monitor,
                   {place.left, place.top, place.left + int32_t(stored.width),
                    place.top + int32_t(stored.height)},
                   stored.refreshHz,
                   stored.rotation};
        if (!sim::model::supportsSize(*t, stored.width, stored.height, stored.refreshHz,
                                      stored.rotation))
            return DISP_CHANGE_BADMODE;
    } else if (LONG e = settingOf(*t, *mode, &setting, &positioned)) {
        return e;
    }
    (*record)["mode"] = {{"width", setting.rect.width()},
                         {"height", setting.rect.height()},
                         {"refreshHz", setting.refreshHz},
                         {"rotation", setting.rotation}};
    // The whole desktop is rebuilt with this display changed and then checked as one. A layout
    // problem gives DISP_CHANGE_FAILED before anything is stored or applied, although the asked
    // mode is already in the record.
    auto layout = sim::model::withDisplayChanged(sim::model::currentLayout(), setting, !positioned);
    if (sim::model::checkLayout(layout) != sim::model::LayoutProblem::none)
        return DISP_CHANGE_FAILED;
    // CDS_TEST stops after validation, so its journal entry has no "applied".
    if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
    // Storing comes before applying. With CDS_NORESET only the store happens, and a later call
    // with a null mode applies what was stored.
    if (flags & CDS_UPDATEREGISTRY) {
        sim::model::storeMode(t->monitor,
                              {uint32_t(setting.rect.width()), uint32_t(setting.rect.height()),
                               setting.refreshHz, setting.rotation});
        if (flags & CDS_NORESET) return DISP_CHANGE_SUCCESSFUL;
    }
    sim::model::applyLayout(layout);
    (*record)["applied"] = true;
    (*record)["layout"] = sim::model::layoutJson(layout);
    return DISP_CHANGE_SUCCESSFUL;
}

}  // namespace

LONG WINAPI ChangeDisplaySettingsExW(LPCWSTR lpszDeviceName, DEVMODEW* lpDevMode, HWND hwnd,
                                     DWORD dwflags, LPVOID lParam) {
    SIM_FAULT(kChangeDisplaySettingsExW);
    // The record is started before the work so that every outcome, refusals included, is journaled
    // with its result. A null device name is journaled as null.
    sim::Json record = {{"call", "ChangeDisplaySettingsExW"},
                        {"device", lpszDeviceName ? sim::toUtf8(lpszDeviceName) : nullptr},
                        {"flags", dwflags}};
    LONG result = changeDisplaySettings(lpszDeviceName, lpDevMode, hwnd, dwflags, lParam, &record);
    record["result"] = result;
    sim::journal("display", record);
    return result;
}
