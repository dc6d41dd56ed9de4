// libFuzzer harness for font loading, glyph fields and strip builds: the
// input is a font file (the first byte picks the face index and named
// instance, the second the text); everything the strip builder does with a
// face runs on it, then a whole strip is set in it; colour glyphs (COLR
// layers and paint graphs, CBDT and sbix bitmaps) are drawn from their
// tables, as fields and in their own colours. Build with
// clang and -DKT_FUZZ=ON; `./run fuzz`
// seeds it with the project's fonts and the installed DejaVu and Noto faces.
#include "fonts/face/colour_glyphs.h"
#include "fonts/face/font_data.h"
#include "fonts/face/sdf.h"
#include "fonts/line/strip.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (4u << 20)) return 0;
    // Face of a collection in the low two bits, named instance of a
    // variable face (0: the default) in the six above.
    const int32_t index = (data[0] % 4) | ((data[0] >> 2) << 16);
    const uint8_t textChoice = data[1];
    std::vector<uint8_t> bytes(data + 2, data + size);
    std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
    // A key of its own per input, so no glyph field of an earlier input is
    // taken for this one's.
    static uint64_t inputs = 0;
    kt::fonts::FontDataPtr font =
        kt::fonts::fontDataFromBytes("fuzz#" + std::to_string(++inputs), std::move(bytes), index);
    if (!font->ok) return 0;
    const float scale = font->scaleFor(16.f);
    for (uint32_t cp : {0x20u, 0x41u, 0x56u, 0xE9u, 0x6C38u, 0x1F600u, 0x1F601u, 0x1F602u, 0x1F604u, 0x2764u,
                        0xE000u, 0xE004u}) {
        const int g = font->glyphFor(cp);
        int x0, y0, x1, y1;
        font->bitmapBox(g, scale, x0, y0, x1, y1);
        (void)font->advance(g);
        (void)font->kerning(g, font->glyphFor('V'));
        (void)kt::fonts::glyphField(*font, g, scale, 6);
        // Colour glyphs: COLR layers and paint graphs, CBDT and sbix
        // bitmaps, as fields and in their own colours.
        if (kt::fonts::colourGlyph(*font, g)) {
            if (!kt::fonts::colourGlyphBox(*font, g, x0, y0, x1, y1)) std::abort();
            (void)kt::fonts::colourGlyphField(*font, g, font->scaleFor(48.f), 11);
            const kt::fonts::ColourGlyphImage im =
                kt::fonts::colourGlyphImage(*font, g, font->scaleFor(48.f), 11);
            if (im.rgba.size() != (size_t)im.width * (size_t)im.height * 4) std::abort();
            for (size_t i = 0; i < im.rgba.size(); i += 4)
                if (im.rgba[i] > im.rgba[i + 3] || im.rgba[i + 1] > im.rgba[i + 3] ||
                    im.rgba[i + 2] > im.rgba[i + 3])
                    std::abort();
        }
    }

    // Latin with kerning and ligatures, marks, CJK, and right-to-left and
    // mixed lines that go through the shaping tables (Arabic joining, Hebrew
    // with digits and brackets, a Devanagari syllable, direction controls).
    static const char* const texts[] = {
        "AVAWAy To",
        "Hello, world",
        "e\xCC\x82\xCC\x81 \xE6\xB0\xB8\xE2\x82\xAC",
        "",
        "fi ffl 0123",
        "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 abc \xD9\x83\xD9\x8E\xD8\xAA\xD9\x8E\xD8\xA8 12",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D (123) \xE2\x81\xA7x\xE2\x80\xAB\xD7\x90\xE2\x80\xAC\xE2\x81\xA9",
        "\xCC\x81\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 \xD9\x84\xD8\xA7",
        // Emoji: a skin tone, a ZWJ family, a flag, VS16, the colour
        // fixtures' code points (COLR version 1 ones at U+E000 on).
        "\xF0\x9F\x98\x80\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"
        "\xE2\x80\x8D\xF0\x9F\x91\xA7\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\xE2\x9D\xA4\xEF\xB8\x8F\xF0\x9F\x98\x81"
        "\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xEE\x80\x80\xEE\x80\x84",
    };
    StripRequest request;
    request.text = texts[textChoice % 9];
    request.size = 12.f + (float)(textChoice % 4) * 4.f;
    request.letterSpacing = (textChoice & 0x80) ? -0.3f : 0.1f;
    request.spread = 0.22f;
    auto strip = kt::fonts::buildStripInFont(font, request, 1024);
    if (strip->ok) {
        if (strip->pixels.size() != (size_t)strip->texW * (size_t)strip->texH) std::abort();
        if (strip->cells.empty() || !std::isfinite(strip->period) || strip->period < 1.f) std::abort();
        // Glyph ids of the face itself lie inside it or are 0, the missing
        // glyph (a face may even have no glyphs); a fallback font's glyphs
        // count in that font.
        for (const kt::fonts::PlacedGlyph& g : strip->glyphs)
            if (g.id < 0 || (!g.fallback && g.id != 0 && g.id >= font->numGlyphs) || !std::isfinite(g.x) ||
                !std::isfinite(g.y))
                std::abort();
    }
    return 0;
}
