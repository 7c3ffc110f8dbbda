// User32's monitor functions over the machine's monitors, and the process's DPI awareness.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "../kernel/objects.h"
#include "../user/geometry.h"
#include "monitors.h"

namespace {
// A failure injected here returns NULL without setting a last error; the other three fault points
// below set one and return FALSE.
const sim::FaultPointOf<HMONITOR> kMonitorFromPoint{"MonitorFromPoint", sim::FailsWith::Value,
                                                    nullptr, "returns NULL"};
const sim::FaultPointOf<BOOL> kGetMonitorInfoW{"GetMonitorInfoW", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kEnumDisplayMonitors{"EnumDisplayMonitors", sim::FailsWith::LastError,
                                                   FALSE};
const sim::FaultPointOf<BOOL> kSetProcessDpiAwarenessContext{"SetProcessDpiAwarenessContext",
                                                             sim::FailsWith::LastError, FALSE};
}  // namespace

namespace {

// Squared distance from a point to the nearest pixel of a rectangle (right and bottom exclusive).
int64_t distanceSquared(const sim::model::Rect& r, POINT p) {
    // A coordinate inside the rectangle's span adds nothing; outside, the gap is measured to the
    // last pixel, right - 1 or bottom - 1. For left 0, right 1920 and x = 2000, dx is 2000 - 1919
    // = 81. The 64-bit arithmetic keeps the squares from overflowing.
    int64_t dx = 0, dy = 0;
    if (p.x < r.left) dx = int64_t(r.left) - p.x;
    if (p.x >= r.right) dx = int64_t(p.x) - (int64_t(r.right) - 1);
    if (p.y < r.top) dy = int64_t(r.top) - p.y;
    if (p.y >= r.bottom) dy = int64_t(p.y) - (int64_t(r.bottom) - 1);
    return dx * dx + dy * dy;
}

// The primary monitor: the one marked primary, else the one holding the origin, else the first.
const sim::model::Monitor* primaryOf(const std::vector<sim::model::Monitor>& list) {
    // Null comes back only for an empty list.
    for (const auto& m : list) {
        if (m.primary) return &m;
    }
    for (const auto& m : list) {
        if (m.rect.contains(sim::model::Point{0, 0})) return &m;
    }
    return list.empty() ? nullptr : &list.front();
}

// The awareness the process set; 0 while it has set none (it is then unaware).
std::atomic<intptr_t> processAwareness{0};

}  // namespace

// Zero while no call to SetProcessDpiAwarenessContext has succeeded.
intptr_t sim::display::processDpiAwareness() {
    return processAwareness.load();
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD flags) {
    SIM_FAULT(kMonitorFromPoint);
    auto list = sim::model::monitors();
    // Where monitors overlap, the first one in the list that holds the point wins.
    for (const auto& m : list) {
        if (m.rect.contains(sim::win32::modelPoint(pt)))
            return sim::display::monitorHandle(m.index);
    }
    // Flags are compared whole, so MONITOR_DEFAULTTONULL, or any value that is not exactly one of
    // these two, gives null for a point off every monitor.
    if (flags == MONITOR_DEFAULTTOPRIMARY) {
        const auto* primary = primaryOf(list);
        return primary ? sim::display::monitorHandle(primary->index) : nullptr;
    }
    if (flags == MONITOR_DEFAULTTONEAREST) {
        const sim::model::Monitor* best = nullptr;
        // The strict comparison gives a tie to the earlier monitor; an empty list leaves best
        // null.
        int64_t bestDistance = INT64_MAX;
        for (const auto& m : list) {
            int64_t d = distanceSquared(m.rect, pt);
            if (d < bestDistance) {
                best = &m;
                bestDistance = d;
            }
        }
        return best ? sim::display::monitorHandle(best->index) : nullptr;
    }
    return nullptr;
}

BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
    SIM_FAULT(kGetMonitorInfoW);
    // 104 is MONITORINFOEXW's size on Windows, where WCHAR has 16 bits; callers that write
    // the number rather than sizeof mean the extended form too.
    if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW) &&
                  info->cbSize != 104)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A handle that names no monitor fails here, after the size check.
    auto m = sim::display::monitorFromHandle(monitor);
    if (!m) {
        SetLastError(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    auto list = sim::model::monitors();
    const auto* primary = primaryOf(list);
    info->rcMonitor = sim::win32::rect(m->rect);
    info->rcWork = sim::win32::rect(m->work);
    // A monitor counts as primary by comparing indexes with the one primaryOf picks from a fresh
    // list.
    info->dwFlags = (primary && primary->index == m->index) ? MONITORINFOF_PRIMARY : 0;
    // Every accepted size except MONITORINFO's is written as the extended form. The buffer is
    // zeroed first and at most CCHDEVICENAME - 1 units are copied, so a longer name is cut short
    // and still ends in a terminator.
    if (info->cbSize != sizeof(MONITORINFO)) {
        auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
        std::wmemset(ex->szDevice, 0, CCHDEVICENAME);
        std::wcsncpy(ex->szDevice, sim::fromUtf8(m->name).c_str(), CCHDEVICENAME - 1);
    }
    return TRUE;
}

BOOL WINAPI EnumDisplayMonitors(HDC hdc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data) {
    SIM_FAULT(kEnumDisplayMonitors);
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Device contexts are not modelled; only the whole virtual screen can be enumerated.
    if (hdc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (const auto& m : sim::model::monitors()) {
        RECT r = sim::win32::rect(m.rect);
        // A monitor whose intersection with the clip is empty is skipped, and the callback never
        // sees it.
        if (clip) {
            r = {std::max(r.left, clip->left), std::max(r.top, clip->top),
                 std::min(r.right, clip->right), std::min(r.bottom, clip->bottom)};
            if (r.left >= r.right || r.top >= r.bottom) continue;
        }
        // A callback that returns FALSE stops the enumeration, and the function still returns
        // TRUE.
        if (!callback(sim::display::monitorHandle(m.index), nullptr, &r, data)) break;
    }
    return TRUE;
}

BOOL WINAPI SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT value) {
    SIM_FAULT(kSetProcessDpiAwarenessContext);
    auto v = reinterpret_cast<intptr_t>(value);
    // Only values from -5 to -1 are accepted; anything else, including 0, is refused.
    if (v > -1 || v < -5) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    intptr_t unset = 0;
    // The compare-exchange lets just the first successful call set the awareness. Any later call,
    // even one with the same value, fails with ERROR_ACCESS_DENIED, and of two racing threads only
    // one succeeds.
    if (!processAwareness.compare_exchange_strong(unset, v)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
