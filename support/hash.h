// 64-bit FNV-1a, for in-memory fingerprints only (never stored in a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kt {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Passing an earlier result as h continues that hash, so hashing "ab" in one call equals hashing
// "a" and then "b" with h set to the first result.
inline uint64_t fnv1a64(const void* data, size_t size, uint64_t h = kFnvOffsetBasis) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        // XOR comes before the multiply; swapping the two steps gives a different hash.
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

// Incremental form; numbers are hashed as their little-endian bytes.
struct Fnv1a64 {
    uint64_t value = kFnvOffsetBasis;
    void bytes(const void* data, size_t size) { value = fnv1a64(data, size, value); }
    void text(const std::string& s) { bytes(s.data(), s.size()); }
    void u32(uint32_t v) {
        // Shifts take the low byte first, so the digest is the same on big- and little-endian
        // machines.
        unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                              (unsigned char)(v >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t v) {
        u32((uint32_t)v);
        u32((uint32_t)(v >> 32));
    }
    void f32(float f) {
        uint32_t v;
        // The bit pattern is hashed, so 0.0f and -0.0f, and NaNs with different payloads, give
        // different fingerprints.
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void f64(double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        u64(v);
    }
};

} // namespace kt
