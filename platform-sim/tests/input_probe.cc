// Moves the machine's cursor by the two numbers given (the record's extra information the third,
// when given) and prints where it is.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) return 2;
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = LONG(wcstol(argv[1], nullptr, 10));
    in.mi.dy = LONG(wcstol(argv[2], nullptr, 10));
    in.mi.dwFlags = MOUSEEVENTF_MOVE;
    if (argc == 4) in.mi.dwExtraInfo = ULONG_PTR(wcstoul(argv[3], nullptr, 10));
    if (SendInput(1, &in, sizeof in) != 1) return 1;
    POINT p{};
    if (!GetCursorPos(&p)) return 1;
    std::printf("%ld %ld\n", long(p.x), long(p.y));
    return 0;
}
