// Colour glyphs as silhouettes: COLR layers merged, CBDT and sbix bitmaps
// turned into distance fields, emoji sequences shaped as the emoji font's
// tables say. The fixture fonts come from tools/generators/make_colour_fonts.py; their
// shapes (discs, bars, triangles) are known exactly, so the fields are
// checked against that geometry.
#include "fonts/face/colour_glyphs.h"
#include "fonts/line/fallback.h"
#include "fonts/face/sdf.h"
#include "fonts/line/strip.h"
#include "tests/common/common.h"
#include "tests/fonts/test_fonts.h"
// after test_fonts.h, whose kt::test code names kt::fonts as "fonts"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

// PNG decoding for the reference pictures.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace kt::fonts;
using kt::test::req;
using kt::test::fonts::fixtureDir;

FontDataPtr fixture(const std::string& name) {
    return loadFontData(fixtureDir("colour") + "/" + name, 0);
}

// Every field pixel whose centre lies `margin` pixels or more inside the
// shape (font units, y up) reads as inside, every one as far outside as
// outside; returns the number of pixels checked each way.
struct ShapeCheck {
    int inside = 0, outside = 0, wrong = 0;
};
ShapeCheck checkShape(const GlyphField& f, float scale,
                      const std::function<double(double, double)>& signedDist, double margin) {
    ShapeCheck c;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double u = (f.xoff + x + 0.5) / scale, v = -(f.yoff + y + 0.5) / scale;
            const double d = signedDist(u, v) * scale; // pixels, positive inside
            const uint8_t b = f.pixels[(size_t)y * f.width + x];
            if (d >= margin) {
                ++c.inside;
                c.wrong += b < 128;
            } else if (d <= -margin) {
                ++c.outside;
                c.wrong += b >= 128;
            }
        }
    return c;
}

double disc(double u, double v, double cx, double cy, double r) {
    return r - std::hypot(u - cx, v - cy);
}
double box(double u, double v, double x0, double y0, double x1, double y1) {
    return std::min(std::min(u - x0, x1 - u), std::min(v - y0, y1 - v));
}

// Each colour format draws its known shape at the strip's sizes.
TEST(ColourGlyphs, SilhouettesOfLayersAndBitmaps) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr colr = fixture("colr.ttf"), cbdt = fixture("cbdt.ttf"), sbix = fixture("sbix.ttf");
    ASSERT_TRUE(colr->ok);
    ASSERT_TRUE(cbdt->ok) << "a bitmap-only face loads";
    ASSERT_TRUE(sbix->ok);
    EXPECT_TRUE(bitmapOnlyFace(*cbdt));
    EXPECT_FALSE(bitmapOnlyFace(*sbix));
    struct Case {
        const char* name;
        FontDataPtr font;
        uint32_t cp;
        std::function<double(double, double)> shape; // font units, positive inside
        double margin;                               // pixels (polygon and pixel-grid slack)
    } cases[] = {
        // Two layers (a disc and a bar reaching out of it) over a base glyph
        // without an outline: the union.
        {"COLR v0", colr, 0x1F600,
         [](double u, double v) { return std::max(disc(u, v, 500, 350, 348), box(u, v, 50, 300, 950, 400)); },
         1.0},
        // 100 px disc in a 100 ppem strike: 10 units a pixel, top at 880.
        {"CBDT", cbdt, 0x1F600, [](double u, double v) { return disc(u, v, 500, 380, 490); }, 1.5},
        // 64 px disc in a 64 ppem strike, its origin 8 px below the image.
        {"sbix", sbix, 0x1F600, [](double u, double v) { return disc(u, v, 500, 375, 484.4); }, 1.5},
    };
    for (const Case& c : cases) {
        const int g = c.font->glyphFor(c.cp);
        ASSERT_NE(g, 0) << c.name;
        EXPECT_TRUE(colourGlyph(*c.font, g)) << c.name;
        for (float size : {24.f, 96.f, 256.f}) {
            const float scale = c.font->scaleFor(size);
            const int border = stripPad(size, 0.22f);
            const GlyphField f = glyphField(*c.font, g, scale, border);
            ASSERT_GT(f.width, 2 * border) << c.name;
            const ShapeCheck r = checkShape(f, scale, c.shape, c.margin);
            EXPECT_GT(r.inside, 20) << c.name << " at " << size;
            EXPECT_GT(r.outside, 20) << c.name << " at " << size;
            EXPECT_EQ(r.wrong, 0) << c.name << " at " << size;
            // The field's box is the one the strip lays the glyph out by.
            int x0, y0, x1, y1;
            ASSERT_TRUE(colourGlyphBox(*c.font, g, x0, y0, x1, y1));
            EXPECT_EQ(f.xoff, (int)std::floor(x0 * scale) - border) << c.name;
            EXPECT_EQ(f.yoff, (int)std::floor(-y1 * scale) - border) << c.name;
            // Distances grow away from the edge: the border reads 0.
            EXPECT_EQ(f.pixels[0], 0) << c.name;
        }
    }
    // A COLR v1 glyph: the disc its PaintGlyph clips to, not the triangle
    // of its base glyph's own outline.
    const int heart = colr->glyphFor(0x2764);
    EXPECT_TRUE(colourGlyph(*colr, heart));
    const float scale = colr->scaleFor(96.f);
    const GlyphField f = glyphField(*colr, heart, scale, 22);
    const ShapeCheck t = checkShape(
        f, scale, [](double u, double v) { return disc(u, v, 500, 350, 348); }, 1.0);
    EXPECT_GT(t.inside, 20);
    EXPECT_GT(t.outside, 20);
    EXPECT_EQ(t.wrong, 0);
}

size_t inkTexels(const Strip& s) {
    size_t n = 0;
    for (uint8_t v : s.pixels) n += v >= 128;
    return n;
}

// Texels of the strip's colour image at least half opaque: colour glyphs
// are drawn there, not into the field.
size_t colourTexels(const Strip& s) {
    size_t n = 0;
    for (size_t i = 3; i < s.colour.size(); i += 4) n += s.colour[i] >= 128;
    return n;
}

FontFace fixtureFace(const std::string& name, const std::string& family) {
    FontFace f;
    f.path = fixtureDir("colour") + "/" + name;
    f.family = family;
    f.style = "Regular";
    return f;
}

// Bitmaps far larger than the strip are shrunk to fit it; a bitmap that is
// not a PNG, and a face whose bitmaps all lie past its table, give way to
// other fonts (logged once), never to a blank cell.
TEST(ColourGlyphs, OversizedAndUnreadableBitmaps) {
    KT_NEED(!families().empty(), "an installed font");
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        const FontDataPtr cbdt = fixture("cbdt.ttf");
        for (uint32_t cp : {0x1F601u, 0x1F603u}) {
            int x0, y0, x1, y1;
            ASSERT_TRUE(colourGlyphBox(*cbdt, cbdt->glyphFor(cp), x0, y0, x1, y1)) << std::hex << cp;
            EXPECT_LE(y1 - y0, 1000) << "within the line box, 880 to -120";
            EXPECT_LE(y1, 880);
            EXPECT_GE(y0, -120);
            EXPECT_GT(y1 - y0, 100);
        }
        EXPECT_FALSE(colourGlyph(*cbdt, cbdt->glyphFor(0x1F602))) << "PNG bytes that are not a PNG";
    }
    // 😁 (255 px, 2.55 em) and 😃 (a 1500 px PNG in a 50 px box) draw inside
    // the strip; 😂's unreadable bitmap comes from another font.
    for (float size : {8.f, 96.f, 256.f}) {
        auto s = buildStripInFace(fixtureFace("cbdt.ttf", "Fixture Colour CBDT"),
                                  req("\xF0\x9F\x98\x81\xF0\x9F\x98\x83\xF0\x9F\x98\x82", "", size));
        ASSERT_TRUE(s->ok) << size;
        ASSERT_EQ(s->glyphs.size(), 3u);
        EXPECT_EQ(s->glyphs[0].face, 0);
        EXPECT_EQ(s->glyphs[1].face, 0);
        EXPECT_NE(s->glyphs[2].face, 0) << "the unreadable bitmap's character comes from a fallback font";
        EXPECT_GT(colourTexels(*s), 0u) << "the two colour glyphs";
        EXPECT_TRUE(s->glyphs[0].colour && s->glyphs[1].colour);
        ASSERT_EQ(s->colour.size(), s->pixels.size() * 4);
        // The shrunk glyph keeps clear of the strip's top and bottom rows.
        for (int32_t x = 0; x < s->texW; ++x) {
            EXPECT_LT(s->pixels[(size_t)x], 128) << size;
            EXPECT_LT(s->pixels[(size_t)(s->texH - 1) * s->texW + x], 128) << size;
            EXPECT_LT(s->colour[(size_t)x * 4 + 3], 128) << size;
            EXPECT_LT(s->colour[((size_t)(s->texH - 1) * s->texW + x) * 4 + 3], 128) << size;
        }
    }
    // Nothing of this face can be drawn: every letter from another font.
    kt::test::LogCapture log;
    auto s = buildStripInFace(fixtureFace("broken-cbdt.ttf", "Fixture Broken Bitmaps"),
                              req("AB\xF0\x9F\x98\x80", ""));
    const std::vector<std::string> logged = log.lines();
    ASSERT_TRUE(s->ok);
    EXPECT_TRUE(s->problem.empty()) << "the face loads; its letters fall back one by one";
    ASSERT_EQ(s->glyphs.size(), 3u);
    for (const PlacedGlyph& g : s->glyphs) EXPECT_NE(g.face, 0) << "cluster " << g.cluster;
    EXPECT_GT(inkTexels(*s), 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Fixture Broken Bitmaps"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("colour bitmaps that cannot be read"), std::string::npos) << logged[0];
}

// A decoded PNG, straight alpha.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return rgba.data() + ((size_t)y * width + x) * 4; }
};

Picture readPng(const std::string& path) {
    Picture p;
    int comp = 0;
    uint8_t* data = stbi_load(path.c_str(), &p.width, &p.height, &comp, 4);
    if (!data) return Picture{};
    p.rgba.assign(data, data + (size_t)p.width * p.height * 4);
    stbi_image_free(data);
    return p;
}

// The PNG pixel (x, y) premultiplied, channel c, 0..255.
double premultiplied(const Picture& p, int x, int y, int c) {
    const uint8_t* px = p.at(x, y);
    return c == 3 ? px[3] : px[c] * px[3] / 255.0;
}

// A bitmap glyph in its own colours is its PNG, placed where the bitmap's
// metrics put it (6 px right of the pen, its top 80 px above the baseline, in
// a 100 ppem strike) and resampled to the size: pixel for pixel at the
// strike's size, each pixel the mean of a 2 × 2 block at half of it, and at
// twice the size each quadrant's colour across its inner part.
TEST(ColourGlyphs, BitmapImageIsItsPng) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr cbdt = fixture("cbdt.ttf");
    const Picture png = readPng(fixtureDir("colour") + "/cbdt-quadrants.png");
    ASSERT_EQ(png.width, 100);
    ASSERT_EQ(png.height, 90);
    const int g = cbdt->glyphFor(0x1F604);
    ASSERT_NE(g, 0);
    struct Case {
        float size;
        int border;
        int factor; // PNG pixels per image pixel (1 or 2), 0 when enlarged
    } cases[] = {{100.f, 12, 1}, {100.f, 0, 1}, {50.f, 7, 2}, {200.f, 20, 0}};
    for (const Case& c : cases) {
        const float scale = cbdt->scaleFor(c.size);
        const ColourGlyphImage im = colourGlyphImage(*cbdt, g, scale, c.border);
        const double k = c.size / 100.0; // image pixels per PNG pixel
        SCOPED_TRACE(testing::Message() << "size " << c.size << " border " << c.border);
        // Same box as the glyph's field.
        const GlyphField f = colourGlyphField(*cbdt, g, scale, c.border);
        ASSERT_EQ(im.width, f.width);
        ASSERT_EQ(im.height, f.height);
        EXPECT_EQ(im.xoff, f.xoff);
        EXPECT_EQ(im.yoff, f.yoff);
        EXPECT_EQ(im.xoff, (int)std::lround(6 * k) - c.border);
        EXPECT_EQ(im.yoff, -(int)std::lround(80 * k) - c.border);
        EXPECT_EQ(im.width, (int)std::lround(100 * k) + 2 * c.border);
        EXPECT_EQ(im.height, (int)std::lround(90 * k) + 2 * c.border);
        ASSERT_EQ(im.rgba.size(), (size_t)im.width * im.height * 4);
        int worst = 0, overAlpha = 0;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    const int got = im.rgba[((size_t)y * im.width + x) * 4 + ch];
                    if (ch < 3) overAlpha += got > im.rgba[((size_t)y * im.width + x) * 4 + 3];
                    const int px = x - c.border, py = y - c.border; // image pixel inside the glyph's box
                    double want = 0;
                    if (c.factor > 0) {
                        const int n = c.factor;
                        if (px >= 0 && py >= 0 && px < 100 / n && py < 90 / n) {
                            for (int b = 0; b < n; ++b)
                                for (int a = 0; a < n; ++a)
                                    want += premultiplied(png, px * n + a, py * n + b, ch);
                            want /= n * n;
                        }
                    } else {
                        // Enlarged: only pixels whose neighbourhood lies in one
                        // quadrant are known exactly.
                        const double u = (px + 0.5) / k, v = (py + 0.5) / k;
                        const bool inner = u > 2 && u < 48 && v > 2 && v < 43;
                        if (!inner) continue;
                        want = premultiplied(png, (int)u, (int)v, ch);
                    }
                    worst = std::max(worst, (int)std::lround(std::fabs(got - want)));
                }
        EXPECT_LE(worst, 1) << "largest difference from the PNG, in levels";
        EXPECT_EQ(overAlpha, 0) << "premultiplied: no colour above its alpha";
    }
    // Not a colour glyph, or a bitmap that is not a PNG: no image.
    EXPECT_EQ(colourGlyphImage(*cbdt, cbdt->glyphFor(0x1F602), cbdt->scaleFor(96.f), 8).width, 0);
    EXPECT_EQ(colourGlyphImage(*cbdt, 0, cbdt->scaleFor(96.f), 8).width, 0);
    // sbix: the red disc's centre and a corner outside it.
    const FontDataPtr sbix = fixture("sbix.ttf");
    const ColourGlyphImage s = colourGlyphImage(*sbix, sbix->glyphFor(0x1F600), sbix->scaleFor(64.f), 4);
    ASSERT_GT(s.width, 0);
    const uint8_t* centre = s.rgba.data() + ((size_t)(s.height / 2) * s.width + s.width / 2) * 4;
    EXPECT_EQ((int)centre[0], 200);
    EXPECT_EQ((int)centre[1], 40);
    EXPECT_EQ((int)centre[2], 60);
    EXPECT_EQ((int)centre[3], 255);
    EXPECT_EQ((int)s.rgba[3], 0);
}

// Non-zero winding number of a closed polygon (font units) about a point.
int winding(const std::vector<OutlineVertex>& v, double x, double y) {
    int w = 0;
    size_t start = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const bool last = i + 1 == v.size() || v[i + 1].type == OutlineVertex::kMove;
        const OutlineVertex& a = v[i];
        const OutlineVertex& b = last ? v[start] : v[i + 1];
        if ((a.y <= y) != (b.y <= y)) {
            const double cx = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
            if (cx > x) w += b.y > a.y ? 1 : -1;
        }
        if (last) start = i + 1;
    }
    return w;
}

// COLR version 0 layers against the layers composited here: each layer's
// polygon (the fixture draws only straight lines) sampled 16 × 16 times per
// pixel, filled with its palette colour, bottom layer first.
TEST(ColourGlyphs, LayersInTheirPaletteColours) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr colr = fixture("colr.ttf");
    const int g = colr->glyphFor(0x1F600);
    // The two layers, bottom first, and their palette colours (straight).
    std::vector<OutlineVertex> disc, bar;
    ASSERT_TRUE(colr->outline(colr->glyphFor(0x1F600) + 1, disc)); // "disc" follows "smile"
    ASSERT_TRUE(colr->outline(colr->glyphFor(0x1F600) + 2, bar));
    const double layers[2][4] = {{0.9, 0.6, 0.1, 1.0}, {0.2, 0.2, 0.8, 1.0}};
    for (float size : {24.f, 128.f}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        const float scale = colr->scaleFor(size);
        const int border = 3;
        const ColourGlyphImage im = colourGlyphImage(*colr, g, scale, border);
        const GlyphField f = colourGlyphField(*colr, g, scale, border);
        ASSERT_GT(im.width, 2 * border);
        EXPECT_EQ(im.width, f.width);
        EXPECT_EQ(im.height, f.height);
        EXPECT_EQ(im.xoff, f.xoff);
        EXPECT_EQ(im.yoff, f.yoff);
        double sum = 0, worst = 0;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                double cover[2] = {0, 0};
                for (int sy = 0; sy < 16; ++sy)
                    for (int sx = 0; sx < 16; ++sx) {
                        const double u = (im.xoff + x + (sx + 0.5) / 16) / scale,
                                     v = -(im.yoff + y + (sy + 0.5) / 16) / scale;
                        cover[0] += winding(disc, u, v) != 0;
                        cover[1] += winding(bar, u, v) != 0;
                    }
                double want[4] = {0, 0, 0, 0};
                for (int l = 0; l < 2; ++l) {
                    const double a = cover[l] / 256 * layers[l][3];
                    for (int ch = 0; ch < 4; ++ch)
                        want[ch] = (ch < 3 ? layers[l][ch] * a : a) + want[ch] * (1 - a);
                }
                for (int ch = 0; ch < 4; ++ch) {
                    const double d = std::fabs(im.rgba[((size_t)y * im.width + x) * 4 + ch] - 255 * want[ch]);
                    sum += d;
                    worst = std::max(worst, d);
                }
            }
        EXPECT_LT(sum / (im.width * im.height * 4.0), 0.5) << "mean difference, levels";
        EXPECT_LE(worst, 20) << "largest difference, levels (edge pixels: 256 samples against exact area)";
    }
}

// COLR version 1 glyphs against Chromium's drawing of the same glyphs
// (tools/generators/render_colr_reference.py: 128 px per em, the pen at (40, 150) of a
// 240 × 200 cell): rotated, skewed, scaled and moved paints, linear, radial
// and sweep gradients with each extend mode, a multiply composite, a nested
// colour glyph and a clip box. Differences are in levels (0..255) of
// premultiplied colour over the whole cell; edges differ by the two
// rasterisers' anti-aliasing, so the mean stays small but single pixels may
// not.
TEST(ColourGlyphs, PaintGraphsMatchChromium) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr font = fixture("colr1.ttf");
    ASSERT_TRUE(font->ok);
    constexpr int kCellW = 240, kCellH = 200, kOriginX = 40, kOriginY = 150;
    const float scale = font->scaleFor(128.f);
    struct Case {
        uint32_t cp;
        const char* what;
    } cases[] = {{0xE000, "rotated linear gradient"},
                 {0xE001, "skew over translucent layer"},
                 {0xE002, "radial gradient, reflect"},
                 {0xE003, "sweep gradient, repeat"},
                 {0xE004, "multiply composite, nested glyph scaled, skewed, moved"},
                 {0xE005, "matrix transform, repeat, clip box"},
                 {0xE006, "text colour (black, as Chromium draws it)"}};
    double worstMean = 0;
    uint32_t worstCell = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture ref = readPng(fixtureDir("colour") + "/colr1-chromium-" +
                                    (std::stringstream() << std::hex << c.cp).str() + ".png");
        ASSERT_EQ(ref.width, kCellW);
        ASSERT_EQ(ref.height, kCellH);
        const int g = font->glyphFor(c.cp);
        ASSERT_TRUE(colourGlyph(*font, g));
        const ColourGlyphImage im = colourGlyphImage(*font, g, scale, 0, 0, 0x000000FFu);
        ASSERT_GT(im.width, 0);
        // Our image placed in the cell, then compared pixel by pixel.
        double sum[4] = {0, 0, 0, 0};
        int far = 0, ink = 0;
        for (int y = 0; y < kCellH; ++y)
            for (int x = 0; x < kCellW; ++x) {
                const int ix = x - kOriginX - im.xoff, iy = y - kOriginY - im.yoff;
                const bool in = ix >= 0 && iy >= 0 && ix < im.width && iy < im.height;
                int worst = 0;
                for (int ch = 0; ch < 4; ++ch) {
                    const double ours = in ? im.rgba[((size_t)iy * im.width + ix) * 4 + ch] : 0;
                    const double d = std::fabs(ours - premultiplied(ref, x, y, ch));
                    sum[ch] += d;
                    worst = std::max(worst, (int)d);
                }
                far += worst > 48;
                ink += ref.at(x, y)[3] > 0;
            }
        double mean = 0;
        for (double& v : sum) {
            v /= kCellW * kCellH;
            mean = std::max(mean, v);
        }
        std::printf(
            "U+%04X %-55s mean difference R %.2f G %.2f B %.2f A %.2f, %d of %d inked pixels off by more "
            "than 48\n",
            c.cp, c.what, sum[0], sum[1], sum[2], sum[3], far, ink);
        EXPECT_GT(ink, 2000) << "the reference shows the glyph";
        EXPECT_LT(mean, 1.5) << "mean difference per channel, levels";
        EXPECT_LT(far, ink / 50) << "pixels far off";
        if (mean > worstMean) worstMean = mean, worstCell = c.cp;
    }
    std::printf("worst cell U+%04X: mean difference %.2f levels\n", worstCell, worstMean);
    // The text colour is the caller's: opaque white unless asked otherwise,
    // where only the square shows (its corner, outside the disc).
    const int g = font->glyphFor(0xE006);
    struct Foreground {
        uint32_t colour;
        int r, g, b, a; // premultiplied, as drawn
    } foregrounds[] = {{kColourForegroundWhite, 255, 255, 255, 255},
                       {0x3366CCFFu, 0x33, 0x66, 0xCC, 255},
                       {0xFF000080u, 128, 0, 0, 128}};
    for (const Foreground& f : foregrounds) {
        const ColourGlyphImage im = f.colour == kColourForegroundWhite
                                        ? colourGlyphImage(*font, g, scale, 0)
                                        : colourGlyphImage(*font, g, scale, 0, 0, f.colour);
        // Font unit (120, 20) lies in the square, far from the disc.
        const int x = (int)(120 * scale) - im.xoff, y = (int)(-20 * scale) - im.yoff;
        ASSERT_TRUE(x >= 0 && y >= 0 && x < im.width && y < im.height);
        const uint8_t* px = im.rgba.data() + ((size_t)y * im.width + x) * 4;
        EXPECT_NEAR(px[0], f.r, 1) << std::hex << f.colour;
        EXPECT_NEAR(px[1], f.g, 1) << std::hex << f.colour;
        EXPECT_NEAR(px[2], f.b, 1) << std::hex << f.colour;
        EXPECT_NEAR(px[3], f.a, 1) << std::hex << f.colour;
    }
}

// The one-channel field of a COLR version 1 glyph covers every paint as
// drawn, transformed ones included: points that only a transformed paint
// covers read inside, points no paint covers read outside.
TEST(ColourGlyphs, PaintGraphFieldsCoverTransformedPaints) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr font = fixture("colr1.ttf");
    struct Case {
        uint32_t cp;
        double u, v; // font units
        bool inside;
        const char* what;
    } cases[] = {
        {0xE000, 505, 680, true, "a corner of the square turned 30 degrees, above the unturned square"},
        {0xE000, 690, 580, false, "a corner of the unturned square, outside the turned one"},
        {0xE004, 720, 305, true, "the moved, scaled and skewed copy beside the composite"},
        {0xE004, 1000, 100, false, "right of the copy"},
        {0xE005, 400, 60, false, "inside the disc but below the clip box"},
        {0xE005, 400, 300, true, "inside the disc and the clip box"},
    };
    const float scale = font->scaleFor(96.f);
    for (const Case& c : cases) {
        const GlyphField f = colourGlyphField(*font, font->glyphFor(c.cp), scale, 22);
        ASSERT_GT(f.width, 0) << c.what;
        const int x = (int)std::floor(c.u * scale) - f.xoff, y = (int)std::floor(-c.v * scale) - f.yoff;
        const bool in =
            x >= 0 && y >= 0 && x < f.width && y < f.height && f.pixels[(size_t)y * f.width + x] >= 128;
        EXPECT_EQ(in, c.inside) << c.what;
    }
}

// Paint graphs built to hurt: each ends (bounded in depth, paints, stops,
// pixels), and what is drawn stays a premultiplied image of sane size.
TEST(ColourGlyphs, HostilePaintGraphsEnd) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr font = fixture("colr1-hostile.ttf");
    ASSERT_TRUE(font->ok);
    struct Case {
        uint32_t cp;
        const char* what;
        bool drawn;
    } cases[] = {
        {0x1F600, "40 nested transforms: past the depth bound, nothing", false},
        {0x1F601, "a glyph that paints itself: nothing", false},
        {0x1F602, "two glyphs that paint each other: their layers down to the depth bound", true},
        {0x1F604, "255 x 255 gradient layers: those within the paint bound", true},
        {0x1F605, "264 stops over one unit, reflected across a sheared disc", true},
        {0x1F606, "a clip box of 64000 units: too large to be a glyph", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int g = font->glyphFor(c.cp);
        ASSERT_NE(g, 0);
        EXPECT_EQ(colourGlyph(*font, g), c.drawn);
        for (float size : {16.f, 256.f}) {
            const ColourGlyphImage im = colourGlyphImage(*font, g, font->scaleFor(size), 8);
            EXPECT_EQ(im.width > 0, c.drawn) << size;
            if (im.width == 0) continue;
            EXPECT_LE((int64_t)im.width * im.height, int64_t(1) << 18);
            size_t ink = 0, overAlpha = 0;
            for (size_t i = 0; i < im.rgba.size(); i += 4) {
                ink += im.rgba[i + 3] > 0;
                for (int ch = 0; ch < 3; ++ch) overAlpha += im.rgba[i + ch] > im.rgba[i + 3];
            }
            EXPECT_GT(ink, 0u) << size;
            EXPECT_EQ(overAlpha, 0u) << size;
        }
    }
}

// Glyph ids hb-shape gives for `text` in a font file.
std::vector<int> hbShapeIds(const std::string& path, const std::string& text) {
    const std::string out =
        kt::test::runUtf8Command(
            "hb-shape --no-glyph-names --no-positions --no-clusters '" + path + "' '" + text + "'", false)
            .output;
    std::vector<int> ids;
    for (size_t i = 0; i < out.size();) {
        if (std::isdigit((unsigned char)out[i])) {
            size_t end = 0;
            ids.push_back(std::stoi(out.substr(i), &end));
            i += end;
        } else {
            ++i;
        }
    }
    return ids;
}

// Emoji sequences in a text font come from the emoji font as its tables
// shape them (one glyph each here, as hb-shape gives), one letter cell each,
// and every one shows ink.
TEST(ColourGlyphs, EmojiSequencesShapeAsTheEmojiFontSays) {
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    const int32_t ei = findFamily("Noto Color Emoji");
    KT_NEED(ei >= 0, "the Noto Color Emoji font (fonts-noto-color-emoji)");
    KT_NEED(kt::test::runUtf8Command("hb-shape --version", false).status == 0, "hb-shape (libharfbuzz-bin)");
    const std::string emojiPath = bestFace(families()[(size_t)ei], 0)->path;
    const std::vector<std::string> sequences = {
        "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD",                                         // 👋🏽 skin tone
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", // 👨‍👩‍👧 ZWJ
                                                                                    // family
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",                                         // 🇯🇵 flag
        "\xE2\x9D\xA4\xEF\xB8\x8F",                                                 // ❤️ VS16
        "1\xEF\xB8\x8F\xE2\x83\xA3",                                                // 1️⃣ keycap
    };
    std::string text = "Hi";
    std::vector<int> expected;
    for (const std::string& seq : sequences) {
        text += " " + seq;
        const std::vector<int> ids = hbShapeIds(emojiPath, seq);
        ASSERT_EQ(ids.size(), 1u) << "the emoji font has one glyph for " << seq;
        expected.push_back(ids[0]);
    }
    auto s = buildStrip(req(text, kt::test::kDejaVuFamily));
    ASSERT_TRUE(s->ok);
    // H, i, then a space and one glyph per sequence.
    ASSERT_EQ(s->glyphs.size(), 2 + 2 * sequences.size());
    ASSERT_EQ(s->cells.size(), s->glyphs.size() + 1) << "one cell per sequence";
    for (size_t k = 0; k < sequences.size(); ++k) {
        const PlacedGlyph& g = s->glyphs[3 + 2 * k];
        EXPECT_EQ(g.id, expected[k]) << sequences[k];
        EXPECT_EQ(s->faces.at(g.face).family, "Noto Color Emoji") << sequences[k];
        // Its picture in the sequence's cell of the colour image.
        EXPECT_TRUE(g.colour) << sequences[k];
        ASSERT_EQ(s->colour.size(), s->pixels.size() * 4);
        size_t ink = 0;
        const int a = (int)(s->originX + s->cells[3 + 2 * k]), b = (int)(s->originX + s->cells[4 + 2 * k]);
        for (int32_t y = 0; y < s->texH; ++y)
            for (int x = a; x < b; ++x) ink += s->colour[((size_t)y * s->texW + x) * 4 + 3] >= 128;
        EXPECT_GT(ink, 100u) << sequences[k];
    }
}

// Hostile sequences: 200 joiners after an emoji, 200 joiners alone, 200
// skin tones: a strip, promptly.
TEST(ColourGlyphs, LongJoinerSequencesGiveSaneStrips) {
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    std::string joined = "\xF0\x9F\x91\xA8", joiners, tones;
    for (int i = 0; i < 200; ++i) {
        joined += "\xE2\x80\x8D\xF0\x9F\x91\xA9";
        joiners += "\xE2\x80\x8D";
        tones += "\xF0\x9F\x8F\xBD";
    }
    for (const std::string& text : {joined, joiners, "A" + joiners + "B", tones}) {
        auto s = buildStrip(req(text, kt::test::kDejaVuFamily, 96));
        ASSERT_TRUE(s->ok);
        EXPECT_GE(s->cells.size(), 2u);
        EXPECT_EQ(s->pixels.size(), (size_t)s->texW * (size_t)s->texH);
        EXPECT_TRUE(std::isfinite(s->period));
    }
}

} // namespace
