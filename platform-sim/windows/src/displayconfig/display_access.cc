#include "display_access.h"

#include "model/sessions.h"
#include "platform_sim/machine.h"

namespace sim::displayconfig {

bool callerHasConsole() {
    return currentProcess().sessionId == model::consoleSessionId();
}

}  // namespace sim::displayconfig
