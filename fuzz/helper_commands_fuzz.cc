// macinput-helper's command lines: any bytes on standard input must give a command or nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto command = parseCommandLine(std::string_view(reinterpret_cast<const char*>(data), size));
    if (command) {
        if (!std::isfinite(command->x) || !std::isfinite(command->y)) std::abort();
        // What the log writes must read back as the very coordinate.
        for (double v : {command->x, command->y}) {
            if (std::strtod(formatCoordinate(v).c_str(), nullptr) != v) std::abort();
        }
    }
    return 0;
}
