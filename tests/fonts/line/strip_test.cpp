// Strips built end to end with installed fonts: layout numbers, rendering of
// the glyph fields into the strip, folding, fallback fonts, the texture
// limit and the glyph-field cache.
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/colour_glyphs.h"
#include "fonts/face/sdf.h"
#include "fonts/line/fallback.h"
#include "fonts/line/strip.h"
#include "support/files.h"
#include "tests/fonts/test_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace kt::fonts;

namespace {

using kt::test::req;

// The strip expected for a text: every letter's field, taken from the
// library calls directly, drawn at the letter's pen with the larger value
// winning. Needs the layout numbers of `s` (checked separately).
std::vector<uint8_t> expectedPixels(const Strip& s, const FontData& font, const std::string& text,
                                    float size) {
    std::vector<uint8_t> out((size_t)s.stripW * s.stripH, 0);
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const std::vector<uint32_t> cps = stripCodePoints(text);
    for (size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] == 0x20) continue;
        const GlyphField f = glyphField(font, font.glyphFor(cps[i]), font.scaleFor(size), (int)s.pad);
        const int left = (int)std::floor(s.originX + s.cells[i] + 0.5f) + f.xoff;
        const int top = (int)std::floor(s.baseline + 0.5f) + f.yoff;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const int sx = left + x, sy = top + y;
                if (sx < 0 || sy < 0 || sx >= s.stripW || sy >= s.stripH) continue;
                uint8_t& d = out[(size_t)sy * s.stripW + sx];
                d = std::max(d, f.pixels[(size_t)y * f.width + x]);
            }
    }
    return out;
}

TEST(Strip, LayoutAndPixelsOfAKernedWord) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    const float size = 96.f;
    auto s = buildStrip(req("AVA j", kt::test::kDejaVuFamily, size));
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(s->faceFamily, kt::test::kDejaVuFamily);
    EXPECT_EQ(s->pad, 22.f);
    EXPECT_EQ(s->rows, 1);
    EXPECT_EQ(s->texW, s->stripW);
    EXPECT_EQ(s->texH, s->stripH);
    ASSERT_EQ(s->cells.size(), 6u);

    // Pens follow advances and the font's own pair adjustment.
    const float scale = font->scaleFor(size);
    int kernAV, kernVA;
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        kernAV = stbtt_GetGlyphKernAdvance(&font->info, font->glyphFor('A'), font->glyphFor('V'));
        kernVA = stbtt_GetGlyphKernAdvance(&font->info, font->glyphFor('V'), font->glyphFor('A'));
    }
    ASSERT_LT(kernAV, 0) << "the fixture pair must be kerned";
    EXPECT_EQ(s->cells[0], 0.f);
    EXPECT_NEAR(s->cells[1], font->advance(font->glyphFor('A')) * scale + kernAV * scale, 1e-3);
    EXPECT_NEAR(s->cells[2], s->cells[1] + font->advance(font->glyphFor('V')) * scale + kernVA * scale, 1e-3);
    EXPECT_FLOAT_EQ(s->period, s->cells.back());
    EXPECT_NEAR(s->ascent, font->ascender * scale, 1e-3);
    EXPECT_NEAR(s->descent, font->descender * scale, 1e-3);
    EXPECT_FLOAT_EQ(s->baseline, s->pad + s->ascent);
    EXPECT_EQ(s->stripH, (int)std::ceil(s->ascent - s->descent + 2 * s->pad));

    // Every texel is the largest of the fields that reach it.
    EXPECT_EQ(s->pixels, expectedPixels(*s, *font, "AVA j", size));
}

TEST(Strip, NegativeSpacingMergesOverlappingGlyphs) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    StripRequest r = req("OO", kt::test::kDejaVuFamily);
    r.letterSpacing = -0.3f;
    auto s = buildStrip(r);
    ASSERT_TRUE(s->ok);
    const float scale = font->scaleFor(96.f);
    EXPECT_NEAR(s->cells[1], font->advance(font->glyphFor('O')) * scale - 0.3f * 96.f, 1e-3);
    EXPECT_EQ(s->pixels, expectedPixels(*s, *font, "OO", 96.f));
}

TEST(Strip, EmptyTextIsOneSpace) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    auto s = buildStrip(req("", kt::test::kDejaVuFamily));
    ASSERT_TRUE(s->ok);
    const float space = font->advance(font->glyphFor(' ')) * font->scaleFor(96.f);
    ASSERT_EQ(s->cells.size(), 2u);
    EXPECT_EQ(s->cells[0], 0.f);
    EXPECT_FLOAT_EQ(s->period, std::max(space, 1.f));
    EXPECT_EQ(s->cells[1], s->period);
    EXPECT_EQ(s->originX, s->pad);
    EXPECT_EQ(s->stripW, (int)std::ceil(s->period + 2 * s->pad));
    EXPECT_TRUE(std::all_of(s->pixels.begin(), s->pixels.end(), [](uint8_t v) { return v == 0; }));
}

TEST(Strip, EquivalentTextsGiveTheSameStrip) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    struct Case {
        const char* name;
        std::string a, b;
    } cases[] = {
        {"line break as a space", "A\nB", "A B"},
        {"e + circumflex + acute as U+1EBF", "e\xCC\x82\xCC\x81", "\xE1\xBA\xBF"},
        {"letters past 2000 are dropped", std::string(2001, 'i'), std::string(2000, 'i')},
    };
    for (const Case& c : cases) {
        auto a = buildStrip(req(c.a, kt::test::kDejaVuFamily, 24.f));
        auto b = buildStrip(req(c.b, kt::test::kDejaVuFamily, 24.f));
        ASSERT_TRUE(a->ok && b->ok) << c.name;
        EXPECT_EQ(a->cells, b->cells) << c.name;
        EXPECT_EQ(a->stripW, b->stripW) << c.name;
        EXPECT_EQ(a->pixels, b->pixels) << c.name;
    }
    EXPECT_EQ(buildStrip(req(std::string(2001, 'i'), kt::test::kDejaVuFamily, 24.f))->cells.size(), 2001u);
}

TEST(Strip, LeftOverhangMovesTheOrigin) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    const float scale = font->scaleFor(256.f);
    int x0, y0, x1, y1;
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        font->bitmapBox(font->glyphFor('j'), scale, x0, y0, x1, y1);
    }
    ASSERT_LT(x0, 0) << "the fixture glyph must reach left of its pen";
    auto s = buildStrip(req("j", kt::test::kDejaVuFamily, 256.f));
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(s->originX, s->pad - (float)x0);
    // No ink is lost at the left edge: column 0 is still outside the glyph's reach.
    for (int y = 0; y < s->stripH; ++y) EXPECT_EQ(s->pixels[(size_t)y * s->stripW], 0) << y;
    EXPECT_EQ(s->pixels, expectedPixels(*s, *font, "j", 256.f));
}

TEST(Strip, WideStripsFoldIntoOverlappingBands) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    auto s = buildStrip(req(std::string(120, 'W'), kt::test::kDejaVuFamily, 96.f));
    ASSERT_TRUE(s->ok);
    ASSERT_GT(s->stripW, 4096);
    EXPECT_EQ(s->pad, 22.f);
    EXPECT_EQ(s->margin, 26);
    EXPECT_EQ(s->seg, 4044);
    EXPECT_EQ(s->texW, 4096);
    EXPECT_EQ(s->rows, (s->stripW + s->seg - 1) / s->seg);
    EXPECT_EQ(s->texH, s->rows * s->stripH);
    ASSERT_EQ(s->pixels.size(), (size_t)s->texW * s->texH);
    // Rebuild the strip from the bands: where bands overlap they must hold
    // the same strip column, and columns outside the strip are empty.
    std::vector<int> seen((size_t)s->stripW * s->stripH, -1);
    for (int r = 0; r < s->rows; ++r)
        for (int y = 0; y < s->stripH; ++y)
            for (int x = 0; x < s->texW; ++x) {
                const int col = r * s->seg - s->margin + x;
                const uint8_t v = s->pixels[((size_t)r * s->stripH + y) * s->texW + x];
                if (col < 0 || col >= s->stripW) {
                    ASSERT_EQ(v, 0) << "band " << r << " column " << x;
                    continue;
                }
                int& prev = seen[(size_t)y * s->stripW + col];
                if (prev >= 0) {
                    ASSERT_EQ(prev, v) << "overlap at strip column " << col;
                }
                prev = v;
            }
    for (int v : seen) ASSERT_GE(v, 0) << "every strip texel lies in a band";
    // The rebuilt strip is the strip the fields make.
    std::vector<uint8_t> rebuilt(seen.begin(), seen.end());
    Strip flat = *s;
    flat.pixels.clear();
    EXPECT_EQ(rebuilt, expectedPixels(flat, *font, std::string(120, 'W'), 96.f));
}

TEST(Strip, ATexelBufferKeptFromTheStripBeforeHoldsNoTraceOfIt) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    // The texels of a strip that goes away are kept for the next build,
    // which writes every byte instead of clearing them first. A dense strip
    // of capital letters leaves its buffer; a sparser, lower strip is built
    // into it, then into fresh memory (the first one still holds the kept
    // buffer): the two are the same bytes.
    std::string sparseText;
    while (sparseText.size() < 60) sparseText += "o ";
    const StripRequest dense = req(std::string(60, 'W'), kt::test::kDejaVuFamily, 192.f);
    const StripRequest sparse = req(sparseText, kt::test::kDejaVuFamily, 192.f);
    const uint8_t* kept = nullptr;
    {
        auto d = buildStrip(dense);
        ASSERT_TRUE(d->ok);
        kept = d->pixels.data();
    }
    auto reused = buildStrip(sparse);
    auto fresh = buildStrip(sparse);
    ASSERT_TRUE(reused->ok && fresh->ok);
    ASSERT_EQ(reused->pixels.data(), kept) << "the sparse strip is built into the dense one's texels";
    ASSERT_GT(reused->rows, 1);
    EXPECT_EQ(reused->pixels, fresh->pixels);
}

TEST(Strip, FieldsOverlappingByAnyAmountMergeOverOldTexels) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    // Each field row is merged where the fields before it wrote and copied
    // past that, in steps of sixteen bytes: narrow and wide letters, tight
    // spacing (pens that even step back) and loose spacing give merged and
    // copied parts of every length. Each strip, two bands wide, is built
    // into the texels a dense strip of capitals left behind and into fresh
    // memory: both are the larger of the fields at every texel.
    const uint8_t* kept = nullptr;
    {
        auto dense = buildStrip(req(std::string(60, 'W'), kt::test::kDejaVuFamily, 192.f));
        ASSERT_TRUE(dense->ok);
        kept = dense->pixels.data();
    }
    for (float spacing : {-0.45f, -0.3f, -0.12f, 0.f, 0.08f, 0.35f}) {
        SCOPED_TRACE(spacing);
        StripRequest r = req("", kt::test::kDejaVuFamily, 192.f);
        r.letterSpacing = spacing;
        while (buildStrip(r)->stripW <= 4500) r.text += "WiOl.jAVmr";
        auto reused = buildStrip(r);
        auto fresh = buildStrip(r);
        ASSERT_TRUE(reused->ok && fresh->ok);
        ASSERT_EQ(reused->pixels.data(), kept) << "built into the dense strip's texels";
        EXPECT_EQ(reused->pixels, fresh->pixels);
        // Band r, texture column x holds strip column r * seg - margin + x.
        std::vector<uint8_t> unfolded((size_t)fresh->stripW * fresh->stripH);
        for (int y = 0; y < fresh->stripH; ++y)
            for (int col = 0; col < fresh->stripW; ++col) {
                const int band = col / fresh->seg, x = col - band * fresh->seg + fresh->margin;
                unfolded[(size_t)y * fresh->stripW + col] =
                    fresh->pixels[((size_t)band * fresh->stripH + y) * fresh->texW + x];
            }
        EXPECT_EQ(unfolded, expectedPixels(*fresh, *font, r.text, 192.f));
    }
}

TEST(Strip, TextureLimitShrinksTheSizeNotTheText) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    const std::string text(300, 'M');
    const int32_t limit = 1024;
    auto full = buildStrip(req(text, kt::test::kDejaVuFamily, 96.f));
    ASSERT_TRUE(full->ok);
    ASSERT_GT(full->texH, limit) << "the fixture must not fit the small limit at its size";
    auto s = buildStrip(req(text, kt::test::kDejaVuFamily, 96.f), limit);
    ASSERT_TRUE(s->ok);
    EXPECT_LE(s->texW, limit);
    EXPECT_LE(s->texH, limit);
    EXPECT_EQ(s->cells.size(), text.size() + 1) << "the text is never cut";
    EXPECT_LT(s->size, 96.f);
    EXPECT_EQ(s->pad, (float)stripPad(s->size, 0.22f));
    // The largest size that fits: a little more does not.
    auto bigger = buildStrip(req(text, kt::test::kDejaVuFamily, s->size + 0.05f), limit);
    EXPECT_LE(bigger->size, s->size + 0.05f);
    EXPECT_NEAR(bigger->size, s->size, 0.05f);
    // Without the limit the same reduced size gives the same strip.
    auto same = buildStrip(req(text, kt::test::kDejaVuFamily, s->size));
    EXPECT_EQ(same->stripW, s->stripW);
    EXPECT_EQ(same->stripH, s->stripH);
    EXPECT_EQ(same->cells, s->cells);
}

TEST(Strip, FallbackFontsAndTheirScale) {
    // A face with one em size (CFF, 1000 units) and, for a character it
    // lacks, the first installed family of that character's fallback list
    // that has it, with another em size (DejaVu Sans has 2048 units).
    KT_REQUIRE_FONT(chosen, kt::test::kCffFamily);
    uint32_t missing = 0;
    FontDataPtr dejavu;
    for (uint32_t cp : {0x0531u, 0x10D0u, 0x0E3Fu, 0x2800u + 0x41u, 0x2654u}) {
        {
            std::lock_guard<std::mutex> lock(stripBuilderMutex());
            if (chosen->glyphFor(cp) != 0) continue;
        }
        for (const std::string& name : fallbackFamiliesFor(cp, false, false)) {
            FontDataPtr f = kt::test::installedFont(name);
            if (!f) continue;
            std::lock_guard<std::mutex> lock(stripBuilderMutex());
            if (f->glyphFor(cp) == 0) continue;
            if (f->unitsPerEm != chosen->unitsPerEm) missing = cp, dejavu = f;
            break;
        }
        if (missing) break;
    }
    KT_NEED(missing != 0, "a fallback font with another em size for a character the CJK face lacks");
    std::string text = "AV";
    kt::appendUtf8(text, missing);
    text += "AV";
    auto s = buildStrip(req(text, kt::test::kCffFamily, 96.f));
    ASSERT_TRUE(s->ok);
    ASSERT_EQ(s->cells.size(), 6u);
    const float cs = chosen->scaleFor(96.f), ds = dejavu->scaleFor(96.f);
    int kernAV;
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        kernAV = chosen->kerning(chosen->glyphFor('A'), chosen->glyphFor('V'));
    }
    const float advV = chosen->advance(chosen->glyphFor('V')) * cs;
    const float advM = dejavu->advance(dejavu->glyphFor(missing)) * ds;
    EXPECT_NEAR(s->cells[1] - s->cells[0], chosen->advance(chosen->glyphFor('A')) * cs + kernAV * cs, 1e-3)
        << "kerning inside the chosen face";
    EXPECT_NEAR(s->cells[2] - s->cells[1], advV, 1e-3) << "no kerning before the fallback letter";
    EXPECT_NEAR(s->cells[3] - s->cells[2], advM, 1e-3) << "fallback advance at the fallback font's scale";
}

TEST(Strip, UnknownFamilyFallsBackInOrder) {
    std::string expected;
    for (const char* name : {"Arial", "Helvetica", "DejaVu Sans", "Segoe UI"}) {
        const int32_t i = findFamily(name);
        if (i >= 0) {
            expected = families()[(size_t)i].name;
            break;
        }
    }
    KT_NEED(!expected.empty(), "every one of the fallback font families");
    auto s = buildStrip(req("Hi", "No Such Family Anywhere"));
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(s->faceFamily, expected);
}

TEST(Strip, HostileRequestsGiveAStripOrAClearFailure) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    const float nan = std::nanf(""), inf = INFINITY;
    std::string broken = "\xFF\xFE\xC3";
    for (int i = 0; i < 5000; ++i) broken += (char)(0x80 + i % 0x80);
    struct Case {
        const char* name;
        std::string text;
        float size, spacing, spread;
    } cases[] = {
        {"not a number everywhere", "abc", nan, nan, nan},
        {"infinities", "abc", inf, inf, -inf},
        {"huge spacing", "abcdef", 256, 1e30f, 0.5f},
        {"huge negative spacing", "abcdef", 256, -1e30f, 0.5f},
        {"invalid UTF-8", broken, 96, 0, 0.22f},
        {"tiny size", "abc", -5, 0, 0.22f},
    };
    for (const Case& c : cases) {
        StripRequest r = req(c.text, kt::test::kDejaVuFamily, c.size);
        r.letterSpacing = c.spacing;
        r.spread = c.spread;
        auto s = buildStrip(r);
        ASSERT_TRUE(s->ok) << c.name;
        EXPECT_GE(s->stripW, 4) << c.name;
        EXPECT_LE(s->texW, 16384) << c.name;
        EXPECT_LE(s->texH, 16384) << c.name;
        EXPECT_EQ(s->pixels.size(), (size_t)s->texW * s->texH) << c.name;
        for (float v : {s->pad, s->period, s->originX, s->baseline}) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST(Strip, GlyphCacheChangesNoByteAndSkipsRepeatedWork) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    const StripRequest r = req("abracadabra, alakazam", kt::test::kDejaVuFamily, 128.f);
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        setGlyphCacheLimit(0);
    }
    auto uncached = buildStrip(r);
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        setGlyphCacheLimit(kDefaultGlyphCacheBytes);
        clearGlyphCache();
    }
    auto cold = buildStrip(r);
    GlyphCacheStats afterCold, afterWarm;
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        afterCold = glyphCacheStats();
    }
    auto warm = buildStrip(r);
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        afterWarm = glyphCacheStats();
    }
    ASSERT_TRUE(uncached->ok && cold->ok && warm->ok);
    EXPECT_EQ(uncached->pixels, cold->pixels);
    EXPECT_EQ(cold->pixels, warm->pixels);
    // Distinct inked letters: a b r c d l k z m and the comma.
    const uint64_t distinct = 10;
    EXPECT_EQ(afterCold.misses, distinct) << "each distinct field once per build";
    EXPECT_EQ(afterWarm.misses, distinct) << "a warm build computes nothing";
    EXPECT_EQ(afterWarm.hits, distinct);
}

// Shaped glyphs that reach past the face's line box (Tibetan stacks from a
// fallback face, Vietnamese stacked marks) widen the strip's line box, so
// their ink stays inside the strip: the first and last rows of the texture
// lie a whole spread away from any outline. Text inside the face's line box
// keeps it, and a pathological stack of marks is clipped to a bounded box.
TEST(Strip, TheLineBoxHoldsTheInk) {
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    std::string marks = "a";
    for (int i = 0; i < 60; ++i) marks += "\xCC\x88\xCC\x81"; // diaeresis, acute
    const struct {
        const char* name;
        std::string text;
        const char* needs; // a family the text needs besides DejaVu Sans
        bool grows;        // the line box grows past the face's
        bool clipped;      // the ink is allowed past the strip (bounded box)
    } cases[] = {
        {"Latin", "Hamburg fjord", nullptr, false, false},
        {"Vietnamese",
         "\xE1\xBA\xAA"
         "n \xE1\xBB\x84 \xE1\xBB\x96i \xE1\xBA\xB6"
         "c",
         nullptr, true, false},
        {"Tibetan from a fallback face",
         "\xE0\xBD\xA2\xE0\xBE\x92\xE0\xBE\xB1\xE0\xBC\x8B\xE0\xBD\x98\xE0\xBD\x9A\xE0\xBD\xBC "
         "\xE0\xBD\xA6\xE0\xBE\x92\xE0\xBE\xB2\xE0\xBD\xB4\xE0\xBD\x96",
         "DDC Uchen", true, false},
        {"sixty stacked marks", marks, nullptr, true, true},
    };
    const float scale = dejavu->scaleFor(96.f);
    const float faceAscent = (float)dejavu->ascender * scale, faceDescent = (float)dejavu->descender * scale;
    const float room = 0.5f * (faceAscent - faceDescent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs) {
            KT_NEED(findFamily(c.needs) >= 0, "the font family '" << c.needs << "' (fonts-ddc-uchen)");
        }
        auto s = buildStrip(req(c.text, kt::test::kDejaVuFamily, 96.f));
        ASSERT_TRUE(s->ok);
        ASSERT_EQ(s->rows, 1);
        if (!c.grows) {
            EXPECT_FLOAT_EQ(s->ascent, faceAscent);
            EXPECT_FLOAT_EQ(s->descent, faceDescent);
        } else {
            EXPECT_GT(s->ascent - s->descent, faceAscent - faceDescent);
        }
        EXPECT_LE(s->ascent, faceAscent + room + 1.f);
        EXPECT_GE(s->descent, faceDescent - room - 1.f);
        EXPECT_EQ((float)s->stripH, std::ceil(s->ascent - s->descent + 2 * s->pad));
        if (c.clipped) continue;
        // The outermost rows: at least most of a spread from any outline.
        for (int32_t row : {0, 1, s->stripH - 2, s->stripH - 1}) {
            uint8_t most = 0;
            for (int32_t x = 0; x < s->texW; ++x) most = std::max(most, s->pixels[(size_t)row * s->texW + x]);
            EXPECT_LT(most, 40) << "row " << row << " of " << s->stripH;
        }
    }
}

} // namespace

namespace {

// The texel of strip point (x, y) in band r of a strip's colour image, or
// null where that band does not hold the point's column.
const uint8_t* colourTexel(const Strip& s, int x, int y, int r) {
    const int col = x - r * s.seg + s.margin;
    if (col < 0 || col >= s.texW) return nullptr;
    return s.colour.data() + (((size_t)r * (size_t)s.stripH + (size_t)y) * (size_t)s.texW + (size_t)col) * 4;
}

} // namespace

// Colour glyphs go into the strip's colour image, in the field's layout
// (bands, margins and all, so that the shader reads both at the same
// texture point): each one exactly as colourGlyphImage draws it, at the
// place its field would take; the field holds nothing of them, the image
// nothing of the letters. A text without colour glyphs has no image.
TEST(Strip, ColourGlyphsLieInTheColourImageInTheFieldsLayout) {
    KT_REQUIRE_FONT(latin, kt::test::kLatinFamily);
    KT_REQUIRE_FONT(emojiFont, kt::test::kEmojiFamily);
    EXPECT_TRUE(buildStrip(req("No emoji here", kt::test::kLatinFamily))->colour.empty());
    const std::string emoji = "\xF0\x9F\x98\x80\xF0\x9F\x94\xA5"; // 😀🔥
    struct Case {
        std::string text;
        int32_t maxTexture; // a small limit folds the strip
    } cases[] = {
        {"A" + emoji + "B", 16384},
        {"AB " + emoji + emoji + " CD " + emoji + emoji + emoji + " EF " + emoji + emoji, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = buildStrip(req(c.text, kt::test::kLatinFamily), c.maxTexture);
        ASSERT_TRUE(s->ok);
        EXPECT_EQ(s->rows > 1, c.maxTexture < 4096) << "folded into bands";
        ASSERT_EQ(s->colour.size(), (size_t)s->texW * s->texH * 4);
        int colourGlyphs = 0;
        // The pictures composited in strip coordinates, premultiplied.
        std::vector<float> expected((size_t)s->stripW * s->stripH * 4, 0.f);
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        for (const PlacedGlyph& g : s->glyphs) {
            const bool fromEmoji = s->faces[g.face].family == kt::test::kEmojiFamily;
            EXPECT_EQ(g.colour, fromEmoji);
            const FontData& font = fromEmoji ? *emojiFont : *latin;
            const float scale = font.scaleFor(s->size);
            const ColourGlyphImage pic = colourGlyphImage(font, g.id, scale, (int)s->pad);
            const GlyphField field = glyphField(font, g.id, scale, (int)s->pad);
            if (!g.colour) {
                // A letter: nothing of it in the image.
                if (field.width == 0) continue;
                const int left = (int)std::floor(g.x + 0.5f) + field.xoff;
                const int top = (int)std::floor(g.y + 0.5f) + field.yoff;
                for (int y = 0; y < field.height; ++y)
                    for (int x = 0; x < field.width; ++x) {
                        const int sx = left + x, sy = top + y;
                        const int r = std::min(sx / s->seg, s->rows - 1);
                        if (sx < 0 || sy < 0 || sx >= s->stripW || sy >= s->stripH) continue;
                        if (field.pixels[(size_t)y * field.width + x] < 128) continue; // outside its ink
                        ASSERT_EQ(colourTexel(*s, sx, sy, r)[3], 0) << "the image holds no letter";
                    }
                continue;
            }
            ++colourGlyphs;
            ASSERT_GT(pic.width, 0);
            const int left = (int)std::floor(g.x + 0.5f) + pic.xoff;
            const int top = (int)std::floor(g.y + 0.5f) + pic.yoff;
            int opaque = 0;
            for (int y = 0; y < pic.height; ++y)
                for (int x = 0; x < pic.width; ++x) {
                    const int sx = left + x, sy = top + y;
                    if (sx < 0 || sy < 0 || sx >= s->stripW || sy >= s->stripH) continue;
                    const uint8_t* p = pic.rgba.data() + ((size_t)y * pic.width + x) * 4;
                    opaque += p[3] == 255;
                    // Over what the pictures before it left there.
                    float* d = expected.data() + ((size_t)sy * s->stripW + sx) * 4;
                    for (int k = 0; k < 4; ++k) d[k] = (float)p[k] + d[k] * (1.f - (float)p[3] / 255.f);
                    // The field there is empty where the picture is opaque.
                    const int r = std::min(sx / s->seg, s->rows - 1);
                    const int col = sx - r * s->seg + s->margin;
                    if (p[3] == 255) {
                        ASSERT_LT(s->pixels[((size_t)r * s->stripH + sy) * s->texW + col], 128);
                    }
                }
            EXPECT_GT(opaque, pic.width * pic.height / 8) << "a picture, not an empty box";
        }
        // Every band that holds a strip column (a band's margins repeat its
        // neighbours' edges) holds the pictures' texels there.
        for (int sy = 0; sy < s->stripH; ++sy)
            for (int sx = 0; sx < s->stripW; ++sx)
                for (int r = 0; r < s->rows; ++r) {
                    const uint8_t* got = colourTexel(*s, sx, sy, r);
                    if (!got) continue;
                    const float* want = expected.data() + ((size_t)sy * s->stripW + sx) * 4;
                    for (int k = 0; k < 4; ++k)
                        ASSERT_NEAR((float)got[k], want[k], 1.0f)
                            << "strip (" << sx << ", " << sy << ") band " << r << " channel " << k;
                }
        EXPECT_EQ(colourGlyphs, (int)std::count(c.text.begin(), c.text.end(), '\xF0'));
    }
}

// Mip levels of a colour image: each channel the rounded mean of the four
// texels above it; a side of 1 is read twice.
TEST(Strip, ColourImageMipLevelsAverageEachChannel) {
    // 4 × 2 texels: opaque red, transparent, half white, opaque blue; then
    // a row of one grey.
    const std::vector<uint8_t> image = {
        255, 0,  0,  255, 0,  0,  0,  0,  128, 128, 128, 128, 0,  0,  255, 255,
        10,  10, 10, 10,  10, 10, 10, 10, 10,  10,  10,  10,  10, 10, 10,  10,
    };
    const std::vector<MipLevel> levels = mipLevelsRgba(image.data(), 4, 2);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].width, 2);
    EXPECT_EQ(levels[0].height, 1);
    EXPECT_EQ(levels[0].pixels, (std::vector<uint8_t>{69, 5, 5, 69, 37, 37, 101, 101}));
    EXPECT_EQ(levels[1].width, 1);
    EXPECT_EQ(levels[1].height, 1);
    EXPECT_EQ(levels[1].pixels, (std::vector<uint8_t>{53, 21, 53, 85}));
}
