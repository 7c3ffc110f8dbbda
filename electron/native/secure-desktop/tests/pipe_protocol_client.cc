// The client end of the secure-desktop pipe for the protocol tests, in a process of its own.
//   pipe_protocol_client NAME send FILE PIECE DELAY_MS   writes FILE in pieces of PIECE bytes,
//                                                        DELAY_MS apart, then reads until the end
//   pipe_protocol_client NAME read COUNT FILE            reads COUNT whole frames into FILE
//   pipe_protocol_client NAME hold                       connects and never reads
//   pipe_protocol_client NAME drain MARK FILE            reads nothing until the (host) file MARK
//                                                        exists, then everything until the pipe
//                                                        ends, into FILE
// Exit code 0, or the Win32 error of the step that failed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool readExactly(HANDLE pipe, unsigned char* out, size_t size) {
    size_t at = 0;
    while (at < size) {
        DWORD n = 0;
        if (!ReadFile(pipe, out + at, DWORD(size - at), &n, nullptr)) return false;
        at += n;
    }
    return true;
}

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; *text; text++) out += char(*text);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return ERROR_INVALID_PARAMETER;
    std::wstring mode = argv[2];
    HANDLE pipe = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return int(GetLastError());
    if (mode == L"send" && argc == 6) {
        FILE* f = std::fopen(narrow(argv[3]).c_str(), "rb");
        if (!f) return ERROR_FILE_NOT_FOUND;
        std::vector<unsigned char> bytes;
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
        size_t piece = wcstoul(argv[4], nullptr, 10);
        DWORD delay = wcstoul(argv[5], nullptr, 10);
        for (size_t at = 0; at < bytes.size(); at += piece) {
            DWORD n = DWORD(std::min(piece, bytes.size() - at));
            DWORD written = 0;
            if (!WriteFile(pipe, bytes.data() + at, n, &written, nullptr))
                return int(GetLastError());
            if (delay) Sleep(delay);
        }
        unsigned char sink[4096];
        DWORD n;
        while (ReadFile(pipe, sink, sizeof sink, &n, nullptr)) {
        }
    } else if (mode == L"read" && argc == 5) {
        unsigned long count = wcstoul(argv[3], nullptr, 10);
        FILE* out = std::fopen(narrow(argv[4]).c_str(), "wb");
        if (!out) return ERROR_ACCESS_DENIED;
        std::vector<unsigned char> payload;
        for (unsigned long i = 0; i < count; i++) {
            unsigned char header[5];
            if (!readExactly(pipe, header, 5)) return int(GetLastError());
            size_t n = size_t(header[0]) << 24 | size_t(header[1]) << 16 | size_t(header[2]) << 8 |
                       header[3];
            payload.resize(n);
            if (n && !readExactly(pipe, payload.data(), n)) return int(GetLastError());
            std::fwrite(header, 1, 5, out);
            std::fwrite(payload.data(), 1, n, out);
        }
        std::fclose(out);
    } else if (mode == L"hold") {
        for (;;) Sleep(1000);
    } else if (mode == L"drain" && argc == 5) {
        for (;;) {
            if (FILE* mark = std::fopen(narrow(argv[3]).c_str(), "rb")) {
                std::fclose(mark);
                break;
            }
            Sleep(1);
        }
        FILE* out = std::fopen(narrow(argv[4]).c_str(), "wb");
        if (!out) return ERROR_ACCESS_DENIED;
        std::vector<unsigned char> buffer(65536);
        DWORD n = 0;
        while (ReadFile(pipe, buffer.data(), DWORD(buffer.size()), &n, nullptr))
            std::fwrite(buffer.data(), 1, n, out);
        std::fclose(out);
    }
    CloseHandle(pipe);
    return 0;
}
