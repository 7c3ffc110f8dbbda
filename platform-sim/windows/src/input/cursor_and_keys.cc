// The cursor position and the asynchronous key state of the machine.
#include <windows.h>

#include "../kernel/objects.h"
#include "../user/geometry.h"
#include "model/input_state.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<BOOL> kSetCursorPos{"SetCursorPos", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kGetCursorPos{"GetCursorPos", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<SHORT> kGetAsyncKeyState{"GetAsyncKeyState", sim::FailsWith::Value, 0,
                                                 "returns 0"};
}  // namespace

BOOL WINAPI SetCursorPos(int x, int y) {
    SIM_FAULT(kSetCursorPos);
    sim::model::Point at = sim::model::moveCursor(sim::model::Point{x, y});
    sim::journal("cursor", {{"x", x}, {"y", y}, {"position", {at.x, at.y}}});
    return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
    SIM_FAULT(kGetCursorPos);
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *point = sim::win32::point(sim::model::cursorPosition());
    return TRUE;
}

// Only the "down now" bit: the "pressed since the last call" bit is documented as unreliable.
SHORT WINAPI GetAsyncKeyState(int vk) {
    SIM_FAULT(kGetAsyncKeyState);
    return sim::model::keyDown(vk) ? SHORT(0x8000) : SHORT(0);
}
