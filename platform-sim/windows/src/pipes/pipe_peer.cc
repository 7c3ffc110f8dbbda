// The other process of the pipe tests: opens a pipe as a client and does what its arguments say.
//   pipe_peer NAME echo      copies every byte it reads back until the server goes
//   pipe_peer NAME send N    writes N bytes (byte i is i * 7 mod 251), then waits for the end
//   pipe_peer NAME pid       writes its server's process id as text
// Exit code: 0 when done, otherwise the Win32 error of the step that failed.
#include <windows.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 87;
    std::wstring mode = argv[2];
    HANDLE pipe = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return int(GetLastError());
    std::vector<unsigned char> buffer(65536);
    if (mode == L"echo") {
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(pipe, buffer.data(), DWORD(buffer.size()), &n, nullptr)) break;
            DWORD written = 0;
            if (!WriteFile(pipe, buffer.data(), n, &written, nullptr) || written != n) {
                return int(GetLastError());
            }
        }
    } else if (mode == L"send" && argc > 3) {
        size_t total = size_t(wcstoul(argv[3], nullptr, 10));
        std::vector<unsigned char> bytes(total);
        for (size_t i = 0; i < total; i++) bytes[i] = static_cast<unsigned char>(i * 7 % 251);
        DWORD written = 0;
        if (!WriteFile(pipe, bytes.data(), DWORD(total), &written, nullptr) || written != total) {
            return int(GetLastError());
        }
        DWORD n;
        ReadFile(pipe, buffer.data(), 1, &n, nullptr);  // until the server goes
    } else if (mode == L"pid") {
        ULONG server = 0;
        if (!GetNamedPipeServerProcessId(pipe, &server)) return int(GetLastError());
        std::string text = std::to_string(server);
        DWORD written = 0;
        WriteFile(pipe, text.data(), DWORD(text.size()), &written, nullptr);
        DWORD n;
        ReadFile(pipe, buffer.data(), 1, &n, nullptr);
    }
    CloseHandle(pipe);
    return 0;
}
