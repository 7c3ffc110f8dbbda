// A server of the secure-desktop pipe for the pipe client's tests, standing in for the agent
// under whatever identity it is started with, and following a script once a client is there.
//   pipe_server release|dev|uds:PATH STEP...
//   write:TOTAL:PIECE  writes TOTAL bytes (byte i is i % 251) in writes of PIECE bytes, each
//                      waited for until the client has read it, so that each is one read there
//   stream:TOTAL:PIECE the same without waiting
//   trickle:TOTAL:PIECE:US  the same, US microseconds apart (so that each piece tends to be a
//                      read of its own, without waiting for the client)
//   flush              waits until the client has read everything written
//   window:TOTAL:PIECE:WINDOW  the same as stream, but before each window of WINDOW bytes after
//                      the second it waits for the host file DIR/K (DIR from a marks step
//                      before it) that says the client has taken K windows: at most two
//                      windows are ever on their way
//   marks:DIR          the host folder of the window marks
//   pace:COUNT:PIECE:US  COUNT writes of PIECE bytes, US microseconds apart, each starting with
//                      the monotonic clock's nanoseconds (8 bytes, little-endian)
//   mark:PATH          creates the (host) file PATH
//   wait:PATH          waits until the (host) file PATH exists
//   disconnect         forces the client off; the instance stays busy
//   hold               reads and drops everything until the client's end closes
// With uds:PATH the same bytes go to the Unix-domain socket PATH instead of a pipe (the
// benchmark's reference). "listening" goes to standard output once the pipe exists. Exit code 0,
// or the Win32 error (or errno) of the step that failed.
#include <windows.h>

#include <sddl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pipe_protocol.h"

namespace {

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; *text; text++) out += char(*text);
    return out;
}

// Where the bytes go: the pipe instance, or a connected Unix-domain socket.
struct Output {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    int socket = -1;

    int send(const unsigned char* bytes, size_t n, bool waitUntilRead) {
        if (socket >= 0) {
            for (size_t at = 0; at < n;) {
                ssize_t sent = ::send(socket, bytes + at, n - at, MSG_NOSIGNAL);
                if (sent < 0) return errno;
                at += size_t(sent);
            }
            return 0;
        }
        DWORD written = 0;
        if (!WriteFile(pipe, bytes, DWORD(n), &written, nullptr)) return int(GetLastError());
        if (waitUntilRead && !FlushFileBuffers(pipe)) return int(GetLastError());
        return 0;
    }
};

int writePattern(Output& out, size_t total, size_t piece, bool waitUntilRead, long micros = 0) {
    std::vector<unsigned char> bytes(piece);
    for (size_t at = 0; at < total; at += piece) {
        size_t n = std::min(piece, total - at);
        for (size_t i = 0; i < n; i++) bytes[i] = static_cast<unsigned char>((at + i) % 251);
        if (int error = out.send(bytes.data(), n, waitUntilRead)) return error;
        if (micros) std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
    return 0;
}

int writeWindows(Output& out, size_t total, size_t piece, size_t window, const std::string& marks) {
    std::vector<unsigned char> bytes(piece);
    for (size_t at = 0; at < total;) {
        if (at % window == 0 && at / window >= 2) {
            std::string mark = marks + "/" + std::to_string(at / window - 1);
            while (!std::ifstream(mark))
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        size_t n = std::min({piece, total - at, window - at % window});
        for (size_t i = 0; i < n; i++) bytes[i] = static_cast<unsigned char>((at + i) % 251);
        if (int error = out.send(bytes.data(), n, false)) return error;
        at += n;
    }
    return 0;
}

int writePaced(Output& out, size_t count, size_t piece, long micros) {
    std::vector<unsigned char> bytes(std::max<size_t>(piece, 8));
    for (size_t i = 0; i < count; i++) {
        auto now = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
        std::memcpy(bytes.data(), &now, sizeof now);
        if (int error = out.send(bytes.data(), bytes.size(), false)) return error;
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
    return 0;
}

// The numbers of a step "name:a:b:c".
std::vector<size_t> numbersOf(const std::string& step) {
    std::vector<size_t> out;
    for (size_t colon = step.find(':'); colon != std::string::npos;
         colon = step.find(':', colon + 1))
        out.push_back(std::stoul(step.substr(colon + 1)));
    return out;
}

int connectSocket(const std::string& path, Output& out) {
    out.socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (out.socket < 0 ||
        ::connect(out.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno;
    return 0;
}

int servePipe(bool dev, Output& out) {
    // Any local client may read and write: the tests' shell is whoever runs them.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GRGW;;;WD)", 1,
                                                              &descriptor, nullptr)) {
        return int(GetLastError());
    }
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    out.pipe = CreateNamedPipeW(pipeName(dev), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                kPipeMode, 1, kPipeOutBufferSize, kPipeInBufferSize, 0, &security);
    LocalFree(descriptor);
    if (out.pipe == INVALID_HANDLE_VALUE) return int(GetLastError());
    std::printf("listening\n");
    std::fflush(stdout);
    // A client may connect and close again before this call: then the instance is being closed
    // (ERROR_NO_DATA) and the steps meet the closed pipe.
    if (!ConnectNamedPipe(out.pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
        GetLastError() != ERROR_NO_DATA)
        return int(GetLastError());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return ERROR_INVALID_PARAMETER;
    std::string where = narrow(argv[1]);
    Output out;
    std::string marks;
    int error = where.rfind("uds:", 0) == 0 ? connectSocket(where.substr(4), out)
                                            : servePipe(where == "dev", out);
    if (error) return error;
    for (int i = 2; i < argc && !error; i++) {
        std::string step = narrow(argv[i]);
        bool numbered = step.rfind("write:", 0) == 0 || step.rfind("stream:", 0) == 0 ||
                        step.rfind("trickle:", 0) == 0 || step.rfind("pace:", 0) == 0 ||
                        step.rfind("window:", 0) == 0;
        std::vector<size_t> n = numbered ? numbersOf(step) : std::vector<size_t>();
        if (step[0] == 'w' && n.size() == 2) {
            error = writePattern(out, n[0], n[1], true);
        } else if (step[0] == 's' && n.size() == 2) {
            error = writePattern(out, n[0], n[1], false);
        } else if (step[0] == 't' && n.size() == 3) {
            error = writePattern(out, n[0], n[1], false, long(n[2]));
        } else if (step == "flush" && out.socket < 0) {
            if (!FlushFileBuffers(out.pipe)) error = int(GetLastError());
        } else if (step.rfind("window:", 0) == 0 && n.size() == 3 && n[2] > 0) {
            error = writeWindows(out, n[0], n[1], n[2], marks);
        } else if (step.rfind("marks:", 0) == 0) {
            marks = step.substr(6);
        } else if (step[0] == 'p' && n.size() == 3) {
            error = writePaced(out, n[0], n[1], long(n[2]));
        } else if (step.rfind("mark:", 0) == 0) {
            std::ofstream(step.substr(5)) << "1";
        } else if (step.rfind("wait:", 0) == 0) {
            while (!std::ifstream(step.substr(5))) Sleep(10);
        } else if (step == "disconnect" && out.socket < 0) {
            if (!DisconnectNamedPipe(out.pipe)) error = int(GetLastError());
        } else if (step == "hold" && out.socket < 0) {
            std::vector<unsigned char> sink(65536);
            DWORD got = 0;
            while (ReadFile(out.pipe, sink.data(), DWORD(sink.size()), &got, nullptr)) {
            }
        } else {
            error = ERROR_INVALID_PARAMETER;
        }
    }
    // The instance lives until the script's last step is over.
    if (out.pipe != INVALID_HANDLE_VALUE) CloseHandle(out.pipe);
    if (out.socket >= 0) ::close(out.socket);
    return error;
}
