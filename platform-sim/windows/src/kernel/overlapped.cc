// Completion of overlapped requests, and GetOverlappedResult.
#include "overlapped.h"

#include "objects.h"

namespace sim::kernel {
namespace {

struct StatusCode {
    uint32_t status;
    DWORD error;
};
constexpr StatusCode kCodes[] = {
    {kStatusSuccess, ERROR_SUCCESS},        {kStatusCancelled, ERROR_OPERATION_ABORTED},
    {kStatusPipeBroken, ERROR_BROKEN_PIPE}, {kStatusPipeDisconnected, ERROR_PIPE_NOT_CONNECTED},
    {kStatusPipeClosing, ERROR_NO_DATA},
};
constexpr uint32_t kWin32Facility = 0xC0070000;

}  // namespace

uint32_t statusFromWin32(DWORD error) {
    for (const auto& c : kCodes) {
        if (c.error == error) return c.status;
    }
    return kWin32Facility | (error & 0xFFFF);
}

DWORD win32FromStatus(uint32_t status) {
    for (const auto& c : kCodes) {
        if (c.status == status) return c.error;
    }
    if ((status & 0xFFFF0000) == kWin32Facility) return status & 0xFFFF;
    return ERROR_GEN_FAILURE;
}

void beginOverlapped(OVERLAPPED* ov) {
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        ov->Internal = kStatusPending;
        ov->InternalHigh = 0;
    }
    if (ov->hEvent) setEventState(ov->hEvent, false);
}

void completeOverlapped(OVERLAPPED* ov, uint32_t status, size_t bytes) {
    HANDLE event;
    {
        std::lock_guard<std::mutex> lock(sim::waitMutex());
        ov->InternalHigh = bytes;
        ov->Internal = status;
        event = ov->hEvent;
    }
    // A waiter on the request itself (no event, or GetOverlappedResult with wait) is woken too.
    if (!event || !setEventState(event, true)) sim::notifyWaiters();
}

bool waitOverlapped(OVERLAPPED* ov, int64_t deadlineNs) {
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    return sim::waitUntil(lock, deadlineNs, [ov] { return ov->Internal != kStatusPending; });
}

}  // namespace sim::kernel

using namespace sim::kernel;

namespace {
using sim::FailsWith;
const sim::FaultPointOf<BOOL> kGetOverlappedResult{"GetOverlappedResult", FailsWith::LastError,
                                                   FALSE};
const sim::FaultPointOf<BOOL> kGetOverlappedResultEx{"GetOverlappedResultEx",
                                                     FailsWith::LastError, FALSE};

BOOL overlappedResult(LPOVERLAPPED ov, LPDWORD bytes, int64_t deadlineNs, bool wait) {
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint32_t status;
    size_t moved;
    {
        std::unique_lock<std::mutex> lock(sim::waitMutex());
        if (ov->Internal == kStatusPending) {
            if (!wait) {
                SetLastError(ERROR_IO_INCOMPLETE);
                return FALSE;
            }
            if (!sim::waitUntil(lock, deadlineNs,
                                [ov] { return ov->Internal != kStatusPending; })) {
                SetLastError(WAIT_TIMEOUT);
                return FALSE;
            }
        }
        status = uint32_t(ov->Internal);
        moved = ov->InternalHigh;
    }
    if (bytes) *bytes = DWORD(moved);
    if (status != kStatusSuccess) {
        SetLastError(win32FromStatus(status));
        return FALSE;
    }
    return TRUE;
}
}  // namespace

BOOL WINAPI GetOverlappedResult(HANDLE, LPOVERLAPPED ov, LPDWORD bytes, BOOL wait) {
    SIM_FAULT(kGetOverlappedResult);
    return overlappedResult(ov, bytes, INT64_MAX, wait != FALSE);
}

BOOL WINAPI GetOverlappedResultEx(HANDLE, LPOVERLAPPED ov, LPDWORD bytes, DWORD ms, BOOL) {
    SIM_FAULT(kGetOverlappedResultEx);
    return overlappedResult(ov, bytes, deadlineAfterMs(ms), ms != 0);
}
