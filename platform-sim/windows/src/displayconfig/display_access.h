// Who may see and change the display configuration: only a process of the session attached to
// the console (a remote session has a display configuration of its own, not modelled), and only
// while that session is not locked.
#pragma once

namespace sim::displayconfig {

bool callerHasConsole();

}  // namespace sim::displayconfig
