// logLine: one UTF-16LE line appended to the existing protected log file, the bare message to
// the debugger and to the event log.
#include "log.h"

#include <cstdio>
#include <string>

#include "install_layout.h"
#include "protected_path.h"
#include "utf16.h"

void logLine(const wchar_t* message) {
    OutputDebugStringW(message);
    std::wstring folder = knownFolderPath(FOLDERID_ProgramData, nullptr) + productFolderName();
    std::wstring file = folder + kLogFileName;
    if (isProtectedPath(folder) && isProtectedPath(file)) {
        // Append only, never create, and open a link itself rather than what it points to.
        UniqueHandle log(CreateFileW(
            file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
        if (log) {
            SYSTEMTIME now{};
            GetSystemTime(&now);
            wchar_t stamp[32];
            swprintf(stamp, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ ", unsigned(now.wYear),
                     unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour),
                     unsigned(now.wMinute), unsigned(now.wSecond));
            std::string bytes = toUtf16Le(std::wstring(stamp) + message + L"\r\n");
            // One write per line, so lines of several threads never interleave.
            DWORD written = 0;
            WriteFile(log.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr);
        }
    }
    HANDLE source = RegisterEventSourceW(nullptr, serviceName());
    if (source) {
        LPCWSTR strings[1] = {message};
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }
}
