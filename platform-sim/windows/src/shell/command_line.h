// Splitting a command line into arguments by CommandLineToArgvW's rules, for the families that
// start programs from one.
#pragma once

#include <string>
#include <vector>

namespace sim::shell {

// The program name, then the arguments.
std::vector<std::wstring> splitCommandLine(const wchar_t* line);

}  // namespace sim::shell
