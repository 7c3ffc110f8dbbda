#include "display_access.h"

#include "model/session_lock.h"
#include "model/sessions.h"
#include "platform_sim/machine.h"

namespace sim::displayconfig {

bool callerHasConsole() {
    uint32_t session = currentProcess().sessionId;
    // While the session is locked its desktop is the logon screen's, which the caller cannot use.
    return session == model::consoleSessionId() && !model::sessionLocked(session, clockNowNs());
}

}  // namespace sim::displayconfig
