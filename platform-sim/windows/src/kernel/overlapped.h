// Overlapped requests as the I/O manager keeps them: the status (an NTSTATUS) and the byte count
// in the caller's OVERLAPPED, its event signalled at completion. Shared by every family whose
// handles take overlapped reads and writes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace sim::kernel {

inline constexpr uint32_t kStatusSuccess = 0x00000000;
inline constexpr uint32_t kStatusPending = 0x00000103;
inline constexpr uint32_t kStatusCancelled = 0xC0000120;
inline constexpr uint32_t kStatusPipeBroken = 0xC000014B;
inline constexpr uint32_t kStatusPipeDisconnected = 0xC00000B0;
inline constexpr uint32_t kStatusPipeClosing = 0xC00000B1;

// The status that carries a Win32 error (the NT convention for codes without a status of their
// own), and back. Statuses with their own Win32 code map to it.
uint32_t statusFromWin32(DWORD error);
DWORD win32FromStatus(uint32_t status);

// A request starts: pending, nothing moved, its event (if any) reset.
void beginOverlapped(OVERLAPPED* ov);
// A request ends: status and bytes stored under the wait lock, then its event signalled.
void completeOverlapped(OVERLAPPED* ov, uint32_t status, size_t bytes);
// Waits (machine clock) until the request has ended; false at the deadline.
bool waitOverlapped(OVERLAPPED* ov, int64_t deadlineNs);

}  // namespace sim::kernel
