// Kernel objects behind HANDLE values, shared by the families that create waitable objects
// (events, timers, threads, processes, ...). Signalled state lives under sim::waitMutex().
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <initializer_list>
#include <string>

#include "platform_sim/machine.h"

namespace sim::kernel {

struct Object {
    virtual ~Object() = default;
    virtual const char* typeName() const = 0;
    // Both are called with sim::waitMutex() held.
    virtual bool signalled(int64_t /*nowNs*/) const { return false; }
    // A wait that this object satisfied takes it (an auto-reset event resets).
    virtual void satisfy(int64_t /*nowNs*/) {}
    // The machine time at which the object becomes signalled by itself, if any.
    virtual int64_t wakeAtNs() const { return INT64_MAX; }
    // Whether the handle was opened with SYNCHRONIZE, which every wait function requires.
    virtual bool grantsSynchronize() const { return true; }
    // A thread of another process (a suspended main thread) resumes through its object: true
    // with the previous suspend count, false for an object that is no such thread.
    virtual bool resume(DWORD* /*previousCount*/) { return false; }
};

// Puts an object into the process's handle table and returns its new handle.
HANDLE insert(std::shared_ptr<Object> object);
// The object behind a handle, or null (with ERROR_INVALID_HANDLE set) when the handle is not open.
std::shared_ptr<Object> lookup(HANDLE handle);
template <typename T>
std::shared_ptr<T> lookupAs(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<T>(lookup(handle));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}
bool close(HANDLE handle);

// Sets or resets an event for the platform's own use: no fault is consulted and the caller's
// last error is kept. False when the handle is no event.
bool setEventState(HANDLE event, bool state);

// System message texts for FormatMessageW. Each family registers the texts of its own codes:
//   static const sim::kernel::SystemMessages messages({{0x887A0002, L"..."}, ...});
struct SystemMessage {
    uint32_t code;
    const wchar_t* text;
};
struct SystemMessages {
    SystemMessages(std::initializer_list<SystemMessage> messages);
};

// Machine time of a Windows millisecond timeout (INFINITE gives INT64_MAX).
int64_t deadlineAfterMs(DWORD ms);

}  // namespace sim::kernel
