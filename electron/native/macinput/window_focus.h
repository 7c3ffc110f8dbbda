// Bringing another application to the front through the accessibility interface (arm64 build),
// used by focusWindowAt and by a pen entering proximity for a given application.
#pragma once

#include <sys/types.h>

namespace macinput {

// Sets the application's "AXFrontmost" to true; false when it has no element or the setting
// is refused (as it is for a process the system does not trust for accessibility).
bool makeFrontmost(pid_t pid);

}  // namespace macinput
