// Unicode's emoji presentation of single characters: whether a character is
// shown as an emoji (a colour picture) or as text by default, and how the
// variation selectors after it change that.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt::fonts {

// U+FE0E asks for the text presentation of the character before it, U+FE0F
// for its emoji presentation.
constexpr uint32_t kTextSelector = 0xFE0E, kEmojiSelector = 0xFE0F;

// The character's Emoji_Presentation property: true when it is shown as an
// emoji by default (😀, ⌚), false for characters shown as text unless
// U+FE0F follows (☺, ⬅, the digits) and for every other character.
bool emojiPresentation(uint32_t codePoint);

enum class Presentation : uint8_t { Text, Emoji };

// How a character is to be shown, from its own property and the code point
// that follows it (0 when none): U+FE0E forces text, U+FE0F asks for emoji,
// otherwise its Emoji_Presentation decides.
Presentation presentationOf(uint32_t codePoint, uint32_t next);

namespace emoji_tables {
struct CodeRange {
    uint32_t first, last;
};
// Sorted, disjoint, neighbours merged (tools/generators/gen_emoji.py).
extern const CodeRange kPresentationRanges[];
extern const size_t kPresentationRangeCount;
} // namespace emoji_tables

} // namespace kt::fonts
