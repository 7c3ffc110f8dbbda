// GetSystemMetrics for the screen: the primary monitor, the virtual screen, the monitor count and
// the drag threshold.
#include <windows.h>

#include "model/input_state.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<int> kGetSystemMetrics{"GetSystemMetrics", sim::FailsWith::Value, 0,
                                               "returns 0"};
}  // namespace

int WINAPI GetSystemMetrics(int index) {
    // GetSystemMetrics reports failure as 0, without a last error.
    // Input code asks for every event, and the real function only reads a page the system keeps
    // up to date: one look at the machine, and the layout cached for it.
    uint64_t stamp = sim::hotStamp();
    if ((stamp & sim::kFaultsPendingBit) && kGetSystemMetrics.take()) return 0;
    const auto& layout = sim::model::screenLayout(stamp);
    const sim::model::Rect& v = layout.virtualScreen;
    const sim::model::Rect& p = layout.primary;
    switch (index) {
        case SM_CXSCREEN:
            return p.right - p.left;
        case SM_CYSCREEN:
            return p.bottom - p.top;
        case SM_XVIRTUALSCREEN:
            return v.left;
        case SM_YVIRTUALSCREEN:
            return v.top;
        case SM_CXVIRTUALSCREEN:
            return v.right - v.left;
        case SM_CYVIRTUALSCREEN:
            return v.bottom - v.top;
        case SM_CMONITORS:
            return layout.monitorCount;
        // How far the pointer moves with a button down before a drag begins: the default.
        case SM_CXDRAG:
        case SM_CYDRAG:
            return 4;
        default:
            return 0;
    }
}
