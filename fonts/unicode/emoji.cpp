#include "fonts/unicode/emoji.h"

#include <algorithm>

namespace kt::fonts {

bool emojiPresentation(uint32_t cp) {
    using namespace emoji_tables;
    const CodeRange* end = kPresentationRanges + kPresentationRangeCount;
    const CodeRange* it = std::upper_bound(kPresentationRanges, end, cp,
                                           [](uint32_t c, const CodeRange& r) { return c < r.first; });
    return it != kPresentationRanges && cp <= std::prev(it)->last;
}

Presentation presentationOf(uint32_t cp, uint32_t next) {
    if (next == kTextSelector) return Presentation::Text;
    if (next == kEmojiSelector) return Presentation::Emoji;
    return emojiPresentation(cp) ? Presentation::Emoji : Presentation::Text;
}

} // namespace kt::fonts
