// Kernel objects that ReadFile, WriteFile, FlushFileBuffers and the cancel functions accept, and
// the hand-off of pipe names from CreateFileW to the pipe family.
#pragma once

#include <windows.h>

#include "../kernel/objects.h"

namespace sim::files {

struct IoObject : kernel::Object {
    // Each behaves as its Win32 function does on this kind of handle (last error included).
    virtual BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) = 0;
    virtual BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) = 0;
    virtual BOOL flush() { return TRUE; }
    // Cancels the handle's pending requests that use `ov` (null: all of them), of the thread
    // `threadId` only when it is not 0. True when one was found.
    virtual bool cancel(const OVERLAPPED* /*ov*/, DWORD /*threadId*/) { return false; }
};

// CreateFileW hands every name under \\.\pipe\ (any letter case) to this opener.
using PipeOpen = HANDLE (*)(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                            DWORD disposition, DWORD flagsAndAttributes);
void setPipeOpener(PipeOpen open);

}  // namespace sim::files
