// SendInput: every call is journaled with its records; each record is offered to the low-level
// hooks and, unless a hook swallows it, applied to the machine's cursor and key state.
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "../kernel/objects.h"
#include "../user/geometry.h"
#include "../desktops/desktops.h"
#include "../messages/message_queue.h"
#include "hooks.h"
#include "model/input_state.h"
#include "platform_sim/machine.h"

namespace {
// Fails the whole call: take() yields a code, which fail() applies as the last error, and
// SendInput then returns 0 without delivering any record.
const sim::FaultPointOf<UINT> kSendInput{"SendInput", sim::FailsWith::LastError, 0};
// Unlike kSendInput, this point lets the call succeed partly: its code becomes the cap on how many
// records are delivered, and so the return value.
const sim::FaultPointOf<UINT> kSendInputShort{
    "SendInput.short", sim::FailsWith::Value, 0,
    "inserts only the first CODE records and returns CODE"};
}  // namespace

// deliverMouse passes the Win32 button codes straight to sim::model::setKeyDown, so the model's
// button constants must be the same numbers.
static_assert(VK_LBUTTON == sim::model::kLeftButton && VK_RBUTTON == sim::model::kRightButton &&
              VK_MBUTTON == sim::model::kMiddleButton && VK_XBUTTON1 == sim::model::kXButton1 &&
              VK_XBUTTON2 == sim::model::kXButton2);

namespace {

using sim::Json;
using sim::input::LowLevelEvent;

// Set-1 scan codes of a US keyboard, for records that name their key by scan code.
struct ScanKey {
    // Scan is matched against the low byte of wScan only; extended marks the E0-prefixed variant,
    // and vk is the virtual key the pair translates to.
    uint8_t scan;
    bool extended;
    uint8_t vk;
};
constexpr ScanKey kScanKeys[] = {
    {0x01, false, 0x1B}, {0x02, false, '1'},  {0x03, false, '2'},  {0x04, false, '3'},
    {0x05, false, '4'},  {0x06, false, '5'},  {0x07, false, '6'},  {0x08, false, '7'},
    {0x09, false, '8'},  {0x0A, false, '9'},  {0x0B, false, '0'},  {0x0C, false, 0xBD},
    {0x0D, false, 0xBB}, {0x0E, false, 0x08}, {0x0F, false, 0x09}, {0x10, false, 'Q'},
    {0x11, false, 'W'},  {0x12, false, 'E'},  {0x13, false, 'R'},  {0x14, false, 'T'},
    {0x15, false, 'Y'},  {0x16, false, 'U'},  {0x17, false, 'I'},  {0x18, false, 'O'},
    {0x19, false, 'P'},  {0x1A, false, 0xDB}, {0x1B, false, 0xDD}, {0x1C, false, 0x0D},
    {0x1C, true, 0x0D},  {0x1D, false, 0xA2}, {0x1D, true, 0xA3},  {0x1E, false, 'A'},
    {0x1F, false, 'S'},  {0x20, false, 'D'},  {0x21, false, 'F'},  {0x22, false, 'G'},
    {0x23, false, 'H'},  {0x24, false, 'J'},  {0x25, false, 'K'},  {0x26, false, 'L'},
    {0x27, false, 0xBA}, {0x28, false, 0xDE}, {0x29, false, 0xC0}, {0x2A, false, 0xA0},
    {0x2B, false, 0xDC}, {0x2C, false, 'Z'},  {0x2D, false, 'X'},  {0x2E, false, 'C'},
    {0x2F, false, 'V'},  {0x30, false, 'B'},  {0x31, false, 'N'},  {0x32, false, 'M'},
    {0x33, false, 0xBC}, {0x34, false, 0xBE}, {0x35, false, 0xBF}, {0x35, true, 0x6F},
    {0x36, false, 0xA1}, {0x37, false, 0x6A}, {0x38, false, 0xA4}, {0x38, true, 0xA5},
    {0x39, false, 0x20}, {0x3A, false, 0x14}, {0x3B, false, 0x70}, {0x3C, false, 0x71},
    {0x3D, false, 0x72}, {0x3E, false, 0x73}, {0x3F, false, 0x74}, {0x40, false, 0x75},
    {0x41, false, 0x76}, {0x42, false, 0x77}, {0x43, false, 0x78}, {0x44, false, 0x79},
    {0x45, false, 0x90}, {0x47, false, 0x67}, {0x47, true, 0x24},  {0x48, false, 0x68},
    {0x48, true, 0x26},  {0x49, false, 0x69}, {0x49, true, 0x21},  {0x4A, false, 0x6D},
    {0x4B, false, 0x64}, {0x4B, true, 0x25},  {0x4C, false, 0x65}, {0x4D, false, 0x66},
    {0x4D, true, 0x27},  {0x4E, false, 0x6B}, {0x4F, false, 0x61}, {0x4F, true, 0x23},
    {0x50, false, 0x62}, {0x50, true, 0x28},  {0x51, false, 0x63}, {0x51, true, 0x22},
    {0x52, false, 0x60}, {0x52, true, 0x2D},  {0x53, false, 0x6E}, {0x53, true, 0x2E},
    {0x57, false, 0x7A}, {0x58, false, 0x7B}, {0x5B, true, 0x5B},  {0x5C, true, 0x5C},
    {0x5D, true, 0x5D},
};

// Linear search that returns the first entry whose low byte and extended flag both match. It
// returns 0 when nothing matches; deliverKey then still delivers the message but leaves the key
// state alone.
uint8_t vkFromScan(WORD scan, bool extended) {
    // A scan code may carry its E0 prefix in the high byte.
    if ((scan & 0xFF00) == 0xE000) extended = true;
    for (const auto& k : kScanKeys) {
        if (k.scan == (scan & 0xFF) && k.extended == extended) return k.vk;
    }
    return 0;
}

// Hooks and the key state see which of a pair of modifier keys went down.
uint8_t sidedKey(uint8_t vk, WORD scan, bool extended) {
    // Only the three generic modifiers are resolved here. A caller that already names VK_LSHIFT
    // and the like, or any other key, gets its code back unchanged.
    switch (vk) {
        case VK_SHIFT:
            // Shift is told apart by scan code: only 0x36 selects the right key, and any other
            // scan code, including 0, gives the left one.
            return (scan & 0xFF) == 0x36 ? VK_RSHIFT : VK_LSHIFT;
        case VK_CONTROL:
            // Control and Alt are told apart by the extended flag, not the scan code.
            return extended ? VK_RCONTROL : VK_LCONTROL;
        case VK_MENU:
            return extended ? VK_RMENU : VK_LMENU;
        default:
            return vk;
    }
}

// Records the sided key, then recomputes the generic modifier from both sides rather than copying
// this event's direction.
void setKeyState(uint8_t vk, bool down) {
    sim::model::setKeyDown(vk, down);
    // The generic modifier is down while either of its keys is.
    auto pair = [](int generic, int left, int right) {
        // Example: LShift down, RShift down, then RShift up leaves VK_SHIFT down, because LShift
        // is still down.
        sim::model::setKeyDown(generic, sim::model::keyDown(left) || sim::model::keyDown(right));
    };
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) pair(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) pair(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    if (vk == VK_LMENU || vk == VK_RMENU) pair(VK_MENU, VK_LMENU, VK_RMENU);
}

// The Unicode flag takes precedence over the scan-code flag, which takes precedence over wVk. The
// low-level hooks see the event first, and only an event they do not swallow changes key state and
// reaches the message queue.
void deliverKey(const KEYBDINPUT& ki, DWORD time, bool injected) {
    bool up = (ki.dwFlags & KEYEVENTF_KEYUP) != 0;
    bool extended = (ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0;
    uint8_t vk;
    if (ki.dwFlags & KEYEVENTF_UNICODE) {
        vk = VK_PACKET;  // the character travels in the scan code
    } else if (ki.dwFlags & KEYEVENTF_SCANCODE) {
        vk = vkFromScan(ki.wScan, extended);
    } else {
        vk = sidedKey(uint8_t(ki.wVk), ki.wScan, extended);
    }
    // An Alt press counts as Alt held even before its own state is recorded, because setKeyState
    // runs only after the hooks.
    bool altKey = vk == VK_LMENU || vk == VK_RMENU || vk == VK_MENU;
    bool altDown = sim::model::keyDown(VK_MENU) || (altKey && !up);
    // System messages cover F10, every Alt key, and any key pressed while Alt is held without
    // Control. For example, Alt+A gives WM_SYSKEYDOWN, while Ctrl+Alt+A gives WM_KEYDOWN.
    bool system = vk == VK_F10 || altKey || (altDown && !sim::model::keyDown(VK_CONTROL));
    LowLevelEvent e;
    e.hook = WH_KEYBOARD_LL;
    e.message = up ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
    e.vkCode = vk;
    e.scanCode = ki.wScan;
    // LLKHF_ALTDOWN is cleared on the Alt key's own release, even though VK_MENU is still recorded
    // as down at this point.
    e.flags = (injected ? LLKHF_INJECTED : 0) | (extended ? LLKHF_EXTENDED : 0) |
              (up ? LLKHF_UP : 0) | (altDown && !(altKey && up) ? LLKHF_ALTDOWN : 0);
    e.time = time;
    e.extraInfo = ki.dwExtraInfo;
    // This must be read before setKeyState below; it supplies the previous-state bit of the
    // message.
    bool wasDown = vk != 0 && sim::model::keyDown(vk);
    // A swallowed event leaves key state unchanged and posts no message.
    if (sim::input::offerToHooks(e)) return;
    // Unmapped scan codes (vk 0) and Unicode packets still produce a message but never touch the
    // key table.
    if (vk != 0 && vk != VK_PACKET) setKeyState(vk, !up);
    // The keystroke flags of the key message: one repeat, the scan code, the extended bit, the
    // context (Alt down, for system keys), the previous state and the transition.
    bool context = (e.message == WM_SYSKEYDOWN || e.message == WM_SYSKEYUP) && altDown;
    // Example: a first press has bit 30 clear, so the flags are 1 | scan << 16. A repeat while the
    // key is down sets bit 30, and a release sets both bit 30 and bit 31.
    LPARAM flags =
        LPARAM(1 | (DWORD(ki.wScan & 0xFF) << 16) | (extended ? 1u << 24 : 0) |
               (context ? 1u << 29 : 0) | (wasDown || up ? 1u << 30 : 0) | (up ? 1u << 31 : 0));
    sim::messages::deliverKeyInput(e.message, vk, flags, ki.dwExtraInfo, time);
}

// The inverse of the documented normalisation: 0 is the first pixel of the target rectangle,
// 65535 its last, so that a position normalised as x * 65535 / (width - 1) comes back exactly.
LONG fromNormalised(LONG value, LONG origin, LONG size) {
    // Inputs outside 0..65535 are clamped first, and a width of zero or less maps every value to
    // origin. Example with origin 0 and size 1920: 65535 gives 1919, and 32768 gives
    // llround(959.51), which is 960.
    double v = std::clamp<double>(value, 0, 65535);
    return LONG(origin + std::llround(v * std::max(0, size - 1) / 65535.0));
}

// Steps run in a fixed order: the move, then left, right and middle buttons, then X buttons, then
// the wheels. Each offer re-reads the cursor, so later events in the same record carry the
// position the move produced.
void deliverMouse(const MOUSEINPUT& mi, DWORD time, bool injected) {
    LowLevelEvent e;
    e.hook = WH_MOUSE_LL;
    e.flags = injected ? LLMHF_INJECTED : 0;
    e.time = time;
    e.extraInfo = mi.dwExtraInfo;
    auto offer = [&e](UINT message, DWORD mouseData) {
        e.message = message;
        e.pt = sim::win32::point(sim::model::cursorPosition());
        e.mouseData = mouseData;
        return sim::input::offerToHooks(e);
    };
    if (mi.dwFlags & MOUSEEVENTF_MOVE) {
        POINT to;
        if (mi.dwFlags & MOUSEEVENTF_ABSOLUTE) {
            const auto& layout = sim::model::screenLayout();
            RECT r = sim::win32::rect((mi.dwFlags & MOUSEEVENTF_VIRTUALDESK) ? layout.virtualScreen
                                                                             : layout.primary);
            to = POINT{fromNormalised(mi.dx, r.left, r.right - r.left),
                       fromNormalised(mi.dy, r.top, r.bottom - r.top)};
        } else {
            // Relative motion follows the user's pointer speed and acceleration.
            POINT at = sim::win32::point(sim::model::cursorPosition());
            sim::model::Point by = sim::model::relativeMove(mi.dx, mi.dy);
            // The sum is computed in 64 bits and clamped to the 32-bit range before being
            // confined, so a large relative move cannot wrap around.
            to = POINT{LONG(std::clamp<int64_t>(int64_t(at.x) + by.x, INT32_MIN, INT32_MAX)),
                       LONG(std::clamp<int64_t>(int64_t(at.y) + by.y, INT32_MIN, INT32_MAX))};
        }
        e.message = WM_MOUSEMOVE;
        // The point is confined before the hook sees it, so hooks observe the position the cursor
        // will actually take.
        e.pt = sim::win32::point(sim::model::confineToScreen(sim::win32::modelPoint(to)));
        e.mouseData = 0;
        // The cursor moves only if no hook swallowed the move.
        if (!sim::input::offerToHooks(e)) {
            sim::model::moveCursor(sim::win32::modelPoint(e.pt));
            sim::messages::deliverMouseInput(WM_MOUSEMOVE, e.pt, mi.dwExtraInfo, time);
        }
    }
    struct Button {
        DWORD flag;
        UINT message;
        int vk;
        bool down;
    };
    static constexpr Button kButtons[] = {
        {MOUSEEVENTF_LEFTDOWN, WM_LBUTTONDOWN, VK_LBUTTON, true},
        {MOUSEEVENTF_LEFTUP, WM_LBUTTONUP, VK_LBUTTON, false},
        {MOUSEEVENTF_RIGHTDOWN, WM_RBUTTONDOWN, VK_RBUTTON, true},
        {MOUSEEVENTF_RIGHTUP, WM_RBUTTONUP, VK_RBUTTON, false},
        {MOUSEEVENTF_MIDDLEDOWN, WM_MBUTTONDOWN, VK_MBUTTON, true},
        {MOUSEEVENTF_MIDDLEUP, WM_MBUTTONUP, VK_MBUTTON, false},
    };
    for (const auto& b : kButtons) {
        // A swallowed button leaves the button state unchanged and sends no message. The message
        // goes out at e.pt, which offer has just refreshed from the cursor.
        if ((mi.dwFlags & b.flag) && !offer(b.message, 0)) {
            sim::model::setKeyDown(b.vk, b.down);
            sim::messages::deliverMouseInput(b.message, e.pt, mi.dwExtraInfo, time);
        }
    }
    // Each X button named in mouseData gets its own event, with the button number in the high word
    // of mouseData. Only the key state follows from it.
    for (DWORD flag : {DWORD(MOUSEEVENTF_XDOWN), DWORD(MOUSEEVENTF_XUP)}) {
        if (!(mi.dwFlags & flag)) continue;
        for (DWORD x : {DWORD(XBUTTON1), DWORD(XBUTTON2)}) {
            if (!(mi.mouseData & x)) continue;
            bool down = flag == MOUSEEVENTF_XDOWN;
            if (!offer(down ? WM_XBUTTONDOWN : WM_XBUTTONUP, x << 16)) {
                sim::model::setKeyDown(x == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2, down);
            }
        }
    }
    // The signed delta in mouseData is moved into the high word. A wheel event is only offered to
    // the hooks.
    if (mi.dwFlags & MOUSEEVENTF_WHEEL) offer(WM_MOUSEWHEEL, mi.mouseData << 16);
    if (mi.dwFlags & MOUSEEVENTF_HWHEEL) offer(WM_MOUSEHWHEEL, mi.mouseData << 16);
}

// The documented rules a record breaks (the system's answer to such a record is not
// documented; it is delivered as it stands, and the journal shows what was wrong with it).
Json brokenRules(const INPUT& in) {
    Json broken = Json::array();
    if (in.type == INPUT_KEYBOARD) {
        const KEYBDINPUT& ki = in.ki;
        if (ki.dwFlags & ~DWORD(KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP | KEYEVENTF_UNICODE |
                                KEYEVENTF_SCANCODE))
            broken.push_back("unknown-key-flags");
        if (ki.dwFlags & KEYEVENTF_UNICODE) {
            if (ki.wVk != 0) broken.push_back("unicode-with-virtual-key");
            if (ki.dwFlags & ~DWORD(KEYEVENTF_UNICODE | KEYEVENTF_KEYUP))
                broken.push_back("unicode-with-other-flags");
        } else if (!(ki.dwFlags & KEYEVENTF_SCANCODE) && (ki.wVk == 0 || ki.wVk > 254)) {
            broken.push_back("virtual-key-out-of-range");
        }
    } else if (in.type == INPUT_MOUSE) {
        const MOUSEINPUT& mi = in.mi;
        DWORD wheel = MOUSEEVENTF_WHEEL | MOUSEEVENTF_HWHEEL;
        DWORD xButton = MOUSEEVENTF_XDOWN | MOUSEEVENTF_XUP;
        // Both kinds carry their value in mouseData.
        if ((mi.dwFlags & wheel) && (mi.dwFlags & xButton)) broken.push_back("wheel-with-x-button");
        // Both bits set means a vertical and a horizontal wheel in one record.
        if ((mi.dwFlags & wheel) == wheel) broken.push_back("wheel-with-horizontal-wheel");
        if (!(mi.dwFlags & (wheel | xButton)) && mi.mouseData != 0)
            broken.push_back("mouse-data-unused");
        // These checks are skipped when a wheel is also flagged; the conflict has already been
        // reported as wheel-with-x-button.
        if ((mi.dwFlags & xButton) && !(mi.dwFlags & wheel)) {
            if (!(mi.mouseData & (XBUTTON1 | XBUTTON2)))
                broken.push_back("x-button-without-button");
            if (mi.mouseData & ~DWORD(XBUTTON1 | XBUTTON2))
                broken.push_back("x-button-unknown-button");
        }
        if ((mi.dwFlags & MOUSEEVENTF_VIRTUALDESK) && !(mi.dwFlags & MOUSEEVENTF_ABSOLUTE))
            broken.push_back("virtual-desk-without-absolute");
    }
    return broken;
}

// extraInfo is widened to uint64_t for JSON. Unknown types are journaled with their type number
// alone.
Json recordJson(const INPUT& in) {
    switch (in.type) {
        case INPUT_MOUSE:
            return {{"type", "mouse"},
                    {"dx", in.mi.dx},
                    {"dy", in.mi.dy},
                    {"mouseData", in.mi.mouseData},
                    {"flags", in.mi.dwFlags},
                    {"time", in.mi.time},
                    {"extraInfo", uint64_t(in.mi.dwExtraInfo)}};
        case INPUT_KEYBOARD:
            return {{"type", "keyboard"},  {"vk", in.ki.wVk},
                    {"scan", in.ki.wScan}, {"flags", in.ki.dwFlags},
                    {"time", in.ki.time},  {"extraInfo", uint64_t(in.ki.dwExtraInfo)}};
        case INPUT_HARDWARE:
            return {{"type", "hardware"},
                    {"msg", in.hi.uMsg},
                    {"paramL", in.hi.wParamL},
                    {"paramH", in.hi.wParamH}};
        default:
            return {{"type", in.type}};
    }
}

}  // namespace

namespace sim::input {

// Delivers one record as local input: it is never flagged as injected, always uses the current
// tick count whatever time the record carries, and skips SendInput's parameter, fault-point and
// desktop checks.
void deliverLocal(const INPUT& in) {
    sim::journal("local-input", recordJson(in));
    DWORD now = GetTickCount();
    if (in.type == INPUT_MOUSE) deliverMouse(in.mi, now, false);
    if (in.type == INPUT_KEYBOARD) deliverKey(in.ki, now, false);
}

}  // namespace sim::input

// The checks run in order: parameters, the journaling of every record, the failure fault point,
// zero count, desktop, then the short fault point. Only then are records delivered one by one. A
// call that fails before delivery returns 0.
UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size) {
    sim::PlatformCall platformCall;  // its fault points are checked below
    Json call = {{"requested", count}, {"called", sim::clockNowNs()}};
    // The error is read at journaling time and recorded only when nothing was inserted.
    auto journalCall = [&call](UINT inserted) {
        call["inserted"] = inserted;
        if (inserted == 0) call["error"] = GetLastError();
        sim::journal("input", std::move(call));
        return inserted;
    };
    // A bad size or a null array rejects the call before any record is read, so the journal then
    // holds no records.
    if (size != int(sizeof(INPUT)) || (count > 0 && !inputs)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return journalCall(0);
    }
    Json records = Json::array();
    for (UINT i = 0; i < count; i++) {
        Json record = recordJson(inputs[i]);
        Json broken = brokenRules(inputs[i]);
        if (!broken.empty()) record["broken"] = std::move(broken);
        records.push_back(std::move(record));
    }
    call["records"] = std::move(records);
    // This runs after the records are journaled, so a failing call still shows what was asked of
    // it.
    if (auto code = kSendInput.take()) {
        kSendInput.fail(*code);
        return journalCall(0);
    }
    // A zero count is rejected only after the fault point, so an injected failure overrides it.
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return journalCall(0);
    }
    // Input reaches the input desktop only from a thread attached to it.
    std::wstring desktop = sim::desktops::threadDesktopName();
    call["desktop"] = sim::toUtf8(desktop);
    // Desktops are compared by name; a thread on any other desktop inserts nothing.
    if (desktop != sim::desktops::inputDesktopName()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return journalCall(0);
    }
    // Input blocked part-way through: only the first records reach the input stream.
    UINT limit = count;
    // Example: count 5 with a short code of 2 delivers only records 0 and 1 and returns 2; a code
    // above count is capped at count.
    if (auto shortCount = kSendInputShort.take()) limit = std::min(count, *shortCount);
    DWORD now = GetTickCount();
    UINT inserted = 0;
    for (; inserted < limit; inserted++) {
        const INPUT& in = inputs[inserted];
        if (in.type == INPUT_MOUSE) {
            // A record time of 0 means now, taken once for the whole call.
            deliverMouse(in.mi, in.mi.time ? in.mi.time : now, true);
        } else if (in.type == INPUT_KEYBOARD) {
            deliverKey(in.ki, in.ki.time ? in.ki.time : now, true);
        } else if (in.type != INPUT_HARDWARE) {
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
        }
    }
    return journalCall(inserted);
}
