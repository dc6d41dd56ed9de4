/*
 * Turns UTF-8 text into Unicode code points, then folds combining marks into the character before
 * them. decodeUtf8 puts one kReplacementChar for each malformed, truncated, surrogate or
 * out-of-range sequence. composeMarks takes that output and replaces a base plus a mark from
 * U+0300–U+036F with the single code point that kComposeTable lists for the pair.
 */
#include "fonts/compose.h"

#include <algorithm>

namespace kt::fonts {

std::vector<uint32_t> decodeUtf8(const std::string& text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Bytes below 0x80 are ASCII and map straight to one code point.
        const uint32_t lead = (unsigned char)text[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int more;
        uint32_t value;
        // The lead byte gives the number of continuation bytes and its payload bits; e.g. 0xC3
        // 0xA9 gives more = 1, value = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        if (lead >= 0xC0 && lead <= 0xDF) {
            more = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            more = 3;
            value = lead & 0x07;
        } else {
            // A continuation byte without a lead, or 0xF8-0xFF.
            out.push_back(kReplacementChar);
            ++i;
            continue;
        }
        bool complete = true;
        for (int k = 1; k <= more; ++k) {
            // A sequence cut short by the end of the text counts as broken.
            if (i + k >= n) {
                complete = false;
                break;
            }
            const uint32_t c = (unsigned char)text[i + k];
            if (c < 0x80 || c > 0xBF) {
                complete = false;
                break;
            }
            value = (value << 6) | (c & 0x3F);
        }
        if (!complete) {
            // One replacement for the broken sequence; the byte after the
            // lead byte is looked at again, so a good character that broke
            // the sequence is not lost.
            out.push_back(kReplacementChar);
            ++i;
            continue;
        }
        // Surrogates and values above 0x10FFFF are not Unicode scalar values, so they decode to
        // the replacement character.
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = kReplacementChar;
        out.push_back(value);
        i += (size_t)more + 1;
    }
    return out;
}

uint32_t composePair(uint32_t base, uint32_t mark) {
    const ComposePair* begin = kComposeTable;
    const ComposePair* end = kComposeTable + kComposeTableSize;
    // lower_bound needs kComposeTable sorted by base, then mark. The key's composed field is 0 and
    // the comparator ignores it.
    const ComposePair* it = std::lower_bound(begin, end, ComposePair{base, mark, 0},
                                             [](const ComposePair& a, const ComposePair& b) {
                                                 return a.base != b.base ? a.base < b.base : a.mark < b.mark;
                                             });
    if (it != end && it->base == base && it->mark == mark) return it->composed;
    // A 0 result means there is no composition, and composeMarks reads it as false.
    return 0;
}

std::vector<uint32_t> composeMarks(const std::vector<uint32_t>& codePoints) {
    std::vector<uint32_t> out;
    out.reserve(codePoints.size());
    for (uint32_t cp : codePoints) {
        // The composed result replaces out.back(), so a following mark can compose with it again.
        // A mark at the very start, or one with no table entry, is kept unchanged.
        if (cp >= 0x300 && cp <= 0x36F && !out.empty()) {
            if (uint32_t composed = composePair(out.back(), cp)) {
                out.back() = composed;
                continue;
            }
        }
        out.push_back(cp);
    }
    return out;
}

} // namespace kt::fonts
