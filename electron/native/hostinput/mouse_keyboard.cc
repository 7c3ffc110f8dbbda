// The mouse and keyboard functions. Most queue one batch; moveBy, clickCurrent, mouseDown,
// mouseUp and mediaKey send at once; moveTo and warpCursor only place the cursor. The main
// remote-control paths carry InjectedEventTag; scrollCurrent and the direct mouse functions
// do not, so the input tap reports them like local input.
#include <windows.h>

#include <node_api.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <mutex>

#include "arguments.h"
#include "functions.h"
#include "injected_event_tag.h"
#include "input_queue.h"

namespace hostinput {
namespace {

// What wheel has not sent yet, in wheel-delta units: never more than half a unit. Every
// JavaScript environment that loads the addon (worker threads too) turns the same wheel, so the
// carries are taken and updated under their lock.
std::mutex wheelCarryMutex;
double verticalWheelCarry = 0;
double horizontalWheelCarry = 0;

// One axis of a desktop position as 0..65535 across the virtual screen: its first pixel is 0,
// its last 65535, and positions outside are pinned to the edges.
LONG normalised(double position, LONG origin, LONG size) {
    LONG last = size - 1;
    double n = ((position - origin) * 65535.0) / last;
    return LONG(std::round(std::clamp(n, 0.0, 65535.0)));
}

// Queues one absolute move with the button flags in the same record; false, with nothing
// queued, when the virtual screen is under two pixels wide or high.
bool SendAbsoluteMouse(DWORD buttonFlags, double x, double y, HeldButtonChange change = {}) {
    LONG vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    LONG vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    LONG vw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    LONG vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (vw < 2 || vh < 2) return false;
    EnqueueInputBatch({MouseRecord(normalised(x, vx, vw), normalised(y, vy, vh), 0,
                                   buttonFlags | MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK |
                                       MOUSEEVENTF_ABSOLUTE,
                                   InjectedEventTag)},
                      change);
    return true;
}

// Sends one or two records at once, from the calling thread.
UINT sendNow(std::initializer_list<INPUT> records) {
    INPUT copy[2];
    UINT count = 0;
    for (const INPUT& r : records) {
        if (count < 2) copy[count++] = r;
    }
    return SendInput(count, copy, int(sizeof(INPUT)));
}

// Two finite numbers, or nothing.
bool readPosition(napi_env env, const Arguments& a, size_t first, double* x, double* y) {
    if (a.count < first + 2) return false;
    double fx = 0, fy = 0;
    if (!finiteNumber(env, a.values[first], &fx) || !finiteNumber(env, a.values[first + 1], &fy))
        return false;
    *x = fx;
    *y = fy;
    return true;
}

// One wheel axis: the amount plus what earlier calls left over, sent in whole units.
int32_t takeWheel(double amount, double* carry) {
    double v = amount + *carry;
    int32_t units = 0;
    if (!roundToInt32(v, &units)) {
        // Far beyond any real wheel (or not a number after the notches were scaled): dropped,
        // so that one wild amount does not stay in the carry and swallow every later turn.
        *carry = 0;
        return 0;
    }
    *carry = v - units;
    return units;
}

// Queues a WHEEL record for a vertical turn, then an HWHEEL record for a horizontal one.
void queueWheel(int32_t vertical, int32_t horizontal, ULONG_PTR extraInfo) {
    INPUT records[2];
    size_t count = 0;
    if (vertical != 0)
        records[count++] = MouseRecord(0, 0, DWORD(vertical), MOUSEEVENTF_WHEEL, extraInfo);
    if (horizontal != 0) {
        records[count++] = MouseRecord(0, 0, DWORD(horizontal), MOUSEEVENTF_HWHEEL, extraInfo);
    }
    EnqueueInputBatch(std::span<const INPUT>(records, count));
}

napi_value keyEvent(napi_env env, napi_callback_info info, bool up) {
    Arguments a = readArguments(env, info, 3);
    if (a.count < 1) return booleanResult(env, false);
    int32_t vk = integerArgument(env, a.values[0]);
    int32_t scan = a.count >= 2 ? integerArgument(env, a.values[1]) : 0;
    bool extended = a.count >= 3 && flagArgument(env, a.values[2]);
    DWORD flags = (scan > 0 ? KEYEVENTF_SCANCODE : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0) |
                  (up ? KEYEVENTF_KEYUP : 0);
    EnqueueInputBatch({KeyRecord(WORD(vk), WORD(scan), flags, InjectedEventTag)});
    return booleanResult(env, true);
}

napi_value placeCursor(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 2);
    double x = 0, y = 0;
    if (!readPosition(env, a, 0, &x, &y)) return booleanResult(env, false);
    return booleanResult(env, SetCursorPos(roundedOrZero(x), roundedOrZero(y)) != FALSE);
}

}  // namespace

napi_value mouseMoveAbs(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 2);
    double x = 0, y = 0;
    if (!readPosition(env, a, 0, &x, &y)) return booleanResult(env, false);
    return booleanResult(env, SendAbsoluteMouse(0, x, y));
}

napi_value mouseButton(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 4);
    if (a.count < 2) return booleanResult(env, false);
    int32_t button = integerArgument(env, a.values[0]);
    bool down = flagArgument(env, a.values[1]);
    uint32_t bit = kHeldLeft;
    DWORD flag = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    if (button == 1) {
        bit = kHeldRight;
        flag = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
    } else if (button == 2) {
        bit = kHeldMiddle;
        flag = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    }
    // The held bit changes together with queueing the press or release, and only when one is
    // queued, so the mask always says what the system was sent.
    HeldButtonChange change{bit, down};
    bool result = true;
    double x = 0, y = 0;
    if (a.count >= 4 && readPosition(env, a, 2, &x, &y)) {
        result = SendAbsoluteMouse(flag, x, y, change);
        // A press that cannot be placed is not made elsewhere; a release still is, where the
        // cursor is, rather than leaving the button down.
        if (!result && !down) {
            EnqueueInputBatch({MouseRecord(0, 0, 0, flag, InjectedEventTag)}, change);
        }
    } else {
        EnqueueInputBatch({MouseRecord(0, 0, 0, flag, InjectedEventTag)}, change);
    }
    if (down && result) EnsureWatchdogRunning();
    return booleanResult(env, result);
}

napi_value wheel(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 3);
    if (a.count < 2) return booleanResult(env, false);
    double dx = 0, dy = 0;
    finiteNumber(env, a.values[0], &dx);
    finiteNumber(env, a.values[1], &dy);
    bool deltaUnits = a.count >= 3 && flagArgument(env, a.values[2]);
    double scale = deltaUnits ? 1.0 : double(WHEEL_DELTA);
    // A positive dy turns the wheel away from the user. The turn is queued under the carries'
    // lock, so that turns from two threads reach the queue in the order they took their carry.
    std::lock_guard<std::mutex> lock(wheelCarryMutex);
    int32_t vertical = takeWheel(dy * scale, &verticalWheelCarry);
    int32_t horizontal = takeWheel(dx * scale, &horizontalWheelCarry);
    queueWheel(vertical, horizontal, InjectedEventTag);
    return booleanResult(env, true);
}

napi_value scrollCurrent(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 2);
    double dx = 0, dy = 0;
    if (!readPosition(env, a, 0, &dx, &dy)) return booleanResult(env, false);
    // A positive dy scrolls toward the user.
    queueWheel(roundedOrZero(-dy * WHEEL_DELTA), roundedOrZero(dx * WHEEL_DELTA), 0);
    return booleanResult(env, true);
}

napi_value moveBy(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 2);
    double fx = 0, fy = 0;
    if (!readPosition(env, a, 0, &fx, &fy)) return booleanResult(env, false);
    int32_t dx = roundedOrZero(fx), dy = roundedOrZero(fy);
    if (dx == 0 && dy == 0) return booleanResult(env, true);
    return booleanResult(env, sendNow({MouseRecord(dx, dy, 0, MOUSEEVENTF_MOVE, 0)}) == 1);
}

napi_value clickCurrent(napi_env env, napi_callback_info) {
    UINT sent = sendNow({MouseRecord(0, 0, 0, MOUSEEVENTF_LEFTDOWN, 0),
                         MouseRecord(0, 0, 0, MOUSEEVENTF_LEFTUP, 0)});
    return booleanResult(env, sent == 2);
}

napi_value mouseDown(napi_env env, napi_callback_info) {
    return booleanResult(env, sendNow({MouseRecord(0, 0, 0, MOUSEEVENTF_LEFTDOWN, 0)}) == 1);
}

napi_value mouseUp(napi_env env, napi_callback_info) {
    return booleanResult(env, sendNow({MouseRecord(0, 0, 0, MOUSEEVENTF_LEFTUP, 0)}) == 1);
}

napi_value moveTo(napi_env env, napi_callback_info info) {
    return placeCursor(env, info);
}

napi_value warpCursor(napi_env env, napi_callback_info info) {
    return placeCursor(env, info);
}

napi_value keyDown(napi_env env, napi_callback_info info) {
    return keyEvent(env, info, false);
}

napi_value keyUp(napi_env env, napi_callback_info info) {
    return keyEvent(env, info, true);
}

napi_value typeText(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 1);
    if (a.count < 1) return booleanResult(env, false);
    auto text = utf16Argument(env, a.values[0]);
    if (!text) return booleanResult(env, false);
    // Each UTF-16 unit on its own, so a character outside the Basic Multilingual Plane is two
    // down-and-up pairs, one per surrogate.
    InputBatch batch;
    batch.reserve(text->size() * 2);
    for (char16_t unit : *text) {
        batch.push_back(KeyRecord(0, WORD(unit), KEYEVENTF_UNICODE, InjectedEventTag));
        batch.push_back(
            KeyRecord(0, WORD(unit), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP, InjectedEventTag));
    }
    EnqueueInputBatch(batch);
    return booleanResult(env, true);
}

napi_value mediaKey(napi_env env, napi_callback_info info) {
    Arguments a = readArguments(env, info, 1);
    int32_t vk = a.count >= 1 ? integerArgument(env, a.values[0]) : 0;
    if (vk < 1 || vk > 255) {
        napi_throw_range_error(env, nullptr, "mediaKey: vk out of range");
        return nullptr;
    }
    sendNow({KeyRecord(WORD(vk), 0, KEYEVENTF_EXTENDEDKEY, InjectedEventTag),
             KeyRecord(WORD(vk), 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, InjectedEventTag)});
    return undefinedResult(env);
}

}  // namespace hostinput
