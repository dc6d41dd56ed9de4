// Shaping of a line of text: the code points are split into runs by font
// (the chosen face, fallback fonts for what it lacks), by script and by
// direction (the line's bidirectional levels); each run is shaped by
// HarfBuzz with the face's default features (kerning, ligatures, mark
// positioning, contextual forms) and the runs are put in visual order.
#pragma once

#include "fonts/line/fallback.h"
#include "fonts/face/font_data.h"

#include <cstdint>
#include <vector>

namespace kt::fonts {

// One glyph of a shaped line, in font units of its own font.
struct ShapedGlyph {
    const FontData* font = nullptr;
    int glyph = 0;         // glyph id in `font`; 0 for ids the face does not have
    int32_t advance = 0;   // pen advance, kerning included
    int32_t xOffset = 0;   // from the pen position
    int32_t yOffset = 0;   // up from the baseline
    uint32_t cluster = 0;  // first code point of its cluster (a ligature, a letter with its marks)
    bool fallback = false; // from the fallback font
};

struct ShapedLine {
    std::vector<ShapedGlyph> glyphs; // visual order, left to right
    std::vector<FontDataPtr> fonts;  // the fonts the glyphs point into
    uint8_t paragraphLevel = 0;      // 1 for a right-to-left line
    // Characters no face draws (shown as the chosen face's missing glyph),
    // each once, in the order of the text.
    std::vector<uint32_t> missing;
};

// Shapes `codePoints` in `chosen` (loaded, `ok`), with the fonts that
// `fallback` finds for code points the face lacks. Call with the
// strip-builder lock held.
ShapedLine shapeLine(const std::vector<uint32_t>& codePoints, const FontDataPtr& chosen,
                     FallbackFonts& fallback);
// The same with the fallback search of the text itself.
ShapedLine shapeLine(const std::vector<uint32_t>& codePoints, const FontDataPtr& chosen);

} // namespace kt::fonts
