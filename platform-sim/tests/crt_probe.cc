// Prints its wide arguments, once in text mode and once in binary mode, for crt_test.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {
// An argument as UTF-8, decoded by the platform as a program on Windows would, with the number of
// its UTF-16 units.
std::string Described(const wchar_t* s) {
    int units = int(std::wcslen(s));
    std::string out(size_t(units) * 3, '\0');
    int n = units ? WideCharToMultiByte(CP_UTF8, 0, s, units, out.data(), int(out.size()), nullptr,
                                        nullptr)
                  : 0;
    out.resize(size_t(n > 0 ? n : 0));
    return out + ":" + std::to_string(units);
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
    for (int i = 1; i < argc; i++) std::fprintf(stdout, "[%s]\n", Described(argv[i]).c_str());
    std::fflush(stdout);
    int previous = _setmode(_fileno(stdout), _O_BINARY);
    std::fprintf(stdout, "binary%s\n", previous == _O_TEXT ? "-after-text" : "-after-other");
    return argc;
}
