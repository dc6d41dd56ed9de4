// Direction of a line of text: the Unicode bidirectional algorithm for one
// line that is one paragraph (paragraph level, explicit embeddings,
// overrides and isolates, weak and neutral types, paired brackets, implicit
// levels, trailing white space) and the visual order of its characters.
// Mirroring of characters in right-to-left runs is left to the shaper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kt::fonts {

enum class BidiClass : uint8_t {
    L,
    R,
    AL,
    EN,
    ES,
    ET,
    AN,
    CS,
    NSM,
    BN,
    B,
    S,
    WS,
    ON,
    LRE,
    LRO,
    RLE,
    RLO,
    PDF,
    LRI,
    RLI,
    FSI,
    PDI
};

BidiClass bidiClass(uint32_t codePoint);

// The other bracket of a paired bracket (0 when the code point is none);
// `opening` tells its kind.
uint32_t bracketPair(uint32_t codePoint, bool& opening);

// Levels of one line: even left to right, odd right to left.
struct BidiLevels {
    uint8_t paragraph = 0; // 0 or 1
    // One per code point. Characters the algorithm removes (embedding and
    // override controls, boundary neutrals) take the level of the character
    // before them, so that they travel with it.
    std::vector<uint8_t> levels;
};

// `paragraph` 0 or 1 forces the paragraph level; -1 takes it from the first
// strong character outside isolates (left to right without one).
BidiLevels bidiLevels(const std::vector<uint32_t>& codePoints, int paragraph = -1);

// True for the characters whose level does not take part in the algorithm
// (embedding and override controls, boundary neutrals).
bool bidiRemoved(BidiClass c);

// Visual order of items at these levels, left to right: the item indices.
// Reverses every run at level k or above, for k from the highest level down
// to the lowest odd level.
std::vector<size_t> visualOrder(const std::vector<uint8_t>& levels);

namespace bidi_tables {
struct ClassRange {
    uint32_t first, last;
    BidiClass cls;
};
struct BracketPair {
    uint32_t codePoint, pair;
    bool opening;
};
extern const ClassRange kClassRanges[];
extern const size_t kClassRangeCount;
extern const BracketPair kBrackets[];
extern const size_t kBracketCount;
} // namespace bidi_tables

} // namespace kt::fonts
