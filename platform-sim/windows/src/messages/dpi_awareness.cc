// DPI awareness contexts of threads and of the windows they make. A window keeps the awareness
// of the thread that made it; the machine's described windows have the awareness their entry
// gives. The contexts the functions return are handles of their own, as
// Windows' are, so only AreDpiAwarenessContextsEqual compares them with the constants.
#include <windows.h>

#include "../display/monitors.h"
#include "../user/machine_windows.h"
#include "platform_sim/faults.h"
#include "queue_state.h"

namespace {
const sim::FaultPointOf<DPI_AWARENESS_CONTEXT> kGetThreadDpiAwarenessContext{
    "GetThreadDpiAwarenessContext", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<DPI_AWARENESS_CONTEXT> kSetThreadDpiAwarenessContext{
    "SetThreadDpiAwarenessContext", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<DPI_AWARENESS_CONTEXT> kGetWindowDpiAwarenessContext{
    "GetWindowDpiAwarenessContext", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<BOOL> kAreDpiAwarenessContextsEqual{
    "AreDpiAwarenessContextsEqual", sim::FailsWith::Value, FALSE, "returns FALSE"};

thread_local intptr_t threadAwareness = 0;  // 0: the thread follows the process

constexpr uintptr_t kContextBase = 0x6000;

DPI_AWARENESS_CONTEXT contextHandle(intptr_t awareness) {
    return reinterpret_cast<DPI_AWARENESS_CONTEXT>(kContextBase + uintptr_t(-awareness) * 0x10 + 1);
}

// The constant's value a context stands for (-1 to -5), or 0 for no valid context.
intptr_t awarenessOf(DPI_AWARENESS_CONTEXT context) {
    auto v = reinterpret_cast<intptr_t>(context);
    if (v >= -5 && v <= -1) return v;
    auto u = uintptr_t(v);
    if (u > kContextBase && (u - kContextBase) % 0x10 == 1) {
        intptr_t n = intptr_t((u - kContextBase) / 0x10);
        if (n >= 1 && n <= 5) return -n;
    }
    return 0;
}

}  // namespace

intptr_t sim::messages::threadDpiAwareness() {
    if (threadAwareness) return threadAwareness;
    intptr_t process = sim::display::processDpiAwareness();
    return process ? process : -1;
}

DPI_AWARENESS_CONTEXT WINAPI GetThreadDpiAwarenessContext(void) {
    SIM_FAULT(kGetThreadDpiAwarenessContext);
    return contextHandle(sim::messages::threadDpiAwareness());
}

// The previous context; NULL, with ERROR_INVALID_PARAMETER, for a value that is no context.
DPI_AWARENESS_CONTEXT WINAPI SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
    SIM_FAULT(kSetThreadDpiAwarenessContext);
    intptr_t awareness = awarenessOf(context);
    if (!awareness) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DPI_AWARENESS_CONTEXT previous = contextHandle(sim::messages::threadDpiAwareness());
    threadAwareness = awareness;
    return previous;
}

// The awareness a window of this process was made with, or the one the machine describes for
// its window; NULL for a handle that names no open window.
DPI_AWARENESS_CONTEXT WINAPI GetWindowDpiAwarenessContext(HWND hwnd) {
    SIM_FAULT(kGetWindowDpiAwarenessContext);
    if (auto w = sim::messages::ownWindow(hwnd)) return contextHandle(w->dpiAwareness);
    if (auto w = sim::user::openWindow(hwnd)) return contextHandle(w->dpiAwareness);
    return nullptr;
}

// FALSE when either is no context.
BOOL WINAPI AreDpiAwarenessContextsEqual(DPI_AWARENESS_CONTEXT a, DPI_AWARENESS_CONTEXT b) {
    SIM_FAULT(kAreDpiAwarenessContextsEqual);
    intptr_t x = awarenessOf(a), y = awarenessOf(b);
    return x && x == y ? TRUE : FALSE;
}
