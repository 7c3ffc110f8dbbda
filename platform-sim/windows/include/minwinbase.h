// The structure of overlapped input and output, shared by files, pipes and devices.
#pragma once
#pragma GCC system_header

#include "minwindef.h"

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;      // the request's status: STATUS_PENDING until it completes
    ULONG_PTR InternalHigh;  // bytes transferred
    __extension__ union {
        __extension__ struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#ifndef STATUS_PENDING
#define STATUS_PENDING ((DWORD)0x00000103L)
#endif
#define HasOverlappedIoCompleted(lpOverlapped) (((DWORD)(lpOverlapped)->Internal) != STATUS_PENDING)

#ifdef __cplusplus
static_assert(sizeof(OVERLAPPED) == 8 + 8 + 8 + sizeof(void*));
#endif
