// Synthetic pen and pinch: a remote user's pen strokes become frames of a synthetic pen device,
// and two-finger pinches frames of a synthetic precision touchpad or, where the system cannot
// make one, of a two-contact touch screen. The synthetic-pointer functions are looked up by name
// so that the addon still loads on systems without them.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "arguments.h"
#include "functions.h"

namespace hostinput {

namespace {

using CreateDeviceFunction = HSYNTHETICPOINTERDEVICE(WINAPI*)(POINTER_INPUT_TYPE, ULONG,
                                                              POINTER_FEEDBACK_MODE);
using InjectFunction = BOOL(WINAPI*)(HSYNTHETICPOINTERDEVICE, const POINTER_TYPE_INFO*, UINT32);
using DestroyFunction = void(WINAPI*)(HSYNTHETICPOINTERDEVICE);

// Ten 32-bit fields: pointer type, contacts, two fields the platform defines, three zeros, the
// pad's extent in hundredths of a millimetre, and one more field of the platform's.
struct TouchpadDeviceDescriptor {
    uint32_t fields[10];
};
static_assert(sizeof(TouchpadDeviceDescriptor) == 40);
using CreateTouchpadFunction = HSYNTHETICPOINTERDEVICE(WINAPI*)(const TouchpadDeviceDescriptor*);

constexpr TouchpadDeviceDescriptor kTouchpad = {{PT_TOUCHPAD, 2, 3, 0, 0, 0, 10000, 6000, 3, 0}};
constexpr int32_t kPadCentreX = 5000;
constexpr int32_t kPadCentreY = 3000;

struct SyntheticPointerApi {
    bool looked = false;
    CreateDeviceFunction create = nullptr;
    InjectFunction inject = nullptr;
    DestroyFunction destroy = nullptr;
    CreateTouchpadFunction createTouchpad = nullptr;
} api;

struct PinchState {
    HSYNTHETICPOINTERDEVICE device;
    bool touchpad;
    bool active;
    uint32_t time;
    int32_t separation;
    int32_t centreX, centreY;
    POINT contact1, contact2;
    uint32_t lastError;
} pinchState;

struct PenState {
    HSYNTHETICPOINTERDEVICE device;
    bool inContact;
    bool inRange;
    bool barrel;
    bool positionKnown;
    POINT position;
} penState;

constexpr POINTER_FLAGS kPinchStart =
    POINTER_FLAG_DOWN | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT;
constexpr POINTER_FLAGS kPinchStep =
    POINTER_FLAG_UPDATE | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT;
constexpr POINTER_FLAGS kPinchEnd = POINTER_FLAG_UP;

template <typename F>
F lookUp(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

bool LoadSyntheticPointerApi() {
    if (!api.looked) {
        api.looked = true;
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (!user32) user32 = LoadLibraryW(L"user32.dll");
        if (!user32) return false;
        api.create = lookUp<CreateDeviceFunction>(user32, "CreateSyntheticPointerDevice");
        api.inject = lookUp<InjectFunction>(user32, "InjectSyntheticPointerInput");
        api.destroy = lookUp<DestroyFunction>(user32, "DestroySyntheticPointerDevice");
        api.createTouchpad =
            lookUp<CreateTouchpadFunction>(user32, "CreateSyntheticPointerDevice2");
    }
    return api.create && api.inject;
}

POINT virtualOrigin() {
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)};
}

bool EnsurePinchDevice() {
    if (!LoadSyntheticPointerApi()) return false;
    if (pinchState.device) return true;
    if (api.createTouchpad) {
        if (HSYNTHETICPOINTERDEVICE d = api.createTouchpad(&kTouchpad)) {
            pinchState.device = d;
            pinchState.touchpad = true;
            return true;
        }
    }
    pinchState.device = api.create(PT_TOUCH, 2, POINTER_FEEDBACK_NONE);
    pinchState.touchpad = false;
    return pinchState.device != nullptr;
}

void UpdatePinchGeometry() {
    PinchState& p = pinchState;
    if (p.touchpad) {
        p.separation = std::clamp(p.separation, 200, 4800);
        return;
    }
    int64_t vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int64_t vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (p.separation < 8) {
        p.separation = 8;
    } else {
        p.separation = int32_t(std::min<int64_t>(p.separation, (vw - 1) / 2));
    }
    int64_t x = p.centreX, y = p.centreY;
    if (x < vx + p.separation) {
        x = vx + p.separation;
    } else if (x > vx + vw - 1 - p.separation) {
        x = vx + vw - 1 - p.separation;
    }
    if (y < vy + 2) {
        y = vy + 2;
    } else if (y > vy + vh - 3) {
        y = vy + vh - 3;
    }
    p.centreX = int32_t(x);
    p.centreY = int32_t(y);
    p.contact1 = {LONG(x - p.separation), LONG(y)};
    p.contact2 = {LONG(x + p.separation), LONG(y)};
}

bool InjectPinchFrame(POINTER_FLAGS flags) {
    if (!EnsurePinchDevice()) return false;
    PinchState& p = pinchState;
    POINTER_TYPE_INFO frames[2] = {};
    if (p.touchpad) {
        POINTER_FLAGS padFlags =
            flags == POINTER_FLAG_UP
                ? POINTER_FLAG_CONFIDENCE
                : POINTER_FLAG_CONFIDENCE | POINTER_FLAG_INCONTACT | POINTER_FLAG_INRANGE;
        for (int i = 0; i < 2; i++) {
            frames[i].type = PT_TOUCHPAD;
            POINTER_INFO& info = frames[i].touchInfo.pointerInfo;
            info.pointerType = PT_TOUCHPAD;
            info.pointerId = UINT32(i + 1);
            info.pointerFlags = padFlags;
            info.ptHimetricLocation = {
                i == 0 ? kPadCentreX - p.separation : kPadCentreX + p.separation, kPadCentreY};
            info.dwTime = p.time;
        }
    } else {
        POINT origin = virtualOrigin();
        for (int i = 0; i < 2; i++) {
            POINT c = i == 0 ? p.contact1 : p.contact2;
            LONG px = c.x - origin.x, py = c.y - origin.y;
            frames[i].type = PT_TOUCH;
            POINTER_TOUCH_INFO& t = frames[i].touchInfo;
            t.pointerInfo.pointerType = PT_TOUCH;
            t.pointerInfo.pointerId = UINT32(i + 1);
            t.pointerInfo.pointerFlags = i == 0 ? flags | POINTER_FLAG_PRIMARY : flags;
            t.pointerInfo.ptPixelLocation = {px, py};
            t.pointerInfo.ptPixelLocationRaw = {px, py};
            t.pointerInfo.historyCount = 1;
            t.touchMask = TOUCH_MASK_CONTACTAREA | TOUCH_MASK_ORIENTATION | TOUCH_MASK_PRESSURE;
            t.rcContact = {px - 2, py - 2, px + 2, py + 2};
            t.rcContactRaw = t.rcContact;
            t.orientation = 90;
            t.pressure = 512;
        }
    }
    bool ok = api.inject(p.device, frames, 2) != FALSE;
    p.lastError = ok ? 0 : GetLastError();
    if (p.touchpad) p.time += 8;
    return ok;
}

// A refused step leaves both contacts down on the device; lifting them keeps the failure's
// error for pinchLastError.
void LiftStrandedContacts() {
    uint32_t error = pinchState.lastError;
    InjectPinchFrame(kPinchEnd);
    pinchState.lastError = error;
}

bool StartPinch(double x, double y) {
    if (!EnsurePinchDevice()) return false;
    PinchState& p = pinchState;
    if (p.active) {
        InjectPinchFrame(kPinchEnd);
        p.active = false;
    }
    p.centreX = roundedOrZero(x);
    p.centreY = roundedOrZero(y);
    p.time = 1;
    p.separation = p.touchpad ? 1000 : 40;
    UpdatePinchGeometry();
    p.active = InjectPinchFrame(kPinchStart);
    return p.active;
}

// A coordinate truncated toward zero; one that does not fit in 32 bits counts as 0.
LONG truncatedOrZero(double value) {
    double t = std::trunc(value);
    return t >= -2147483648.0 && t <= 2147483647.0 ? LONG(t) : 0;
}

// A property that is present, a number and finite; 0 otherwise.
double numberProperty(napi_env env, napi_value object, const char* name) {
    bool has = false;
    napi_value value = nullptr;
    double d = 0;
    if (napi_has_named_property(env, object, name, &has) != napi_ok || !has ||
        napi_get_named_property(env, object, name, &value) != napi_ok ||
        !finiteNumber(env, value, &d)) {
        return 0;
    }
    return d;
}

bool booleanProperty(napi_env env, napi_value object, const char* name) {
    napi_value value = nullptr;
    bool b = false;
    return napi_get_named_property(env, object, name, &value) == napi_ok &&
           napi_get_value_bool(env, value, &b) == napi_ok && b;
}

HSYNTHETICPOINTERDEVICE createPen() {
    return api.create(PT_PEN, 1, POINTER_FEEDBACK_DEFAULT);
}

POINTER_TYPE_INFO penFrame(POINTER_FLAGS flags, POINTER_BUTTON_CHANGE_TYPE change, POINT at) {
    POINTER_TYPE_INFO f{};
    f.type = PT_PEN;
    f.penInfo.pointerInfo.pointerType = PT_PEN;
    f.penInfo.pointerInfo.pointerId = 1;
    f.penInfo.pointerInfo.pointerFlags = flags;
    f.penInfo.pointerInfo.ButtonChangeType = change;
    f.penInfo.pointerInfo.ptPixelLocation = at;
    f.penInfo.pointerInfo.ptPixelLocationRaw = at;
    f.penInfo.pointerInfo.historyCount = 1;
    return f;
}

}  // namespace

napi_value penInject(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 1);
    napi_valuetype type = napi_undefined;
    if (a.count < 1 || napi_typeof(env, a.values[0], &type) != napi_ok || type != napi_object)
        return booleanResult(env, false);
    if (!LoadSyntheticPointerApi()) return booleanResult(env, false);
    if (!penState.device) {
        penState.device = createPen();
        if (!penState.device) return booleanResult(env, false);
    }
    napi_value object = a.values[0];
    bool hasPhase = false;
    napi_value phaseValue = nullptr;
    double phaseNumber = 0;
    if (napi_has_named_property(env, object, "phase", &hasPhase) != napi_ok || !hasPhase ||
        napi_get_named_property(env, object, "phase", &phaseValue) != napi_ok ||
        !finiteNumber(env, phaseValue, &phaseNumber)) {
        return booleanResult(env, false);
    }
    double truncated = std::trunc(phaseNumber);
    if (truncated < 0 || truncated > 6) return booleanResult(env, false);
    int phase = int(truncated);
    double x = numberProperty(env, object, "x"), y = numberProperty(env, object, "y");
    double pressure = numberProperty(env, object, "pressure");
    double tiltX = numberProperty(env, object, "tiltX"),
           tiltY = numberProperty(env, object, "tiltY");
    double twist = numberProperty(env, object, "twist");
    bool barrelButton = booleanProperty(env, object, "barrelButton");
    bool eraser = booleanProperty(env, object, "eraser");

    bool barrel = phase == 6 ? false : barrelButton;
    POINTER_FLAGS flags = 0;
    POINTER_BUTTON_CHANGE_TYPE change = POINTER_CHANGE_NONE;
    bool inContact = penState.inContact, inRange = penState.inRange;
    bool barrelChangeApplies = false;
    switch (phase) {
        case 0:
        case 1:
            flags = POINTER_FLAG_UPDATE | POINTER_FLAG_PRIMARY | POINTER_FLAG_INRANGE;
            inRange = true;
            barrelChangeApplies = true;
            break;
        case 2:
            flags = POINTER_FLAG_DOWN | POINTER_FLAG_PRIMARY | POINTER_FLAG_INCONTACT |
                    POINTER_FLAG_INRANGE;
            change = POINTER_CHANGE_FIRSTBUTTON_DOWN;
            inContact = inRange = true;
            break;
        case 3:
            flags = POINTER_FLAG_UPDATE | POINTER_FLAG_PRIMARY | POINTER_FLAG_INCONTACT |
                    POINTER_FLAG_INRANGE;
            inContact = inRange = true;
            barrelChangeApplies = true;
            break;
        case 4:
        case 5:
            flags = POINTER_FLAG_UP | POINTER_FLAG_PRIMARY | POINTER_FLAG_INRANGE;
            change = POINTER_CHANGE_FIRSTBUTTON_UP;
            inContact = false;
            break;
        default:
            flags = POINTER_FLAG_UPDATE | POINTER_FLAG_PRIMARY;
            inContact = inRange = false;
            barrelChangeApplies = true;
            break;
    }
    if (barrel) flags |= POINTER_FLAG_SECONDBUTTON;
    bool newBarrel = penState.barrel;
    if (barrelChangeApplies && barrel != penState.barrel) {
        change = barrel ? POINTER_CHANGE_SECONDBUTTON_DOWN : POINTER_CHANGE_SECONDBUTTON_UP;
        newBarrel = barrel;
    }

    POINT origin = virtualOrigin();
    POINT at = {LONG(int64_t(truncatedOrZero(x)) - origin.x),
                LONG(int64_t(truncatedOrZero(y)) - origin.y)};
    POINTER_TYPE_INFO frame = penFrame(flags, change, at);
    POINTER_PEN_INFO& pen = frame.penInfo;
    pen.penFlags =
        (barrel ? PEN_FLAG_BARREL : 0) | (eraser ? PEN_FLAG_INVERTED | PEN_FLAG_ERASER : 0);
    pen.penMask = PEN_MASK_PRESSURE | PEN_MASK_ROTATION | PEN_MASK_TILT_X | PEN_MASK_TILT_Y;
    uint32_t level = uint32_t(std::round(std::clamp(pressure, 0.0, 1.0) * 1024));
    if (level == 0 && (inContact || phase == 2)) level = 1;
    pen.pressure = std::min<uint32_t>(level, 1024);
    pen.tiltX = int32_t(std::round(std::clamp(tiltX, -90.0, 90.0)));
    pen.tiltY = int32_t(std::round(std::clamp(tiltY, -90.0, 90.0)));
    double degrees = twist * 180 / 3.141592653589793;
    if (!std::isfinite(degrees)) degrees = 0;
    double r = std::fmod(degrees, 360.0);
    if (r < 0) r += 360;
    pen.rotation = uint32_t(int64_t(std::round(r)) % 360);

    if (!api.inject(penState.device, &frame, 1)) return booleanResult(env, false);
    penState.position = at;
    penState.positionKnown = true;
    penState.barrel = newBarrel;
    penState.inContact = inContact;
    penState.inRange = inRange;
    return booleanResult(env, true);
}

napi_value penReset(napi_env env, napi_callback_info) {
    if (pinchState.active) {
        InjectPinchFrame(kPinchEnd);
        pinchState.active = false;
    }
    if (penState.device) {
        if (api.inject && (penState.inContact || penState.inRange)) {
            POINT at = penState.position;
            if (!penState.positionKnown) {
                POINT cursor{};
                POINT origin = virtualOrigin();
                at = GetCursorPos(&cursor) ? POINT{cursor.x - origin.x, cursor.y - origin.y}
                                           : POINT{0, 0};
            }
            auto lift = [&](POINTER_FLAGS flags, POINTER_BUTTON_CHANGE_TYPE change) {
                POINTER_TYPE_INFO f = penFrame(flags, change, at);
                f.penInfo.penMask = PEN_MASK_PRESSURE;
                api.inject(penState.device, &f, 1);
            };
            if (penState.inContact) {
                lift(POINTER_FLAG_UP | POINTER_FLAG_PRIMARY | POINTER_FLAG_INRANGE,
                     POINTER_CHANGE_FIRSTBUTTON_UP);
            }
            if (penState.barrel) {
                lift(POINTER_FLAG_UPDATE | POINTER_FLAG_PRIMARY | POINTER_FLAG_INRANGE,
                     POINTER_CHANGE_SECONDBUTTON_UP);
            }
            lift(POINTER_FLAG_UPDATE | POINTER_FLAG_PRIMARY, POINTER_CHANGE_NONE);
        }
        if (api.destroy) api.destroy(penState.device);
    }
    penState = PenState{};
    return booleanResult(env, true);
}

napi_value isSupported(napi_env env, napi_callback_info) {
    if (!LoadSyntheticPointerApi()) return booleanResult(env, false);
    if (penState.device) return booleanResult(env, true);
    HSYNTHETICPOINTERDEVICE device = createPen();
    if (!device) return booleanResult(env, false);
    // Without a way to destroy it, the device is kept as the pen's: asking again must not make
    // one more device each time.
    if (api.destroy) {
        api.destroy(device);
    } else {
        penState.device = device;
    }
    return booleanResult(env, true);
}

napi_value pinchStart(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 2);
    double x = 0, y = 0;
    if (a.count < 2 || !finiteNumber(env, a.values[0], &x) || !finiteNumber(env, a.values[1], &y))
        return booleanResult(env, false);
    return booleanResult(env, StartPinch(x, y));
}

napi_value pinch(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 3);
    double x = 0, y = 0, delta = 0;
    if (a.count < 3 || !finiteNumber(env, a.values[0], &x) || !finiteNumber(env, a.values[1], &y) ||
        !finiteNumber(env, a.values[2], &delta)) {
        return booleanResult(env, false);
    }
    if (!pinchState.active && !StartPinch(x, y)) return booleanResult(env, false);
    double factor = std::clamp(delta / 500 + 1, 0.8, 1.2);
    int32_t separation = roundedOrZero(pinchState.separation * factor);
    if (separation == pinchState.separation) return booleanResult(env, true);
    pinchState.separation = separation;
    UpdatePinchGeometry();
    bool ok = InjectPinchFrame(kPinchStep);
    if (!ok) {
        LiftStrandedContacts();
        pinchState.active = false;
    }
    return booleanResult(env, ok);
}

napi_value pinchEnd(napi_env env, napi_callback_info) {
    if (!pinchState.active) return booleanResult(env, true);
    bool ok = InjectPinchFrame(kPinchEnd);
    pinchState.active = false;
    return booleanResult(env, ok);
}

napi_value pinchBackend(napi_env env, napi_callback_info) {
    const wchar_t* name = !EnsurePinchDevice()  ? L"unavailable"
                          : pinchState.touchpad ? L"precision-touchpad"
                                                : L"touch-fallback";
    return stringResult(env, name);
}

napi_value pinchLastError(napi_env env, napi_callback_info) {
    napi_value result = nullptr;
    napi_create_uint32(env, pinchState.lastError, &result);
    return result;
}

}  // namespace hostinput
