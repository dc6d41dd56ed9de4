/*
 * Picks the offset of a face's Unicode cmap subtable. It scans the encoding records, skips
 * non-Unicode ones and those whose bytes fall outside `size`, and keeps the best-ranked format.
 */
#include "fonts/face/character_map.h"

#include "fonts/face/big_endian.h"

namespace kt::fonts {

namespace {

// A rank of 0 means the subtable is never chosen.
int formatRank(uint32_t format) {
    switch (format) {
    case 12:
        return 5;
    case 4:
        return 4;
    case 13:
        return 3; // many-to-one: last-resort fonts
    case 6:
        return 2;
    case 0:
        return 1;
    default:
        return 0; // formats the library cannot read (it would assert)
    }
}

} // namespace

uint64_t chooseCharacterMap(const uint8_t* data, uint64_t size, uint32_t cmapOffset, uint32_t cmapLength) {
    // Checks that at + n <= size by subtracting, so the sum cannot overflow.
    auto has = [size](uint64_t at, uint64_t n) { return at <= size && n <= size - at; };
    if (cmapLength < 4 || !has(cmapOffset, cmapLength)) return 0;
    const uint32_t n = be16(data + cmapOffset + 2);
    // Each record is 8 bytes after the 4-byte header; e.g. n = 3 needs 28 bytes.
    if (4 + 8ull * n > cmapLength) return 0;
    uint64_t best = 0;
    int bestRank = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = data + cmapOffset + 4 + 8 * i;
        const uint32_t platform = be16(rec), encoding = be16(rec + 2);
        if (!((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0)) continue;
        const uint64_t map = uint64_t(cmapOffset) + be32(rec + 4);
        if (!has(map, 16)) continue;
        const uint32_t format = be16(data + map);
        // Formats 12 and 13 store a 32-bit group count at offset 12, followed by 12-byte groups
        // after the 16-byte header.
        if ((format == 12 || format == 13) && !has(map + 16, 12ull * be32(data + map + 12))) continue;
        const int k = formatRank(format);
        // Using >= lets a later record win a tie.
        if (k > 0 && k >= bestRank) {
            best = map;
            bestRank = k;
        }
    }
    return best;
}

} // namespace kt::fonts
