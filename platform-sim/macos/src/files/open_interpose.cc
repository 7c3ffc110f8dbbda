// Linked into the machine's macOS programs: their open() of a file directly in /tmp opens the
// machine's /tmp (mac_files.h); every other path, and every flag, goes to the host unchanged.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "mac_files.h"

namespace {

thread_local bool mapping = false;

int openMapped(const char* path, int flags, mode_t mode) {
    std::string mapped;
    if (!mapping && path != nullptr && std::strncmp(path, "/tmp/", 5) == 0 && path[5] != '\0' &&
        std::strchr(path + 5, '/') == nullptr) {
        mapping = true;
        mapped = sim::macos::hostPathOfTmpFile(path);
        mapping = false;
        path = mapped.c_str();
    }
    return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

mode_t modeArgument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openMapped(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openMapped(path, flags, mode);
}
