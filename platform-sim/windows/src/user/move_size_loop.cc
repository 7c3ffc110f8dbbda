// user32's EnterMoveSizeLoop, an export that programs find with GetProcAddress: it hands one of
// the caller's windows to the system's move loop from a start point on the screen. The loop
// itself is not modelled; each call is journaled ("movesize", "by": "EnterMoveSizeLoop") with its
// arguments and answered with the description's result.
//
// Description section "moveSizeLoop": {"result": 1} (what the export returns; 0 describes a
// system that refuses). A system without the export: loader.missingExports
// ["user32.dll!EnterMoveSizeLoop"].
#include <windows.h>

#include "../loader/loader.h"
#include "../messages/message_queue.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<BOOL> kEnterMoveSizeLoop{"EnterMoveSizeLoop", sim::FailsWith::Value, FALSE,
                                                 "returns 0 without a move loop"};

int64_t parseResult(const sim::desc::Field& section) {
    return section["result"].integer(1);
}
const sim::desc::Section<int64_t> kMoveSizeLoop{"moveSizeLoop", parseResult, R"({"result": 1})"};

// Only the window's own thread can run its move loop.
BOOL WINAPI EnterMoveSizeLoop(HWND hwnd, POINT start, DWORD flags) {
    SIM_FAULT(kEnterMoveSizeLoop);
    auto w = sim::messages::ownWindow(hwnd);
    sim::Json record = {{"by", "EnterMoveSizeLoop"},
                        {"hwnd", reinterpret_cast<uintptr_t>(hwnd)},
                        {"start", {start.x, start.y}},
                        {"flags", flags},
                        {"thread", GetCurrentThreadId()}};
    BOOL result = FALSE;
    if (!w) {
        record["refused"] = "no window of this process";
    } else if (w->tid != GetCurrentThreadId()) {
        record["refused"] = "another thread's window";
    } else {
        result = BOOL(kMoveSizeLoop.get());
    }
    record["result"] = result;
    sim::journal("movesize", std::move(record));
    return result;
}

const sim::loader::Export kExport{
    "user32.dll", "EnterMoveSizeLoop",
    reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&EnterMoveSizeLoop))};

}  // namespace
