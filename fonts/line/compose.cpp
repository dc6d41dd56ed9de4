#include "fonts/line/compose.h"

#include <algorithm>

namespace kt::fonts {

uint32_t composePair(uint32_t base, uint32_t mark) {
    const ComposePair* begin = kComposeTable;
    const ComposePair* end = kComposeTable + kComposeTableSize;
    const ComposePair* it = std::lower_bound(begin, end, ComposePair{base, mark, 0},
                                             [](const ComposePair& a, const ComposePair& b) {
                                                 return a.base != b.base ? a.base < b.base : a.mark < b.mark;
                                             });
    if (it != end && it->base == base && it->mark == mark) return it->composed;
    return 0;
}

std::vector<uint32_t> composeMarks(const std::vector<uint32_t>& codePoints) {
    std::vector<uint32_t> out;
    out.reserve(codePoints.size());
    for (uint32_t cp : codePoints) {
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
