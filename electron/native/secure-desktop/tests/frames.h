// Building pipe frames in tests: the length big-endian, the type byte, the payload.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& payload) {
    uint32_t n = uint32_t(payload.size());
    std::vector<uint8_t> out(5 + payload.size());
    out[0] = uint8_t(n >> 24);
    out[1] = uint8_t(n >> 16);
    out[2] = uint8_t(n >> 8);
    out[3] = uint8_t(n);
    out[4] = type;
    if (n) std::memcpy(out.data() + 5, payload.data(), n);
    return out;
}
