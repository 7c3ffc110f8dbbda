// The C runtime's Windows behaviour: text mode on standard output and error (LF becomes CR LF
// until _setmode switches a stream to binary), _fileno, and the process command line. Windows has
// no SIGPIPE: a write to a pipe whose reader has gone fails with ERROR_NO_DATA (errno EPIPE), and
// the program goes on.
#include <io.h>
#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "platform_sim/machine.h"

namespace {

struct TextStream {
    int fd;
    std::atomic<int> mode{_O_TEXT};
    FILE* file = nullptr;
};

TextStream streams[3] = {{0}, {1}, {2}};

// False when the bytes could not all be written; the thread's last error then says why.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            sim::setThreadLastError(errno == EPIPE ? ERROR_NO_DATA : ERROR_GEN_FAILURE);
            if (errno != EPIPE) errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

ssize_t streamWrite(void* cookie, const char* data, size_t size) {
    auto* s = static_cast<TextStream*>(cookie);
    if (s->mode.load() == _O_BINARY) return writeAll(s->fd, data, size) ? ssize_t(size) : -1;
    char chunk[8192];
    size_t used = 0;
    for (size_t i = 0; i < size; i++) {
        if (used + 2 > sizeof chunk) {
            if (!writeAll(s->fd, chunk, used)) return -1;
            used = 0;
        }
        if (data[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = data[i];
    }
    return writeAll(s->fd, chunk, used) ? ssize_t(size) : -1;
}

std::once_flag installOnce;

}  // namespace

extern "C" __attribute__((visibility("default"))) void platform_sim_crt_startup() {
    std::call_once(installOnce, [] {
        std::signal(SIGPIPE, SIG_IGN);
        for (int fd : {1, 2}) {
            cookie_io_functions_t io{};
            io.write = streamWrite;
            FILE* f = fopencookie(&streams[fd], "w", io);
            if (!f) continue;
            // As the Windows runtime: standard error unbuffered, standard output buffered unless
            // it is a terminal.
            if (fd == 2) {
                setvbuf(f, nullptr, _IONBF, 0);
            } else {
                setvbuf(f, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
            }
            fflush(fd == 1 ? stdout : stderr);
            streams[fd].file = f;
            (fd == 1 ? stdout : stderr) = f;
        }
    });
}

extern "C" int _fileno(FILE* stream) {
    for (const auto& s : streams) {
        if (s.file && s.file == stream) return s.fd;
    }
    return stream ? fileno(stream) : -1;
}

extern "C" int _setmode(int fd, int mode) {
    if (fd < 0 || fd > 2 || (mode != _O_TEXT && mode != _O_BINARY)) {
        errno = EINVAL;
        return -1;
    }
    if (streams[fd].file) fflush(streams[fd].file);
    return streams[fd].mode.exchange(mode);
}

namespace {

// Quotes one argument so that the runtime's command-line parser gives it back unchanged.
std::wstring quoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring buildCommandLine() {
    const auto& identity = sim::currentProcess();
    if (!identity.commandLine.empty()) return identity.commandLine;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring line;
    size_t start = 0;
    bool first = true;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        std::wstring arg = sim::fromUtf8(std::string_view(all).substr(start, end - start));
        if (first) {
            // The program's name as Windows would show it: its image path.
            arg = identity.imagePath.empty() ? arg : identity.imagePath;
            first = false;
        } else {
            line += L' ';
        }
        line += quoteArgument(arg);
        start = end + 1;
    }
    return line;
}

}  // namespace

LPWSTR WINAPI GetCommandLineW(void) {
    static auto* line = new std::wstring(buildCommandLine());
    return line->data();
}
