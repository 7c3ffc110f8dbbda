// CreateFileW, ReadFile, WriteFile, FlushFileBuffers, CancelIoEx and CancelIo: the handle's own
// kind does the work.
#include "io_object.h"

#include "disk_files.h"

#include <atomic>
#include <cwctype>
#include <string_view>

namespace sim::files {
namespace {

// Set by the pipe family through setPipeOpener and loaded on each pipe-named CreateFileW. Being
// atomic, a store and a concurrent load need no lock.
std::atomic<PipeOpen> pipeOpener{nullptr};

// Case-insensitive prefix test. towlower leaves the backslashes and the dot unchanged, so
// \\.\PIPE\x matches. Only the prefix is checked here, not the pipe's own name.
bool isPipeName(LPCWSTR name) {
    constexpr std::wstring_view prefix = L"\\\\.\\pipe\\";
    std::wstring_view n(name);
    if (n.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++) {
        if (wchar_t(std::towlower(n[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

void setPipeOpener(PipeOpen open) {
    pipeOpener.store(open);
}

}  // namespace sim::files

using namespace sim::files;

namespace {
using sim::FailsWith;
const sim::FaultPointOf<HANDLE> kCreateFileW{"CreateFileW", FailsWith::LastError,
                                             INVALID_HANDLE_VALUE};
const sim::FaultPointOf<BOOL> kReadFile{"ReadFile", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kWriteFile{"WriteFile", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kFlushFileBuffers{"FlushFileBuffers", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kCancelIoEx{"CancelIoEx", FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kCancelIo{"CancelIo", FailsWith::LastError, FALSE};
}  // namespace

// The template handle is ignored, and the security attributes reach only the pipe opener.
HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                          DWORD disposition, DWORD flags, HANDLE) {
    SIM_FAULT(kCreateFileW);
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (isPipeName(name)) {
        // With no pipe opener registered, every pipe name fails with ERROR_FILE_NOT_FOUND.
        if (PipeOpen open = pipeOpener.load())
            return open(name, access, share, sa, disposition, flags);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return openDiskFile(name, access, share, disposition, flags);
}

BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov) {
    SIM_FAULT(kReadFile);
    // A handle that is no IoObject ends the call with FALSE, and this function sets no last error
    // for it.
    auto object = sim::kernel::lookupAs<IoObject>(h);
    if (!object) return FALSE;
    return object->read(buffer, size, done, ov);
}

BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov) {
    SIM_FAULT(kWriteFile);
    auto object = sim::kernel::lookupAs<IoObject>(h);
    if (!object) return FALSE;
    return object->write(buffer, size, done, ov);
}

BOOL WINAPI FlushFileBuffers(HANDLE h) {
    SIM_FAULT(kFlushFileBuffers);
    auto object = sim::kernel::lookupAs<IoObject>(h);
    if (!object) return FALSE;
    return object->flush();
}

namespace {
// threadId 0 means requests of any thread, and a null ov means every request. Finding none to
// cancel gives ERROR_NOT_FOUND.
BOOL cancelRequests(HANDLE h, const OVERLAPPED* ov, DWORD threadId) {
    auto object = sim::kernel::lookupAs<IoObject>(h);
    if (!object) return FALSE;
    if (!object->cancel(ov, threadId)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
}  // namespace

BOOL WINAPI CancelIoEx(HANDLE h, LPOVERLAPPED ov) {
    SIM_FAULT(kCancelIoEx);
    return cancelRequests(h, ov, 0);
}

BOOL WINAPI CancelIo(HANDLE h) {
    SIM_FAULT(kCancelIo);
    // Unlike CancelIoEx, finding nothing of the calling thread's to cancel is no failure.
    if (!cancelRequests(h, nullptr, GetCurrentThreadId()) && GetLastError() != ERROR_NOT_FOUND)
        return FALSE;
    // Also reached when nothing was found; the last error is then left at ERROR_NOT_FOUND. A
    // handle that fails the lookup still returns FALSE.
    return TRUE;
}
