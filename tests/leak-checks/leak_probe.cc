// Ends with the exit code given as its first argument; with a second argument `leak` it first
// loses the only pointer to a block it allocated, so that the leak check at exit finds it.
#include <windows.h>

#include <cwchar>
#include <thread>

namespace {
char* volatile block;

// On a thread of its own, which has ended by the time of the check: no stale copy of the pointer
// is left on a stack that the check reads.
void LoseBlock() {
    std::thread([] {
        block = new char[48];
        block = nullptr;
    }).join();
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && std::wcscmp(argv[2], L"leak") == 0) LoseBlock();
    return int(std::wcstol(argv[1], nullptr, 10));
}
