// Files and folders on the machine's drives, opened by CreateFileW for every name that is no
// pipe.
#pragma once

#include <windows.h>

namespace sim::files {

HANDLE openDiskFile(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags);

}  // namespace sim::files
