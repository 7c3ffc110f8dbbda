// The helper's standard-input commands: one JSON object per line, read without any library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct HelperCommand {
    enum class Kind { Click, Scroll } kind;
    double x = 0;
    double y = 0;
    int32_t dy = 0;  // Scroll only
};

// The command a line holds, or nothing for a line to ignore: not JSON, not an object, an
// unknown or missing "type", a missing key or a value of the wrong type. Numbers are JSON
// numbers only (true and false are not numbers); "dy" must be integral and fit in 32 bits.
std::optional<HelperCommand> parseCommandLine(std::string_view line);

// A coordinate as the log writes it: the shortest decimal form that reads back as the same
// double, with ".0" after a whole number.
std::string formatCoordinate(double value);
