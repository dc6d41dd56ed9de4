// The one choice of the Unicode character map a face is read through, made
// the same way wherever a face's characters are looked up (the face loader,
// the fallback search's coverage reader).
#pragma once

#include <cstdint>

namespace kt::fonts {

// Of the Unicode encoding records of the `cmap` table at `cmapOffset`
// (`cmapLength` bytes) inside `data` (`size` readable bytes): Windows Unicode
// BMP or full repertoire, or any Unicode-platform record, the subtable in
// the best format the glyph library reads, full repertoire first (12), then
// the BMP map (4), the many-to-one map of last-resort fonts (13), 6 and 0;
// the later record wins a tie, as in the library's own choice. The library
// itself takes the last such record whatever its format; in many system
// fonts that is the variation-sequence table (format 14), which maps no
// character. A subtable's first 16 bytes must lie within `size`, and the
// groups of formats 12 and 13 too; formats 0, 4 and 6 have 16-bit sizes and
// are read within the caller's bounds. Returns the subtable's offset inside
// `data`, 0 when the face has no readable Unicode map.
uint64_t chooseCharacterMap(const uint8_t* data, uint64_t size, uint32_t cmapOffset, uint32_t cmapLength);

} // namespace kt::fonts
