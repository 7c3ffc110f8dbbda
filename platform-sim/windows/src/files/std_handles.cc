// GetStdHandle: the process's standard input, output and error as file handles over its file
// descriptors 0, 1 and 2. ReadFile and WriteFile move raw bytes (the C runtime's text mode is the
// runtime's, not the handle's). A redirected stream is a pipe on Windows: once its writer has
// closed, a read fails with ERROR_BROKEN_PIPE; a write whose reader has gone fails with
// ERROR_NO_DATA. A file at its end reads 0 bytes and succeeds.
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io_object.h"

namespace {
const sim::FaultPointOf<HANDLE> kGetStdHandle{"GetStdHandle", sim::FailsWith::LastError,
                                              INVALID_HANDLE_VALUE};

bool isPipe(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

struct StdStream : sim::files::IoObject {
    int fd;
    explicit StdStream(int f) : fd(f) {}
    const char* typeName() const override { return "File"; }
    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
        if (done) *done = 0;
        ssize_t n;
        {
            sim::BlockedInCall blocked;
            do {
                n = ::read(fd, buffer, size);
            } while (n < 0 && errno == EINTR);
        }
        if (n < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (n == 0 && size > 0 && isPipe(fd)) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        if (done) *done = DWORD(n);
        return TRUE;
    }
    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
        if (done) *done = 0;
        const char* p = static_cast<const char*>(buffer);
        DWORD written = 0;
        while (written < size) {
            ssize_t n = ::write(fd, p + written, size - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                SetLastError(errno == EPIPE ? ERROR_NO_DATA : ERROR_INVALID_HANDLE);
                if (done) *done = written;
                return FALSE;
            }
            written += DWORD(n);
        }
        if (done) *done = written;
        return TRUE;
    }
};

HANDLE streamHandle(int fd) {
    static HANDLE handles[3] = {
        sim::kernel::insert(std::make_shared<StdStream>(0)),
        sim::kernel::insert(std::make_shared<StdStream>(1)),
        sim::kernel::insert(std::make_shared<StdStream>(2)),
    };
    return handles[fd];
}
}  // namespace

HANDLE WINAPI GetStdHandle(DWORD which) {
    SIM_FAULT(kGetStdHandle);
    switch (which) {
        case STD_INPUT_HANDLE:
            return streamHandle(0);
        case STD_OUTPUT_HANDLE:
            return streamHandle(1);
        case STD_ERROR_HANDLE:
            return streamHandle(2);
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return INVALID_HANDLE_VALUE;
    }
}
