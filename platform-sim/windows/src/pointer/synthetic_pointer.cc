// Synthetic pointer devices: pen and touch injection devices made by CreateSyntheticPointerDevice,
// the precision touchpad that user32's unnamed CreateSyntheticPointerDevice2 makes from a
// descriptor, and the frames InjectSyntheticPointerInput injects. Every accepted frame is
// journaled ("pointer"); a refused one changes nothing.
//
// Touch and pen frames must carry one of the pointer-flag combinations touch injection knows
// (hover, down, move in contact, up to hover, hover ends, up). Touch contacts also follow its
// states: a contact goes down only from hover or out of range, moves and goes up only while
// down, and lies on the virtual screen; a frame that breaks this is refused with
// ERROR_INVALID_PARAMETER and cancels the device's contacts, as touch injection does.
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>

#include "../loader/loader.h"
#include "model/input_state.h"
#include "platform_sim/machine.h"

namespace {

using sim::Json;

// The create and inject fault points make their call fail with a last error and the value given,
// null or FALSE.
const sim::FaultPointOf<HSYNTHETICPOINTERDEVICE> kCreateSyntheticPointerDevice{
    "CreateSyntheticPointerDevice", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<HSYNTHETICPOINTERDEVICE> kCreateSyntheticPointerDevice2{
    "CreateSyntheticPointerDevice2", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kInjectSyntheticPointerInput{"InjectSyntheticPointerInput",
                                                           sim::FailsWith::LastError, FALSE};
// A fault taken here makes DestroySyntheticPointerDevice return at once, so the device and its
// handle stay usable.
const sim::FaultPoint kDestroySyntheticPointerDevice{
    "DestroySyntheticPointerDevice", sim::FailsWith::Value, "the device is left as it is"};

// The touchpad descriptor CreateSyntheticPointerDevice2 reads: ten 32-bit fields.
constexpr size_t kTouchpadDescriptorFields = 10;
constexpr uint32_t kMaxTouchpadContacts = 5;

// One live device, keyed in devices() by its handle; maxCount caps the frames of one injection
// call.
struct Device {
    uint32_t id = 0;
    POINTER_INPUT_TYPE type = 0;
    uint32_t maxCount = 0;
    // An id maps to true while in contact and to false after a hover or an up; only touch devices
    // fill it.
    std::map<uint32_t, bool> inContact;  // touch contacts the device knows, by pointer id
};

// The lock guards the device map and nextDeviceId; both objects are made on first use and never
// destroyed, so calls made while statics are torn down still find them.
std::mutex& deviceLock() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<uintptr_t, Device>& devices() {
    static auto* d = new std::map<uintptr_t, Device>();
    return *d;
}
// Ids only grow, so the handle of a destroyed device is not handed out again and stays unknown.
uint32_t nextDeviceId = 1;

const char* typeName(POINTER_INPUT_TYPE type) {
    switch (type) {
        case PT_TOUCH:
            return "touch";
        case PT_PEN:
            return "pen";
        case PT_TOUCHPAD:
            return "touchpad";
        default:
            return "other";
    }
}

// Adds the device and journals its creation under one lock, so create records follow id order. The
// handle is four times the id above a fixed base: id 1 gives 0x5e000004, id 2 gives 0x5e000008.
// record carries the caller's own fields, feedback or descriptor.
HSYNTHETICPOINTERDEVICE makeDevice(POINTER_INPUT_TYPE type, uint32_t maxCount, Json record) {
    std::lock_guard<std::mutex> lock(deviceLock());
    Device d;
    d.id = nextDeviceId++;
    d.type = type;
    d.maxCount = maxCount;
    uintptr_t handle = 0x5e000000u + uintptr_t(d.id) * 4;
    devices()[handle] = d;
    record["event"] = "create";
    record["device"] = d.id;
    record["type"] = typeName(type);
    record["maxCount"] = maxCount;
    sim::journal("pointer", record);
    return reinterpret_cast<HSYNTHETICPOINTERDEVICE>(handle);
}

template <typename T>
T failWith(DWORD code, T value) {
    SetLastError(code);
    return value;
}

// Reads exactly ten 32-bit fields, so the caller must supply forty bytes. For {PT_TOUCHPAD, 2,
// ..., 10000, 6000, ...} the device takes up to two frames a call, and the whole descriptor is
// journaled.
HSYNTHETICPOINTERDEVICE WINAPI createSyntheticPointerDevice2(const uint32_t* descriptor) {
    SIM_FAULT(kCreateSyntheticPointerDevice2);
    if (!descriptor) return failWith<HSYNTHETICPOINTERDEVICE>(ERROR_INVALID_PARAMETER, nullptr);
    uint32_t fields[kTouchpadDescriptorFields];
    std::memcpy(fields, descriptor, sizeof fields);
    // The pointer type, the contact count and the pad's extent must make a touchpad.
    if (fields[0] != PT_TOUCHPAD || fields[1] == 0 || fields[1] > kMaxTouchpadContacts ||
        fields[6] == 0 || fields[7] == 0) {
        return failWith<HSYNTHETICPOINTERDEVICE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    return makeDevice(PT_TOUCHPAD, fields[1],
                      {{"descriptor", std::vector<uint32_t>(fields, fields + 10)}});
}

// user32.dll entries through which GetProcAddress finds these functions;
// createSyntheticPointerDevice2 is reachable only through this table.
const sim::loader::Export kExports[] = {
    {"user32.dll", "CreateSyntheticPointerDevice",
     reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&CreateSyntheticPointerDevice))},
    {"user32.dll", "InjectSyntheticPointerInput",
     reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&InjectSyntheticPointerInput))},
    {"user32.dll", "DestroySyntheticPointerDevice",
     reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&DestroySyntheticPointerDevice))},
    {"user32.dll", "CreateSyntheticPointerDevice2",
     reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&createSyntheticPointerDevice2))},
};

// The bits that make a pointer state; others, such as POINTER_FLAG_PRIMARY, are masked off before
// the combination check.
constexpr POINTER_FLAGS kStateFlags = POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT |
                                      POINTER_FLAG_DOWN | POINTER_FLAG_UPDATE | POINTER_FLAG_UP;

// The flag combinations touch injection accepts.
bool knownCombination(POINTER_FLAGS flags) {
    // In order: hover, down, move in contact, up to hover, hover ends, up. DOWN alone, or DOWN
    // with UP, matches none.
    switch (flags & kStateFlags) {
        case POINTER_FLAG_INRANGE | POINTER_FLAG_UPDATE:
        case POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT | POINTER_FLAG_DOWN:
        case POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT | POINTER_FLAG_UPDATE:
        case POINTER_FLAG_INRANGE | POINTER_FLAG_UP:
        case POINTER_FLAG_UPDATE:
        case POINTER_FLAG_UP:
            return true;
        default:
            return false;
    }
}

const POINTER_INFO& infoOf(const POINTER_TYPE_INFO& frame) {
    return frame.type == PT_PEN ? frame.penInfo.pointerInfo : frame.touchInfo.pointerInfo;
}

Json pointJson(POINT p) {
    return Json::array({p.x, p.y});
}
Json rectJson(const RECT& r) {
    return Json::array({r.left, r.top, r.right, r.bottom});
}

// Journals every pointer info field; pen frames add a "pen" object, and all others, touchpad
// included, add a "touch" object.
Json frameJson(const POINTER_TYPE_INFO& frame) {
    const POINTER_INFO& info = infoOf(frame);
    Json j = {{"type", typeName(frame.type)},
              {"id", info.pointerId},
              {"flags", info.pointerFlags},
              {"pixel", pointJson(info.ptPixelLocation)},
              {"pixelRaw", pointJson(info.ptPixelLocationRaw)},
              {"himetric", pointJson(info.ptHimetricLocation)},
              {"time", info.dwTime},
              {"history", info.historyCount},
              {"button", int(info.ButtonChangeType)}};
    if (frame.type == PT_PEN) {
        const POINTER_PEN_INFO& p = frame.penInfo;
        j["pen"] = {{"flags", p.penFlags},    {"mask", p.penMask}, {"pressure", p.pressure},
                    {"rotation", p.rotation}, {"tiltX", p.tiltX},  {"tiltY", p.tiltY}};
    } else {
        const POINTER_TOUCH_INFO& t = frame.touchInfo;
        j["touch"] = {{"flags", t.touchFlags},
                      {"mask", t.touchMask},
                      {"contact", rectJson(t.rcContact)},
                      {"contactRaw", rectJson(t.rcContactRaw)},
                      {"orientation", t.orientation},
                      {"pressure", t.pressure}};
    }
    return j;
}

// Whether a touch contact may take this frame, given whether it is down now.
bool touchStepAllowed(POINTER_FLAGS flags, bool down) {
    // DOWN is tested first because a down frame also carries INCONTACT, which alone means a move.
    // Example: kMove with down false is refused, UP with down true is allowed, and a hover while
    // down is refused.
    if (flags & POINTER_FLAG_DOWN) return !down;
    if (flags & POINTER_FLAG_INCONTACT) return down;  // a move in contact
    if (flags & POINTER_FLAG_UP) return down;
    return !down;  // hover starts, moves or ends
}

}  // namespace

HSYNTHETICPOINTERDEVICE WINAPI CreateSyntheticPointerDevice(POINTER_INPUT_TYPE pointerType,
                                                            ULONG maxCount,
                                                            POINTER_FEEDBACK_MODE mode) {
    SIM_FAULT(kCreateSyntheticPointerDevice);
    // Touch devices take 1 to MAX_TOUCH_COUNT contacts and pens exactly 1; touchpads and every
    // other type are refused here, as is a feedback mode outside POINTER_FEEDBACK_DEFAULT to
    // POINTER_FEEDBACK_NONE.
    bool countFits =
        pointerType == PT_TOUCH ? maxCount >= 1 && maxCount <= MAX_TOUCH_COUNT : maxCount == 1;
    if ((pointerType != PT_TOUCH && pointerType != PT_PEN) || !countFits ||
        mode < POINTER_FEEDBACK_DEFAULT || mode > POINTER_FEEDBACK_NONE) {
        return failWith<HSYNTHETICPOINTERDEVICE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    return makeDevice(pointerType, maxCount, {{"feedback", int(mode)}});
}

BOOL WINAPI InjectSyntheticPointerInput(HSYNTHETICPOINTERDEVICE device,
                                        const POINTER_TYPE_INFO* pointerInfo, UINT32 count) {
    SIM_FAULT(kInjectSyntheticPointerInput);
    // The lock is held for the whole call, so the device cannot be destroyed, nor another
    // injection into it interleave, while frames are checked.
    std::lock_guard<std::mutex> lock(deviceLock());
    auto it = devices().find(reinterpret_cast<uintptr_t>(device));
    if (it == devices().end()) return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    Device& d = it->second;
    if (!pointerInfo || count == 0 || count > d.maxCount)
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const sim::model::Rect screen = sim::model::screenLayout().virtualScreen;
    // Contact states change in a copy, so a refused call leaves d.inContact as it was, apart from
    // the cancel below.
    std::map<uint32_t, bool> after = d.inContact;
    bool valid = true;
    Json frames = Json::array();
    // The loop stops at the first refused frame; the JSON already built for earlier frames is then
    // dropped.
    for (UINT32 i = 0; i < count && valid; i++) {
        const POINTER_TYPE_INFO& frame = pointerInfo[i];
        const POINTER_INFO& info = infoOf(frame);
        valid = frame.type == d.type && info.pointerType == d.type;
        // Each pointer id may appear once per call, compared against every earlier frame.
        for (UINT32 j = 0; j < i && valid; j++)
            valid = infoOf(pointerInfo[j]).pointerId != info.pointerId;
        if (valid && d.type != PT_TOUCHPAD) valid = knownCombination(info.pointerFlags);
        if (valid && d.type == PT_TOUCH) {
            POINTER_FLAGS flags = info.pointerFlags;
            // after[id] inserts false for an id never seen, so a new contact counts as not down.
            // The pixel must lie in [0, width) by [0, height) of the virtual screen: on 1920 x
            // 1080, x 1919 passes and 1920 does not.
            valid = touchStepAllowed(flags, after[info.pointerId]) && info.ptPixelLocation.x >= 0 &&
                    info.ptPixelLocation.y >= 0 &&
                    info.ptPixelLocation.x < screen.right - screen.left &&
                    info.ptPixelLocation.y < screen.bottom - screen.top;
            // Down and move leave the contact in contact; up and hover leave it known but false.
            after[info.pointerId] = (flags & POINTER_FLAG_INCONTACT) != 0;
        }
        frames.push_back(frameJson(frame));
    }
    if (!valid) {
        // A refused touch call cancels when the device knows any id, even one left false by a
        // hover or an up; pen and touchpad devices keep no contact state to cancel.
        if (d.type == PT_TOUCH && !d.inContact.empty()) {
            d.inContact.clear();
            sim::journal("pointer", {{"event", "cancel"}, {"device", d.id}});
        }
        return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    }
    d.inContact = std::move(after);
    sim::journal("pointer", {{"event", "inject"}, {"device", d.id}, {"frames", frames}});
    return TRUE;
}

void WINAPI DestroySyntheticPointerDevice(HSYNTHETICPOINTERDEVICE device) {
    sim::PlatformCall platformCall;
    // A taken fault returns before the lock, and an unknown handle below is ignored with no last
    // error set.
    if (kDestroySyntheticPointerDevice.take()) return;
    std::lock_guard<std::mutex> lock(deviceLock());
    auto it = devices().find(reinterpret_cast<uintptr_t>(device));
    if (it == devices().end()) return;
    sim::journal("pointer", {{"event", "destroy"}, {"device", it->second.id}});
    devices().erase(it);
}
