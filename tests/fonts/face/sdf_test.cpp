// Glyph distance fields: against exact distances to the outline's curves
// (double precision), against the glyph library's own coverage bitmap and its
// own field, and the field cache.
#include "fonts/face/sdf.h"
#include "fonts/line/strip.h"
#include "tests/fonts/test_fonts.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// The outline of a glyph as curves of degree 1 to 3 in pixel space (x right,
// y down), every contour closed, in double precision.
struct Curve {
    int degree = 1;
    std::array<double, 8> p{}; // x0 y0 x1 y1 ... up to 4 points
    double at(int axis, double t) const {
        const double s = 1 - t;
        const double* q = p.data() + axis;
        switch (degree) {
        case 1:
            return s * q[0] + t * q[2];
        case 2:
            return s * s * q[0] + 2 * s * t * q[2] + t * t * q[4];
        default:
            return s * s * s * q[0] + 3 * s * s * t * q[2] + 3 * s * t * t * q[4] + t * t * t * q[6];
        }
    }
    double dist2(double x, double y, double t) const {
        const double dx = at(0, t) - x, dy = at(1, t) - y;
        return dx * dx + dy * dy;
    }
    // Squared distance from the box of the control points: a lower bound.
    double boxDist2(double x, double y) const {
        double x0 = p[0], x1 = p[0], y0 = p[1], y1 = p[1];
        for (int i = 1; i <= degree; ++i) {
            x0 = std::min(x0, p[2 * i]), x1 = std::max(x1, p[2 * i]);
            y0 = std::min(y0, p[2 * i + 1]), y1 = std::max(y1, p[2 * i + 1]);
        }
        const double dx = std::max({x0 - x, 0.0, x - x1}), dy = std::max({y0 - y, 0.0, y - y1});
        return dx * dx + dy * dy;
    }
    // Exact squared distance: closed form for a line; for a curve the best
    // of 64 samples, refined by golden-section search around each of the
    // two best local minima to 1e-12.
    double minDist2(double x, double y) const {
        if (degree == 1) {
            const double dx = p[2] - p[0], dy = p[3] - p[1], len2 = dx * dx + dy * dy;
            const double t =
                len2 > 0 ? std::clamp(((x - p[0]) * dx + (y - p[1]) * dy) / len2, 0.0, 1.0) : 0.0;
            return dist2(x, y, t);
        }
        constexpr int n = 64;
        double d[n + 1];
        for (int i = 0; i <= n; ++i) d[i] = dist2(x, y, (double)i / n);
        double best = std::min(d[0], d[n]);
        for (int i = 0; i <= n; ++i) {
            const bool localMin = (i == 0 || d[i] <= d[i - 1]) && (i == n || d[i] <= d[i + 1]);
            if (!localMin) continue;
            double a = std::max(0, i - 1) / (double)n, b = std::min(n, i + 1) / (double)n;
            const double g = (std::sqrt(5.0) - 1) / 2;
            double c = b - g * (b - a), e = a + g * (b - a), fc = dist2(x, y, c), fe = dist2(x, y, e);
            while (b - a > 1e-12) {
                if (fc < fe) {
                    b = e, e = c, fe = fc, c = b - g * (b - a), fc = dist2(x, y, c);
                } else {
                    a = c, c = e, fc = fe, e = a + g * (b - a), fe = dist2(x, y, e);
                }
            }
            best = std::min({best, fc, fe, d[i]});
        }
        return best;
    }
};

std::vector<Curve> exactOutline(const FontData& font, int glyph, double scale) {
    stbtt_vertex* v = nullptr;
    const int count = stbtt_GetGlyphShape(&font.info, glyph, &v);
    std::vector<Curve> curves;
    double sx = 0, sy = 0, px = 0, py = 0;
    bool open = false;
    auto close = [&]() {
        if (open && (px != sx || py != sy)) curves.push_back({1, {px, py, sx, sy}});
        open = false;
    };
    for (int i = 0; i < count; ++i) {
        const double x = v[i].x * scale, y = -v[i].y * scale;
        const double cx = v[i].cx * scale, cy = -v[i].cy * scale;
        const double cx1 = v[i].cx1 * scale, cy1 = -v[i].cy1 * scale;
        switch (v[i].type) {
        case STBTT_vmove:
            close();
            sx = px = x, sy = py = y, open = true;
            continue;
        case STBTT_vline:
            curves.push_back({1, {px, py, x, y}});
            break;
        case STBTT_vcurve:
            curves.push_back({2, {px, py, cx, cy, x, y}});
            break;
        case STBTT_vcubic:
            curves.push_back({3, {px, py, cx, cy, cx1, cy1, x, y}});
            break;
        }
        px = x, py = y;
    }
    close();
    stbtt_FreeShape(&font.info, v);
    return curves;
}

// Non-zero winding numbers of the pixel centres of row y (centre height
// cy), from the curves flattened into 512 pieces each (within about 1e-4
// px of the curves at these sizes).
std::vector<int> exactWindingRow(const std::vector<Curve>& curves, double cy, double x0, int width) {
    std::vector<std::pair<double, int>> crossings;
    for (const Curve& c : curves) {
        const int n = c.degree == 1 ? 1 : 512;
        double ax = c.at(0, 0), ay = c.at(1, 0);
        for (int i = 1; i <= n; ++i) {
            const double bx = c.at(0, (double)i / n), by = c.at(1, (double)i / n);
            if ((ay <= cy) != (by <= cy))
                crossings.push_back({ax + (cy - ay) * (bx - ax) / (by - ay), by > ay ? 1 : -1});
            ax = bx, ay = by;
        }
    }
    std::sort(crossings.begin(), crossings.end());
    std::vector<int> winding((size_t)width);
    size_t next = 0;
    int w = 0;
    for (int x = 0; x < width; ++x) {
        while (next < crossings.size() && crossings[next].first < x0 + x + 0.5) w += crossings[next++].second;
        winding[(size_t)x] = w;
    }
    return winding;
}

TEST(GlyphField, MatchesExactDistancesWithinTwoLevels) {
    // TrueType (quadratic) glyphs of a sans and a serif face, CFF (cubic)
    // glyphs of a CJK collection, at the smallest and largest field sizes.
    struct Case {
        const char* family;
        std::vector<uint32_t> codePoints;
    };
    const Case cases[] = {
        {kt::test::kDejaVuFamily, {0x67 /* g */, 0x40 /* @ */, 0x53 /* S */}},
        {kt::test::kSerifFamily, {0x61 /* a */, 0x26 /* & */, 0x51 /* Q */}},
        {kt::test::kCffFamily, {0x53 /* S */, 0x6C38 /* 永 */, 0x9B31 /* 鬱 */}},
    };
    int fonts = 0;
    for (const Case& c : cases) {
        const kt::fonts::FontDataPtr font = kt::test::installedFont(c.family);
        if (!font) continue;
        ++fonts;
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        for (uint32_t cp : c.codePoints) {
            for (float size : {64.f, 256.f}) {
                const int glyph = font->glyphFor(cp);
                ASSERT_NE(glyph, 0);
                const float scale = font->scaleFor(size);
                const int pad = stripPad(size, 0.22f);
                const GlyphField field = glyphField(*font, glyph, scale, pad);
                int x0, y0, x1, y1;
                stbtt_GetGlyphBitmapBox(&font->info, glyph, scale, scale, &x0, &y0, &x1, &y1);
                ASSERT_EQ(field.width, x1 - x0 + 2 * pad);
                ASSERT_EQ(field.height, y1 - y0 + 2 * pad);
                ASSERT_EQ(field.xoff, x0 - pad);
                ASSERT_EQ(field.yoff, y0 - pad);
                const std::vector<Curve> curves = exactOutline(*font, glyph, (double)scale);
                const double perPixel = 128.0 / pad;
                int compared = 0, bad = 0;
                double worst = 0;
                for (int y = 0; y < field.height; ++y) {
                    const std::vector<int> winding =
                        exactWindingRow(curves, field.yoff + y + 0.5, field.xoff, field.width);
                    for (int x = 0; x < field.width; ++x) {
                        const double px = field.xoff + x + 0.5, py = field.yoff + y + 0.5;
                        double best = 1e300;
                        for (const Curve& k : curves)
                            if (k.boxDist2(px, py) < best) best = std::min(best, k.minDist2(px, py));
                        double d = std::sqrt(best);
                        if (d < 0.01) continue; // on the outline: either side is right
                        if (winding[(size_t)x] == 0) d = -d;
                        const double exact = 128.0 + d * perPixel;
                        if (exact <= 0.0 || exact >= 255.0) continue; // clamped
                        const double err = std::abs(field.pixels[(size_t)y * field.width + x] - exact);
                        ++compared;
                        worst = std::max(worst, err);
                        if (err > 2.0) ++bad;
                    }
                }
                EXPECT_GT(compared, field.width * field.height / 4);
                printf("%s U+%04X %3.0f px: %d values, worst %.2f levels\n", c.family, cp, size, compared,
                       worst);
                EXPECT_EQ(bad, 0) << c.family << " U+" << std::hex << cp << std::dec << " at " << size
                                  << " px: " << bad << " of " << compared
                                  << " values more than 2 levels off (worst " << worst << ")";
            }
        }
    }
    if (fonts == 0) GTEST_SKIP() << "none of the test font families is installed (see .ci/packages.txt)";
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
