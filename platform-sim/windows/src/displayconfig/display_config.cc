// The display-configuration functions (GetDisplayConfigBufferSizes, QueryDisplayConfig,
// SetDisplayConfig, DisplayConfigGetDeviceInfo) over the machine's display configuration.
//
// Paths come in monitor order, one per active display; each has a source mode and a target
// mode (and a desktop-image mode for a virtual-mode-aware caller), in that order. A display is
// driven by its own source. Every SetDisplayConfig call is journaled in "display".
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <optional>

#include "../dxgi/adapters.h"
#include "display_access.h"
#include "model/display_config.h"

// These functions return a Win32 error code: an injected fault's code is what they return.
namespace {
// Each fault point is keyed by its function's name, the name simctl::injectFault takes. Its
// SIM_FAULT is the first statement of that function, so an injected code comes back before any
// argument or access check.
const sim::FaultPointOf<LONG> kGetDisplayConfigBufferSizes{
    "GetDisplayConfigBufferSizes", sim::FailsWith::HResult, 0, "returns the code (a Win32 error)"};
const sim::FaultPointOf<LONG> kQueryDisplayConfig{"QueryDisplayConfig", sim::FailsWith::HResult, 0,
                                                  "returns the code (a Win32 error)"};
const sim::FaultPointOf<LONG> kSetDisplayConfig{"SetDisplayConfig", sim::FailsWith::HResult, 0,
                                                "returns the code (a Win32 error)"};
const sim::FaultPointOf<LONG> kDisplayConfigGetDeviceInfo{
    "DisplayConfigGetDeviceInfo", sim::FailsWith::HResult, 0, "returns the code (a Win32 error)"};
}  // namespace

namespace {

using sim::model::DisplayLayout;
using sim::model::DisplaySetting;
using sim::model::DisplayTarget;
using sim::model::LayoutProblem;

// Windows' sizes of the two name requests (their text is 16-bit there).
constexpr UINT32 kSourceNameSize = 84;
// DisplayConfigGetDeviceInfo compares request->size against these values rather than this build's
// struct sizes, so a 419-byte target-name request gets ERROR_INSUFFICIENT_BUFFER.
constexpr UINT32 kTargetNameSize = 420;

// Maps a display's adapter index to the LUID of that entry in the DXGI adapter list. An index
// outside the list yields a zeroed LUID instead of reading past the list.
LUID luidOf(int adapter) {
    auto list = sim::dxgi::adapters();
    if (adapter < 0 || size_t(adapter) >= list.size()) return LUID{0, 0};
    return list[size_t(adapter)].luid;
}

// LUID has no equality operator, so both halves are compared field by field.
bool sameLuid(const LUID& a, const LUID& b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// Scans every display, inactive ones included, and returns the first whose target id and adapter
// LUID both match. luidOf fetches the adapter list again for each candidate.
std::optional<DisplayTarget> findTarget(const std::vector<DisplayTarget>& targets, LUID adapter,
                                        UINT32 id) {
    for (const auto& t : targets) {
        if (t.targetId == id && sameLuid(luidOf(t.adapter), adapter)) return t;
    }
    return std::nullopt;
}

// The same scan keyed by source id. Since each display is driven by its own source, this finds the
// display that owns the source; layoutOf then requires it to be the same display as the path's
// target.
std::optional<DisplayTarget> findSource(const std::vector<DisplayTarget>& targets, LUID adapter,
                                        UINT32 id) {
    for (const auto& t : targets) {
        if (t.sourceId == id && sameLuid(luidOf(t.adapter), adapter)) return t;
    }
    return std::nullopt;
}

// Any angle other than 90, 180 or 270, including 0, is reported as no rotation.
DISPLAYCONFIG_ROTATION rotationOf(int degrees) {
    switch (degrees) {
        case 90:
            return DISPLAYCONFIG_ROTATION_ROTATE90;
        case 180:
            return DISPLAYCONFIG_ROTATION_ROTATE180;
        case 270:
            return DISPLAYCONFIG_ROTATION_ROTATE270;
        default:
            return DISPLAYCONFIG_ROTATION_IDENTITY;
    }
}

// The reverse of rotationOf. Any value outside the four rotations gives nullopt, which layoutOf
// turns into ERROR_INVALID_PARAMETER.
std::optional<int> degreesOf(DISPLAYCONFIG_ROTATION rotation) {
    switch (rotation) {
        case DISPLAYCONFIG_ROTATION_IDENTITY:
            return 0;
        case DISPLAYCONFIG_ROTATION_ROTATE90:
            return 90;
        case DISPLAYCONFIG_ROTATION_ROTATE180:
            return 180;
        case DISPLAYCONFIG_ROTATION_ROTATE270:
            return 270;
        default:
            return std::nullopt;
    }
}

// Every depth other than 8, 16 or 24, including 32 and 0, is reported as 32 bits per pixel.
DISPLAYCONFIG_PIXELFORMAT pixelFormatOf(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
            return DISPLAYCONFIG_PIXELFORMAT_8BPP;
        case 16:
            return DISPLAYCONFIG_PIXELFORMAT_16BPP;
        case 24:
            return DISPLAYCONFIG_PIXELFORMAT_24BPP;
        default:
            return DISPLAYCONFIG_PIXELFORMAT_32BPP;
    }
}

// Exactly one query kind must be set, and only the modifiers may accompany it; any other bit is
// refused.
constexpr UINT32 kQueryKinds = QDC_ALL_PATHS | QDC_ONLY_ACTIVE_PATHS | QDC_DATABASE_CURRENT;
constexpr UINT32 kQueryModifiers =
    QDC_VIRTUAL_MODE_AWARE | QDC_INCLUDE_HMD | QDC_VIRTUAL_REFRESH_RATE_AWARE;

// ERROR_SUCCESS for the flags of an active-path query, else the error to return.
LONG checkQueryFlags(UINT32 flags) {
    // kind & (kind - 1) clears the lowest set bit, so it is nonzero when more than one kind is
    // given. QDC_ONLY_ACTIVE_PATHS | QDC_ALL_PATHS is refused that way, and a word with no kind
    // fails the kind == 0 test.
    UINT32 kind = flags & kQueryKinds;
    if ((flags & ~(kQueryKinds | kQueryModifiers)) || (kind & (kind - 1)) || kind == 0)
        return ERROR_INVALID_PARAMETER;
    // Every path the adapters could form, and the database's own view, are not modelled.
    if (kind != QDC_ONLY_ACTIVE_PATHS) return ERROR_NOT_SUPPORTED;
    return ERROR_SUCCESS;
}

// The mode array holds paths times this many entries: three displays need 6 modes, or 9 when the
// caller is virtual-mode aware.
UINT32 modesPerPath(UINT32 flags) {
    return (flags & QDC_VIRTUAL_MODE_AWARE) ? 3 : 2;
}

// The machine's displays with inactive ones dropped. erase_if keeps the order of the rest, and
// that order fixes the path order and every mode index QueryDisplayConfig hands out.
std::vector<DisplayTarget> activeTargets() {
    auto all = sim::model::displayTargets();
    std::erase_if(all, [](const DisplayTarget& t) { return !t.active; });
    return all;
}

// Writes one path and its modes. modes points at the path's own slice of the mode array and
// firstMode is that slice's index, so the path's indices refer to modes[0], modes[1] and, when
// virtual-mode aware, modes[2]. The path is rebuilt from zero, so fields not set here read 0.
void fillPath(const DisplayTarget& t, UINT32 firstMode, bool virtualModes, UINT32 cloneGroup,
              DISPLAYCONFIG_PATH_INFO* path, DISPLAYCONFIG_MODE_INFO* modes) {
    LUID luid = luidOf(t.adapter);
    *path = DISPLAYCONFIG_PATH_INFO{};
    path->sourceInfo.adapterId = luid;
    path->sourceInfo.id = t.sourceId;
    path->sourceInfo.statusFlags = DISPLAYCONFIG_SOURCE_IN_USE;
    path->targetInfo.adapterId = luid;
    path->targetInfo.id = t.targetId;
    // In the virtual-mode encoding the indices are 16-bit halves sharing a word with cloneGroupId.
    // Each path gets its own position as its clone group, so no two paths share a group.
    if (virtualModes) {
        path->sourceInfo.cloneGroupId = cloneGroup;
        path->sourceInfo.sourceModeInfoIdx = firstMode;
        path->targetInfo.targetModeInfoIdx = firstMode + 1;
        path->targetInfo.desktopModeInfoIdx = firstMode + 2;
        path->flags = DISPLAYCONFIG_PATH_ACTIVE | DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE;
    } else {
        path->sourceInfo.modeInfoIdx = firstMode;
        path->targetInfo.modeInfoIdx = firstMode + 1;
        path->flags = DISPLAYCONFIG_PATH_ACTIVE;
    }
    path->targetInfo.outputTechnology = DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY(t.outputTechnology);
    path->targetInfo.rotation = rotationOf(t.rotation);
    path->targetInfo.scaling = DISPLAYCONFIG_SCALING_IDENTITY;
    // Rates are rationals over 1000: 75 Hz becomes 75000/1000.
    path->targetInfo.refreshRate = {t.refreshHz * 1000, 1000};
    path->targetInfo.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    path->targetInfo.targetAvailable = TRUE;
    path->targetInfo.statusFlags = DISPLAYCONFIG_TARGET_IN_USE;

    // The source mode is the desktop rectangle: its size, with the display's top-left in desktop
    // coordinates as position. For example, {1920, 0} is a display to the right of a 1920-wide
    // primary.
    UINT32 width = UINT32(t.rect.width()), height = UINT32(t.rect.height());
    DISPLAYCONFIG_MODE_INFO& source = modes[0];
    source = DISPLAYCONFIG_MODE_INFO{};
    source.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    source.id = t.sourceId;
    source.adapterId = luid;
    source.sourceMode = {width, height, pixelFormatOf(t.bitsPerPixel), {t.rect.left, t.rect.top}};

    // The signal is the unrotated mode.
    UINT32 signalWidth = width, signalHeight = height;
    if (t.rotation == 90 || t.rotation == 270) std::swap(signalWidth, signalHeight);
    DISPLAYCONFIG_MODE_INFO& target = modes[1];
    target = DISPLAYCONFIG_MODE_INFO{};
    target.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    target.id = t.targetId;
    target.adapterId = luid;
    auto& signal = target.targetMode.targetVideoSignalInfo;
    signal.activeSize = {signalWidth, signalHeight};
    // Blanking is a fixed tenth of the width and a twenty-fifth of the height, in integer
    // division, and the sync rates follow from it. A 1920x1080 signal at 60 Hz has a total of
    // 2112x1123, an hSync of 1123 × 60 = 67380 and a pixel rate of 2112 × 1123 × 60 = 142306560.
    signal.totalSize = {signalWidth + signalWidth / 10, signalHeight + signalHeight / 25};
    signal.vSyncFreq = {t.refreshHz * 1000, 1000};
    signal.hSyncFreq = {UINT32(uint64_t(signal.totalSize.cy) * t.refreshHz), 1};
    signal.pixelRate = uint64_t(signal.totalSize.cx) * signal.totalSize.cy * t.refreshHz;
    signal.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;

    // The desktop image covers the whole source unscaled: region and clip are both the full source
    // rectangle.
    if (virtualModes) {
        DISPLAYCONFIG_MODE_INFO& desktop = modes[2];
        desktop = DISPLAYCONFIG_MODE_INFO{};
        desktop.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_DESKTOP_IMAGE;
        desktop.id = t.targetId;
        desktop.adapterId = luid;
        desktop.desktopImageInfo.PathSourceSize = {LONG(width), LONG(height)};
        desktop.desktopImageInfo.DesktopImageRegion = {0, 0, LONG(width), LONG(height)};
        desktop.desktopImageInfo.DesktopImageClip = {0, 0, LONG(width), LONG(height)};
    }
}

}  // namespace

// Checks run in a fixed order: fault, null outputs, flags, then console access. A bad flag from a
// locked session therefore reports ERROR_INVALID_PARAMETER, not access denied. The outputs are
// written only on success and describe the configuration at this moment.
LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32* numPathArrayElements,
                                        UINT32* numModeInfoArrayElements) {
    SIM_FAULT(kGetDisplayConfigBufferSizes);
    if (!numPathArrayElements || !numModeInfoArrayElements) return ERROR_INVALID_PARAMETER;
    if (LONG e = checkQueryFlags(flags)) return e;
    if (!sim::displayconfig::callerHasConsole()) return ERROR_ACCESS_DENIED;
    auto count = UINT32(activeTargets().size());
    *numPathArrayElements = count;
    *numModeInfoArrayElements = count * modesPerPath(flags);
    return ERROR_SUCCESS;
}

// Fills caller-sized arrays with one path per active display, its modes starting at index i times
// modesPerPath. On any error both counts are left as the caller passed them.
LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32* numPathArrayElements,
                               DISPLAYCONFIG_PATH_INFO* pathArray, UINT32* numModeInfoArrayElements,
                               DISPLAYCONFIG_MODE_INFO* modeInfoArray,
                               DISPLAYCONFIG_TOPOLOGY_ID* currentTopologyId) {
    SIM_FAULT(kQueryDisplayConfig);
    if (!numPathArrayElements || !numModeInfoArrayElements || !pathArray || !modeInfoArray)
        return ERROR_INVALID_PARAMETER;
    // The topology is reported only for the database query.
    if (currentTopologyId && !(flags & QDC_DATABASE_CURRENT)) return ERROR_INVALID_PARAMETER;
    // checkQueryFlags answers the database kind with ERROR_NOT_SUPPORTED and refuses two kinds at
    // once. A non-null currentTopologyId therefore never gets past this point.
    if (LONG e = checkQueryFlags(flags)) return e;
    if (!sim::displayconfig::callerHasConsole()) return ERROR_ACCESS_DENIED;
    auto targets = activeTargets();
    UINT32 perPath = modesPerPath(flags);
    // The configuration may have changed since the caller sized its arrays.
    if (*numPathArrayElements < targets.size() ||
        *numModeInfoArrayElements < targets.size() * perPath)
        return ERROR_INSUFFICIENT_BUFFER;
    // Path i gets modes i * perPath up to (i + 1) * perPath; for the third path of a
    // virtual-mode-aware query those are modes 6, 7 and 8.
    bool virtualModes = flags & QDC_VIRTUAL_MODE_AWARE;
    for (size_t i = 0; i < targets.size(); i++) {
        fillPath(targets[i], UINT32(i * perPath), virtualModes, UINT32(i), &pathArray[i],
                 &modeInfoArray[i * perPath]);
    }
    *numPathArrayElements = UINT32(targets.size());
    *numModeInfoArrayElements = UINT32(targets.size() * perPath);
    return ERROR_SUCCESS;
}

namespace {

// These are the two topology sources SetDisplayConfig handles. The SDC_TOPOLOGY_* layouts such as
// extend or clone are absent from kKnownSetFlags, so they are refused as unknown bits.
constexpr UINT32 kTopology = SDC_USE_DATABASE_CURRENT | SDC_TOPOLOGY_SUPPLIED;
constexpr UINT32 kKnownSetFlags = kTopology | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_VALIDATE |
                                  SDC_APPLY | SDC_NO_OPTIMIZATION | SDC_SAVE_TO_DATABASE |
                                  SDC_ALLOW_CHANGES | SDC_PATH_PERSIST_IF_REQUIRED |
                                  SDC_FORCE_MODE_ENUMERATION | SDC_ALLOW_PATH_ORDER_CHANGES |
                                  SDC_VIRTUAL_MODE_AWARE | SDC_VIRTUAL_REFRESH_RATE_AWARE;

// The documented rules on which flags go together.
bool validSetFlags(UINT32 flags) {
    bool apply = flags & SDC_APPLY, validate = flags & SDC_VALIDATE;
    bool supplied = flags & SDC_USE_SUPPLIED_DISPLAY_CONFIG;
    UINT32 topology = flags & kTopology;
    // Each test refuses one combination. Apply and validate are exclusive and one is required, as
    // are a supplied configuration and a topology source. Optimisation requires apply, saving
    // requires a supplied configuration, forced mode enumeration requires applying one, path-order
    // changes require a supplied topology, and that topology may not be combined with the
    // database's. SDC_APPLY | SDC_USE_DATABASE_CURRENT passes; adding SDC_VALIDATE fails the
    // apply/validate test.
    if (flags & ~kKnownSetFlags) return false;
    if (apply == validate) return false;
    if (supplied == (topology != 0)) return false;
    if ((flags & SDC_NO_OPTIMIZATION) && !apply) return false;
    if ((flags & SDC_SAVE_TO_DATABASE) && !supplied) return false;
    if ((flags & SDC_PATH_PERSIST_IF_REQUIRED) && (supplied || (flags & SDC_TOPOLOGY_SUPPLIED)))
        return false;
    if ((flags & SDC_FORCE_MODE_ENUMERATION) && !(apply && supplied)) return false;
    if ((flags & SDC_ALLOW_PATH_ORDER_CHANGES) && !(flags & SDC_TOPOLOGY_SUPPLIED)) return false;
    if ((flags & SDC_TOPOLOGY_SUPPLIED) && topology != SDC_TOPOLOGY_SUPPLIED) return false;
    return true;
}

struct ModeIndices {
    UINT32 source, target, desktop;  // DISPLAYCONFIG_PATH_MODE_IDX_INVALID when not given
};

// In the plain encoding the 32-bit indices are taken as they are and there is no desktop index. In
// the virtual encoding each index is a 16-bit half where 0xffff means none; it is widened to
// DISPLAYCONFIG_PATH_MODE_IDX_INVALID so both encodings answer alike.
ModeIndices indicesOf(const DISPLAYCONFIG_PATH_INFO& p) {
    constexpr UINT32 none = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    if (!(p.flags & DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE))
        return {p.sourceInfo.modeInfoIdx, p.targetInfo.modeInfoIdx, none};
    auto widen = [](UINT32 half) { return half == 0xffff ? none : half; };
    return {widen(p.sourceInfo.sourceModeInfoIdx), widen(p.targetInfo.targetModeInfoIdx),
            widen(p.targetInfo.desktopModeInfoIdx)};
}

// A mode the path names: it must be in the array, of the right kind, for the path's own source
// or target.
const DISPLAYCONFIG_MODE_INFO* modeAt(UINT32 index, UINT32 count,
                                      const DISPLAYCONFIG_MODE_INFO* modes,
                                      DISPLAYCONFIG_MODE_INFO_TYPE type, LUID adapter, UINT32 id,
                                      bool* bad) {
    // An absent index is not an error here; the caller decides whether a missing mode is
    // acceptable. A given index must pass every check, and a failure only sets *bad, so layoutOf
    // can look up all three modes and test once.
    if (index == DISPLAYCONFIG_PATH_MODE_IDX_INVALID) return nullptr;
    if (!modes || index >= count || modes[index].infoType != type ||
        !sameLuid(modes[index].adapterId, adapter) || modes[index].id != id) {
        *bad = true;
        return nullptr;
    }
    return &modes[index];
}

// Rounds the rational to whole hertz, so 59940/1000 gives 60. A zero numerator or denominator
// gives 0, which layoutOf replaces with the display's current rate.
uint32_t hzOf(const DISPLAYCONFIG_RATIONAL& r) {
    if (r.Denominator == 0 || r.Numerator == 0) return 0;
    return uint32_t(std::lround(double(r.Numerator) / r.Denominator));
}

// The layout a supplied configuration asks for, or the error it earns.
LONG layoutOf(UINT32 numPaths, const DISPLAYCONFIG_PATH_INFO* paths, UINT32 numModes,
              const DISPLAYCONFIG_MODE_INFO* modes, UINT32 flags, DisplayLayout* out) {
    // A supplied configuration needs at least one path, and a mode count needs an array. With no
    // modes at all, any path that names a mode fails in modeAt.
    if (numPaths == 0 || !paths || (numModes > 0 && !modes)) return ERROR_INVALID_PARAMETER;
    // All displays are searched, inactive ones included, so a supplied path can turn a display on.
    auto targets = sim::model::displayTargets();
    bool allowChanges = flags & SDC_ALLOW_CHANGES;
    DisplayLayout layout;
    for (UINT32 i = 0; i < numPaths; i++) {
        const DISPLAYCONFIG_PATH_INFO& p = paths[i];
        // Inactive paths add nothing: a display left out of the layout is gone from the desktop
        // after applying it, as the single-display test shows. If every path is inactive, the
        // layout reaches checkLayout empty.
        if (!(p.flags & DISPLAYCONFIG_PATH_ACTIVE)) continue;
        if ((p.flags & DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE) &&
            !(flags & SDC_VIRTUAL_MODE_AWARE))
            return ERROR_INVALID_PARAMETER;
        auto target = findTarget(targets, p.targetInfo.adapterId, p.targetInfo.id);
        auto source = findSource(targets, p.sourceInfo.adapterId, p.sourceInfo.id);
        // Source and target must belong to one display, since no display is driven by another's
        // source.
        if (!target || !source || source->monitor != target->monitor)
            return ERROR_INVALID_PARAMETER;
        auto degrees = degreesOf(p.targetInfo.rotation);
        if (!degrees) return ERROR_INVALID_PARAMETER;
        ModeIndices idx = indicesOf(p);
        // bad collects failures from all three lookups. The desktop-image mode is only validated,
        // because the layout takes nothing from it.
        bool bad = false;
        const auto* sourceMode =
            modeAt(idx.source, numModes, modes, DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE,
                   p.sourceInfo.adapterId, p.sourceInfo.id, &bad);
        const auto* targetMode =
            modeAt(idx.target, numModes, modes, DISPLAYCONFIG_MODE_INFO_TYPE_TARGET,
                   p.targetInfo.adapterId, p.targetInfo.id, &bad);
        modeAt(idx.desktop, numModes, modes, DISPLAYCONFIG_MODE_INFO_TYPE_DESKTOP_IMAGE,
               p.targetInfo.adapterId, p.targetInfo.id, &bad);
        if (bad) return ERROR_INVALID_PARAMETER;

        DisplaySetting s;
        s.monitor = target->monitor;
        s.rotation = *degrees;
        // With a source mode the rect comes from it: position {0, 1080} with size 1280x1024 gives
        // {0, 1080, 1280, 2104}.
        if (sourceMode) {
            const auto& m = sourceMode->sourceMode;
            s.rect = {m.position.x, m.position.y, m.position.x + LONG(m.width),
                      m.position.y + LONG(m.height)};
        } else if (!allowChanges) {
            // Without a source mode only the system could choose one, and it was not allowed.
            return ERROR_BAD_CONFIGURATION;
        } else if (target->active) {
            // With changes allowed and no source mode, an active display keeps its current rect.
            s.rect = target->rect;
        } else {
            // The display's stored mode, to the right of the others.
            int32_t right = 0;
            // Only paths earlier in the array are in layout yet, so the display goes right of
            // those alone. After displays ending at 1920 and 3200, a 1280x720 boot mode becomes
            // {3200, 0, 4480, 720}; at 90 or 270 degrees width and height swap.
            for (const auto& o : layout) right = std::max(right, o.rect.right);
            uint32_t w = target->bootMode.width, h = target->bootMode.height;
            if (s.rotation == 90 || s.rotation == 270) std::swap(w, h);
            s.rect = {right, 0, right + int32_t(w), int32_t(h)};
        }
        // The target mode's vertical sync takes precedence over the path's refresh rate. When the
        // chosen rate is absent or zero, the display keeps its current rate.
        uint32_t hz = targetMode ? hzOf(targetMode->targetMode.targetVideoSignalInfo.vSyncFreq)
                                 : hzOf(p.targetInfo.refreshRate);
        s.refreshHz = hz ? hz : target->refreshHz;
        layout.push_back(s);
    }
    // unsupportedMode, such as a width the display lists no mode for, becomes
    // ERROR_BAD_CONFIGURATION. Every other problem, such as overlapping displays, none at the
    // origin or one display twice, becomes ERROR_INVALID_PARAMETER. *out is written only on
    // success.
    switch (sim::model::checkLayout(layout)) {
        case LayoutProblem::none:
            break;
        case LayoutProblem::unsupportedMode:
            return ERROR_BAD_CONFIGURATION;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    *out = std::move(layout);
    return ERROR_SUCCESS;
}

// Checks flags and access, then builds the layout from the caller's arrays or the database, and
// stops there for SDC_VALIDATE. Only a layout that was actually applied is handed back through
// applied, for SetDisplayConfig to journal.
LONG setDisplayConfig(UINT32 numPaths, const DISPLAYCONFIG_PATH_INFO* paths, UINT32 numModes,
                      const DISPLAYCONFIG_MODE_INFO* modes, UINT32 flags,
                      std::optional<DisplayLayout>* applied) {
    if (!validSetFlags(flags)) return ERROR_INVALID_PARAMETER;
    if (!sim::displayconfig::callerHasConsole()) return ERROR_ACCESS_DENIED;
    DisplayLayout layout;
    if (flags & SDC_USE_SUPPLIED_DISPLAY_CONFIG) {
        if (LONG e = layoutOf(numPaths, paths, numModes, modes, flags, &layout)) return e;
    } else {
        // The database path takes no arrays, so any count or pointer given with it is refused.
        if (numPaths || paths || numModes || modes) return ERROR_INVALID_PARAMETER;
        // The database's topologies other than its current one are not modelled.
        if ((flags & kTopology) != SDC_USE_DATABASE_CURRENT) return ERROR_NOT_SUPPORTED;
        // The stored layout is checked like a supplied one, but any problem with it is reported as
        // ERROR_BAD_CONFIGURATION whatever kind checkLayout names.
        layout = sim::model::savedLayout();
        if (sim::model::checkLayout(layout) != LayoutProblem::none) return ERROR_BAD_CONFIGURATION;
    }
    // Validation returns before anything is applied or saved, so applied stays empty and the
    // journal record carries no layout.
    if (flags & SDC_VALIDATE) return ERROR_SUCCESS;
    sim::model::applyLayout(layout);
    // Saving follows applying, so the database only receives a layout that has just become
    // current.
    if (flags & SDC_SAVE_TO_DATABASE) sim::model::saveLayout(layout);
    *applied = std::move(layout);
    return ERROR_SUCCESS;
}

}  // namespace

// Refused calls are journaled too, with their result; only applied calls add applied and the
// layout.
LONG WINAPI SetDisplayConfig(UINT32 numPathArrayElements, DISPLAYCONFIG_PATH_INFO* pathArray,
                             UINT32 numModeInfoArrayElements,
                             DISPLAYCONFIG_MODE_INFO* modeInfoArray, UINT32 flags) {
    SIM_FAULT(kSetDisplayConfig);
    std::optional<DisplayLayout> applied;
    LONG result = setDisplayConfig(numPathArrayElements, pathArray, numModeInfoArrayElements,
                                   modeInfoArray, flags, &applied);
    sim::Json record = {{"call", "SetDisplayConfig"},
                        {"flags", flags},
                        {"paths", numPathArrayElements},
                        {"modes", numModeInfoArrayElements},
                        {"result", result}};
    if (applied) {
        record["applied"] = true;
        record["layout"] = sim::model::layoutJson(*applied);
    }
    sim::journal("display", record);
    return result;
}

// Checks run null request, console, then the request's type. Within each type the size is checked
// before the lookup, so an undersized request for an unknown id reports ERROR_INSUFFICIENT_BUFFER.
LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) {
    SIM_FAULT(kDisplayConfigGetDeviceInfo);
    if (!request) return ERROR_INVALID_PARAMETER;
    if (!sim::displayconfig::callerHasConsole()) return ERROR_ACCESS_DENIED;
    auto targets = sim::model::displayTargets();
    switch (request->type) {
        case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME: {
            if (request->size < kSourceNameSize) return ERROR_INSUFFICIENT_BUFFER;
            auto source = findSource(targets, request->adapterId, request->id);
            if (!source) return ERROR_INVALID_PARAMETER;
            auto* name = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*>(request);
            // The buffer is cleared and at most CCHDEVICENAME - 1 characters are copied, so the
            // last character stays 0 and a longer name is cut.
            std::wmemset(name->viewGdiDeviceName, 0, CCHDEVICENAME);
            std::wcsncpy(name->viewGdiDeviceName, source->gdiName.c_str(), CCHDEVICENAME - 1);
            return ERROR_SUCCESS;
        }
        case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME: {
            if (request->size < kTargetNameSize) return ERROR_INSUFFICIENT_BUFFER;
            auto target = findTarget(targets, request->adapterId, request->id);
            if (!target) return ERROR_INVALID_PARAMETER;
            auto* name = reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME*>(request);
            // Clearing value first zeroes every flag bit that the two lines below leave unset.
            name->flags.value = 0;
            name->flags.friendlyNameFromEdid = target->friendlyName.empty() ? 0 : 1;
            name->flags.edidIdsValid = target->edidManufactureId != 0 ? 1 : 0;
            name->outputTechnology =
                DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY(target->outputTechnology);
            name->edidManufactureId = target->edidManufactureId;
            name->edidProductCodeId = target->edidProductCodeId;
            name->connectorInstance = 0;
            // Both text fields are cleared and filled to one less than their lengths, 64 and 128,
            // so each keeps a terminator.
            std::wmemset(name->monitorFriendlyDeviceName, 0, 64);
            std::wcsncpy(name->monitorFriendlyDeviceName, target->friendlyName.c_str(), 63);
            std::wmemset(name->monitorDevicePath, 0, 128);
            std::wcsncpy(name->monitorDevicePath, target->devicePath.c_str(), 127);
            return ERROR_SUCCESS;
        }
        default:
            // Preferred modes, adapter names and the set requests are not modelled.
            return ERROR_NOT_SUPPORTED;
    }
}
