// The Mac's own folders on the machine: a file the system names directly in /tmp (a program's
// log) lives in <root>/macos/tmp, a folder every user may write to (sticky, mode 1777), as on
// the Mac. The machine's programs reach it through their own open() (open_interpose.cc).
#pragma once

#include <string>

namespace sim::macos {

// The host path of a Mac path of the form /tmp/<name>.
std::string hostPathOfTmpFile(const char* macPath);

}  // namespace sim::macos
