// Command lines for the privacy helper: the input is the raw text after the program name, each
// byte widened to one character. The reader must pick a mode and a process id for any text, and
// a process id only where the restore prefix selected restore on exit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i < size && data[i] != 0; i++) text += wchar_t(data[i]);
    Invocation inv = parseCommandLine(text.c_str());
    if (inv.mode != Mode::RestoreOnExit && inv.processId != 0) __builtin_trap();
    if (inv.mode == Mode::LockOnly && text != L"--lock-only") __builtin_trap();
    if (inv.mode == Mode::RestoreOnExit && text.rfind(L"--restore-on-exit ", 0) != 0)
        __builtin_trap();
    return 0;
}
