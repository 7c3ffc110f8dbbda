// The system message table behind FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM): the English texts
// of the codes that the system's programs may print. Each ends in CR LF, as on Windows.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "objects.h"

namespace {

using sim::kernel::SystemMessage;

// Allocated on first use and never deleted, so SystemMessages objects in any translation unit can
// register during static initialization without depending on its order, and no destructor runs at
// exit.
std::map<uint32_t, const wchar_t*>& registry() {
    static auto* table = new std::map<uint32_t, const wchar_t*>();
    return *table;
}

// Codes are unsigned 32-bit so HRESULTs above 0x7FFFFFFF fit beside Win32 codes; texts carry no
// line end because FormatMessageW appends CR LF. find searches this array linearly.
constexpr SystemMessage kMessages[] = {
    // Win32
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {4, L"The system cannot open the file."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {13, L"The data is invalid."},
    {14, L"Not enough memory resources are available to complete this operation."},
    {21, L"The device is not ready."},
    {31, L"A device attached to the system is not functioning."},
    {32, L"The process cannot access the file because it is being used by another process."},
    {38, L"Reached the end of the file."},
    {50, L"The request is not supported."},
    {80, L"The file exists."},
    {87, L"The parameter is incorrect."},
    {109, L"The pipe has been ended."},
    {120, L"This function is not supported on this system."},
    {122, L"The data area passed to a system call is too small."},
    {123, L"The filename, directory name, or volume label syntax is incorrect."},
    {126, L"The specified module could not be found."},
    {127, L"The specified procedure could not be found."},
    {161, L"The specified path is invalid."},
    {183, L"Cannot create a file when that file already exists."},
    {203, L"The system could not find the environment option that was entered."},
    {230, L"The pipe state is invalid."},
    {231, L"All pipe instances are busy."},
    {232, L"The pipe is being closed."},
    {233, L"No process is on the other end of the pipe."},
    {234, L"More data is available."},
    {258, L"The wait operation timed out."},
    {259, L"No more data is available."},
    {299, L"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {487, L"Attempt to access invalid address."},
    {535, L"There is a process on other end of the pipe."},
    {536, L"Waiting for a process to open the other end of the pipe."},
    {995,
     L"The I/O operation has been aborted because of either a thread exit or an application "
     L"request."},
    {996, L"Overlapped I/O event is not in a signaled state."},
    {997, L"Overlapped I/O operation is in progress."},
    {998, L"Invalid access to memory location."},
    {1008, L"An attempt was made to reference a token that does not exist."},
    {1060, L"The specified service does not exist as an installed service."},
    {1062, L"The service has not been started."},
    {1167, L"The device is not connected."},
    {1168, L"Element not found."},
    {1170, L"The property set specified does not exist on the object."},
    {1223, L"The operation was canceled by the user."},
    {1314, L"A required privilege is not held by the client."},
    {1400, L"Invalid window handle."},
    {1460, L"This operation returned because the timeout period expired."},
    {1461, L"Invalid monitor handle."},
    // COM
    {0x80004001, L"Not implemented"},
    {0x80004002, L"No such interface supported"},
    {0x80004003, L"Invalid pointer"},
    {0x80004004, L"Operation aborted"},
    {0x80004005, L"Unspecified error"},
    {0x8000FFFF, L"Catastrophic failure"},
    {0x8000000B, L"The operation attempted to access data outside the valid range"},
    {0x8000000E, L"A method was called at an unexpected time."},
    {0x80000013, L"The object has been closed."},
    {0x80010106, L"Cannot change thread mode after it is set."},
    {0x8001010E,
     L"The application called an interface that was marshalled for a different thread."},
    {0x800401F0, L"CoInitialize has not been called."},
    {0x800401F3, L"Invalid class string"},
    {0x80040154, L"Class not registered"},
    {0x80040110, L"Class does not support aggregation (or class object is remote)"},
    {0x80040111, L"ClassFactory cannot supply requested class"},
    {0x80020005, L"Type mismatch."},
};

}  // namespace

// DXGI texts; other families register their own.
static const sim::kernel::SystemMessages dxgiMessages({
    {0x887A0001,
     L"The application made a call that is invalid. Either the parameters of the call or the state "
     L"of some object was incorrect.\r\nEnable the D3D debug layer in order to see details via "
     L"debug messages."},
    {0x887A0002,
     L"Object was not found. If calling IDXGIFactory::EnumAdaptes, there is no adapter with the "
     L"specified ordinal."},
    {0x887A0003, L"The caller did not supply a sufficiently large buffer."},
    {0x887A0004,
     L"The specified device interface or feature level is not supported on this system."},
    {0x887A0005,
     L"The GPU device instance has been suspended. Use GetDeviceRemovedReason to determine the "
     L"appropriate action."},
    {0x887A0006,
     L"The GPU will not respond to more commands, most likely because of an invalid command passed "
     L"by the calling application."},
    {0x887A0007,
     L"The GPU will not respond to more commands, most likely because some other application "
     L"submitted invalid commands.\r\nThe calling application should re-create the device and "
     L"continue."},
    {0x887A0022,
     L"The resource or request is not currently available, but it might become available later."},
    {0x887A0026, L"The keyed mutex was abandoned."},
    {0x887A0027, L"The timeout value has elapsed and the resource is not yet available."},
    {0x887A0028,
     L"The output duplication has been turned off because the Windows session ended or was "
     L"disconnected.\r\nThis happens when a remote user disconnects, or when \"switch user\" is "
     L"used locally."},
});

namespace {

// Built-in entries are checked first, so a registered text for a code already in kMessages is
// never returned.
const wchar_t* find(uint32_t code) {
    for (const auto& m : kMessages) {
        if (m.code == code) return m.text;
    }
    auto it = registry().find(code);
    return it == registry().end() ? nullptr : it->second;
}

// For example 0x80070005 has no entry of its own, so its low 16 bits, 5, give "Access is denied.".
// An exact entry always wins over this mapping.
const wchar_t* lookupMessage(uint32_t code) {
    if (const wchar_t* text = find(code)) return text;
    // HRESULTs of facility Win32 share the texts of their Win32 codes.
    if ((code & 0xFFFF0000u) == 0x80070000u) return find(code & 0xFFFF);
    return nullptr;
}

}  // namespace

// Text pointers are stored, not copied, so they must outlive every lookup; registering a code
// again replaces its earlier text.
sim::kernel::SystemMessages::SystemMessages(std::initializer_list<SystemMessage> messages) {
    for (const auto& m : messages) registry()[m.code] = m.text;
}

namespace {
// Registered under the function's name with 0 as its failing return and the failure reported
// through the last error; SIM_FAULT checks it before any other work.
const sim::FaultPointOf<DWORD> kFormatMessageW{"FormatMessageW", sim::FailsWith::LastError, 0};
}  // namespace

// The language id and argument list are ignored, so inserts are never expanded. FROM_STRING is
// tested before FROM_SYSTEM, so with both set the source string is used; with neither, no text is
// found and the call fails with 317.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPWSTR buffer,
                            DWORD size, va_list*) {
    SIM_FAULT(kFormatMessageW);
    const wchar_t* text = nullptr;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        text = static_cast<const wchar_t*>(source);
        if (!sim::isUtf16(text)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        text = lookupMessage(messageId);
    }
    if (!text) {
        SetLastError(317);  // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    std::wstring message = text;
    // Only system texts gain CR LF; text from FROM_STRING is returned as given.
    if (flags & FORMAT_MESSAGE_FROM_SYSTEM) message += L"\r\n";
    // Only the full mask value flattens; smaller width values are ignored. Flattening also drops
    // the CR LF just appended and the line breaks inside some DXGI texts.
    if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK) {
        // Line breaks in the message text are ignored.
        std::wstring flat;
        for (wchar_t c : message) {
            if (c != L'\r' && c != L'\n') flat += c;
        }
        message = flat;
    }
    // This check comes after the lookup, so an unknown code reports 317 even with no buffer.
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD length = DWORD(message.size());
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // size is a minimum in characters: "Unspecified error\r\n" has length 19, so size 0
        // allocates 20 units and size 64 allocates 64.
        size_t chars = std::max<size_t>(length + 1, size);
        auto* out = static_cast<wchar_t*>(std::malloc(chars * sizeof(wchar_t)));
        if (!out) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // In this mode buffer holds the address of an LPWSTR; the text and its terminator go into
        // the new block, whose pointer is stored there.
        std::wmemcpy(out, message.c_str(), length + 1);
        *reinterpret_cast<LPWSTR*>(buffer) = out;
    } else {
        // size counts the terminator, so a text of length 19 needs at least 20 units.
        if (size < length + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::wmemcpy(buffer, message.c_str(), length + 1);
    }
    // Success sets ERROR_SUCCESS explicitly; the returned length excludes the terminator.
    SetLastError(ERROR_SUCCESS);
    return length;
}

// Releases blocks from the ALLOCATE_BUFFER path, which come from std::malloc; the null return is
// this function's success value.
HANDLE WINAPI LocalFree(HANDLE memory) {
    std::free(memory);
    return nullptr;
}
