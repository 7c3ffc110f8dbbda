#include "display_access.h"

#include "model/sessions.h"
#include "platform_sim/machine.h"

namespace sim::displayconfig {

bool callerHasConsole() {
    // The console may have moved to another session since the machine booted.
    Json live = live::read(live::Area::sessions);
    uint32_t console = model::consoleSessionId();
    if (live.is_object() && live.contains("console") && live["console"].is_number_unsigned())
        console = live["console"].get<uint32_t>();
    return currentProcess().sessionId == console;
}

}  // namespace sim::displayconfig
