// The service control manager's state, shared by its client side (OpenServiceW,
// ControlService), the service side (the dispatcher in a service's process) and the control API
// that starts services as the manager would. Internal to platform-sim.
//
// Live state area `services`: {"<name>": {"pid": n, "status": {"type", "state", "accepted",
// "exitCode", "specificExitCode", "checkPoint", "waitHint"}, "controls": [{"id", "control",
// "eventType", "session"}], "answers": {"<id>": code}, "nextId": n}}. A described service marked
// {"running": true} with no process stands for a service outside the machine: it takes every
// control.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <optional>
#include <string>

#include "platform_sim/machine.h"

namespace sim::services {

// The described service of that name (without regard to case): its own spelling, else empty.
std::wstring describedName(const std::wstring& name);

// Starts the described service's program as the control manager does: LocalSystem in session 0,
// its identity naming the service. Returns its pid; throws std::runtime_error when it cannot.
uint32_t start(const std::string& name);

// Delivers a control to the service's handler and waits for its answer (up to 30 s of machine
// time), as the control manager does for ControlService and for its own notices (shutdown,
// session changes). The Win32 answer: ERROR_SUCCESS, the handler's code, or the manager's
// refusals; `status` gets the latest status where ControlService fills it.
DWORD sendControl(const std::wstring& name, DWORD control, DWORD eventType, DWORD session,
                  SERVICE_STATUS* status, bool* statusFilled);

// The latest status the service reported; state SERVICE_STOPPED when it does not run.
SERVICE_STATUS statusOf(const std::wstring& name);

}  // namespace sim::services
