// Prints its wide arguments, once in text mode and once in binary mode, for crt_test.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {
std::string Utf8(const wchar_t* s) {
    std::string out;
    for (; *s; s++) {
        auto c = uint32_t(*s);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--write-until-it-fails") {
        // Standard output goes to a reader that leaves: the write fails, the program goes on.
        std::string block(4096, 'x');
        for (int i = 0; i < 100000; i++) {
            std::fputs(block.c_str(), stdout);
            if (std::fflush(stdout) != 0) {
                int error = errno;
                std::fprintf(stderr, "write failed errno=%d lastError=%lu\n", error,
                             GetLastError());
                return 0;
            }
        }
        return 1;
    }
    std::fprintf(stderr, "argc=%d\n", argc);
    for (int i = 1; i < argc; i++) std::fprintf(stdout, "[%s]\n", Utf8(argv[i]).c_str());
    std::fflush(stdout);
    int previous = _setmode(_fileno(stdout), _O_BINARY);
    std::fprintf(stdout, "binary%s\n", previous == _O_TEXT ? "-after-text" : "-after-other");
    return argc;
}
