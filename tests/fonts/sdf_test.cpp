// Glyph distance fields: the routine for outlines with cubic curves against
// the glyph library's own coverage bitmap and its own field, and the field
// cache.
#include "fonts/sdf.h"
#include "fonts/strip.h"
#include "tests/fonts/test_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace kt::fonts;

namespace {

// Compares the sign of `field` (inside above 128) with the library's
// antialiased coverage bitmap of the same glyph wherever the coverage says
// clearly inside (a fully covered pixel whose neighbours are fully covered)
// or clearly outside (no coverage in the pixel and its neighbours). Returns
// the number of disagreeing pixels; `checked` counts the pixels compared.
int signMismatches(const FontData& font, int glyph, float scale, const GlyphField& field, int& checked,
                   int& inside) {
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char* cov = stbtt_GetGlyphBitmap(&font.info, scale, scale, glyph, &w, &h, &xoff, &yoff);
    checked = inside = 0;
    if (!cov) return -1;
    auto at = [&](int x, int y) -> int { return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : cov[y * w + x]; };
    int bad = 0;
    for (int fy = 0; fy < field.height; ++fy) {
        for (int fx = 0; fx < field.width; ++fx) {
            const int x = fx + field.xoff - xoff, y = fy + field.yoff - yoff;
            int lo = 255, hi = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    lo = std::min(lo, at(x + dx, y + dy));
                    hi = std::max(hi, at(x + dx, y + dy));
                }
            const uint8_t v = field.pixels[(size_t)fy * field.width + fx];
            if (lo == 255) {
                ++checked, ++inside;
                if (v <= 128) ++bad;
            } else if (hi == 0) {
                ++checked;
                if (v >= 128) ++bad;
            }
        }
    }
    stbtt_FreeBitmap(cov, nullptr);
    return bad;
}

TEST(GlyphField, CubicOutlinesHaveTheRightSign) {
    KT_REQUIRE_FONT(font, kt::test::kCffFamily);
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    ASSERT_TRUE(font->cff);
    // A simple letter, a letter with a counter, a dense ideograph, at the
    // smallest and largest strip sizes.
    for (uint32_t cp : {0x53u /* S */, 0x40u /* @ */, 0x6C38u /* 永 */, 0x9B31u /* 鬱 */}) {
        for (float size : {64.f, 256.f}) {
            const int glyph = font->glyphFor(cp);
            ASSERT_NE(glyph, 0) << std::hex << cp;
            ASSERT_TRUE(glyphHasCubics(*font, glyph)) << "the fixture glyph must have cubic segments";
            const float scale = font->scaleFor(size);
            const int pad = stripPad(size, 0.22f);
            const GlyphField field = glyphField(*font, glyph, scale, pad);
            ASSERT_GT(field.width, 0);
            int checked = 0, inside = 0;
            const int bad = signMismatches(*font, glyph, scale, field, checked, inside);
            EXPECT_GT(inside, 0) << "glyph has clearly inside pixels";
            EXPECT_EQ(bad, 0) << "U+" << std::hex << cp << " at " << std::dec << size << " px: " << bad
                              << " of " << checked << " pixels on the wrong side";
        }
    }
}

TEST(GlyphField, OwnRoutineMatchesTheLibraryOnQuadraticOutlines) {
    // On TrueType glyphs both routines see the same outline, so the fields
    // must agree in box and, up to the curve flattening, in value.
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    for (uint32_t cp : {0x40u /* @ */, 0x67u /* g */, 0x4Fu /* O */}) {
        const int glyph = font->glyphFor(cp);
        const float scale = font->scaleFor(96.f);
        const GlyphField lib = libraryGlyphField(*font, glyph, scale, 22, 128, 128.f / 22);
        const GlyphField own = outlineGlyphField(*font, glyph, scale, 22, 128, 128.f / 22);
        ASSERT_EQ(own.width, lib.width);
        ASSERT_EQ(own.height, lib.height);
        EXPECT_EQ(own.xoff, lib.xoff);
        EXPECT_EQ(own.yoff, lib.yoff);
        int far = 0, maxDiff = 0;
        for (size_t i = 0; i < lib.pixels.size(); ++i) {
            const int d = std::abs((int)own.pixels[i] - (int)lib.pixels[i]);
            maxDiff = std::max(maxDiff, d);
            if (d > 2) ++far;
        }
        // The library classifies pixels whose centre lies within a hair of
        // the outline by its own rounding; allow a handful of those.
        EXPECT_LE(far, (int)lib.pixels.size() / 500)
            << "U+" << std::hex << cp << " max diff " << std::dec << maxDiff;
    }
}

TEST(GlyphFieldCache, SharesFieldsAndStaysWithinItsBound) {
    KT_REQUIRE_FONT(font, kt::test::kDejaVuFamily);
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    clearGlyphCache();
    const float scale = font->scaleFor(96.f);
    const int g = font->glyphFor('B');
    auto a = cachedGlyphField(*font, g, scale, 22);
    auto b = cachedGlyphField(*font, g, scale, 22);
    EXPECT_EQ(a.get(), b.get()) << "same face, glyph, scale and border share one field";
    auto c = cachedGlyphField(*font, g, scale, 23);
    EXPECT_NE(a.get(), c.get()) << "another border is another field";
    GlyphCacheStats s = glyphCacheStats();
    EXPECT_EQ(s.hits, 1u);
    EXPECT_EQ(s.misses, 2u);

    // A bound of one field's worth keeps only the most recent field.
    const size_t one = a->pixels.size() + 200;
    setGlyphCacheLimit(one);
    EXPECT_LE(glyphCacheStats().bytes, one);
    for (char ch : std::string("CDEFG")) cachedGlyphField(*font, font->glyphFor((uint32_t)ch), scale, 22);
    s = glyphCacheStats();
    EXPECT_LE(s.bytes, one);
    EXPECT_LE(s.entries, 1u);
    // Off: nothing is kept, fields are still computed.
    setGlyphCacheLimit(0);
    EXPECT_EQ(glyphCacheStats().entries, 0u);
    auto d = cachedGlyphField(*font, g, scale, 22);
    EXPECT_EQ(d->pixels, a->pixels);
    EXPECT_EQ(glyphCacheStats().entries, 0u);
    setGlyphCacheLimit(kDefaultGlyphCacheBytes);
}

} // namespace
