// Big-endian reads of the integers in font files. The caller checks that the
// bytes are there.
#pragma once

#include <cstdint>

namespace kt::fonts {

inline uint32_t be16(const uint8_t* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}
inline int32_t be16s(const uint8_t* p) {
    return (int16_t)be16(p);
}
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace kt::fonts
