// SetThreadExecutionState: what each thread asks of the power manager.
#include <windows.h>

#include "../kernel/objects.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<EXECUTION_STATE> kSetThreadExecutionState{"SetThreadExecutionState",
                                                                  sim::FailsWith::LastError, 0};
}  // namespace

namespace {
// The continuous requirements in effect for the thread; a thread starts with none.
thread_local EXECUTION_STATE threadState = ES_CONTINUOUS;
}  // namespace

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags) {
    SIM_FAULT(kSetThreadExecutionState);
    // ES_USER_PRESENT is no longer supported, and away mode exists only as a continuous state.
    if ((flags & ES_USER_PRESENT) || ((flags & ES_AWAYMODE_REQUIRED) && !(flags & ES_CONTINUOUS))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    EXECUTION_STATE previous = threadState;
    if (flags & ES_CONTINUOUS) threadState = flags;
    // Without ES_CONTINUOUS the call only resets the idle timers it names.
    sim::journal("execution-state", {{"flags", flags}, {"previous", previous}});
    return previous;
}
