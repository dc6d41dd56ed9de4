// The ribbon pass drawn in a real headless GL context: the bands land where
// the view puts them, Alternate turns band 1's text round, the colour modes,
// Invert, the area rectangles and the scissor. Whole plugin frames of the
// ribbon styles are in typography_test.cpp.
#include "tests/common/common.h"
#include "tests/typography/gl_helpers.h"
#include "typography/frame.h"
#include "typography/ribbon_pass.h"
#include "typography/styles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using kt::test::BlockStrip;
using kt::test::Rgba;
using kt::test::Target;

// The bands as triangles in output pixels (y up), in drawing order.
struct ScreenTriangle {
    double x[3], y[3];
    double minX, maxX, minY, maxY;
    int band;
    float shade[3];
};

std::vector<ScreenTriangle> screenTriangles(const kt::RibbonGeometry& g, const kt::AreaRect& r, bool turned) {
    const double aspect = turned ? r.height / r.width : r.width / r.height;
    std::vector<ScreenTriangle> out;
    const std::vector<float>& v = g.vertices;
    for (size_t t = 0; t + 18 <= v.size(); t += 18) {
        ScreenTriangle tri{};
        for (int c = 0; c < 3; ++c) {
            const float* p = &v[t + (size_t)c * 6];
            double cx = p[0] / aspect + 0.5, cy = p[1] + 0.5;
            if (turned) {
                double ox = cx;
                cx = cy;
                cy = 1 - ox;
            }
            tri.x[c] = r.x + cx * r.width;
            tri.y[c] = r.y + cy * r.height;
            tri.shade[c] = p[4];
        }
        tri.band = (int)v[t + 5];
        tri.minX = std::min({tri.x[0], tri.x[1], tri.x[2]});
        tri.maxX = std::max({tri.x[0], tri.x[1], tri.x[2]});
        tri.minY = std::min({tri.y[0], tri.y[1], tri.y[2]});
        tri.maxY = std::max({tri.y[0], tri.y[1], tri.y[2]});
        out.push_back(tri);
    }
    return out;
}

bool inside(const ScreenTriangle& t, double x, double y) {
    if (x < t.minX || x > t.maxX || y < t.minY || y > t.maxY) return false;
    double d1 = (t.x[1] - t.x[0]) * (y - t.y[0]) - (t.y[1] - t.y[0]) * (x - t.x[0]);
    double d2 = (t.x[2] - t.x[1]) * (y - t.y[1]) - (t.y[2] - t.y[1]) * (x - t.x[1]);
    double d3 = (t.x[0] - t.x[2]) * (y - t.y[2]) - (t.y[0] - t.y[2]) * (x - t.x[2]);
    bool negative = d1 < 0 || d2 < 0 || d3<0, positive = d1> 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

// The last-drawn triangle at (x, y), or -1.
int topTriangle(const std::vector<ScreenTriangle>& tris, double x, double y) {
    for (size_t i = tris.size(); i-- > 0;)
        if (inside(tris[i], x, y)) return (int)i;
    return -1;
}

constexpr int kUnsure = -2;
constexpr int kEmpty = -1;

// The band on top at output pixel (px, py) (row 0 at the top) when the
// pixel's surroundings agree, kEmpty when no band is near, else kUnsure.
// `shadeLo`/`shadeHi` get the range of the shades there.
int bandAt(const std::vector<ScreenTriangle>& tris, int px, int py, int height, float* shadeLo = nullptr,
           float* shadeHi = nullptr) {
    const double cx = px + 0.5, cy = height - py - 0.5;
    static const double offsets[9][2] = {{0, 0},     {1.5, 0},     {-1.5, 0},   {0, 1.5},   {0, -1.5},
                                         {1.1, 1.1}, {-1.1, -1.1}, {1.1, -1.1}, {-1.1, 1.1}};
    int band = kUnsure;
    float lo = 2, hi = -1;
    for (const auto& o : offsets) {
        int t = topTriangle(tris, cx + o[0], cy + o[1]);
        int b = t < 0 ? kEmpty : tris[(size_t)t].band;
        if (band != kUnsure && b != band) return kUnsure;
        band = b;
        if (t >= 0)
            for (float s : tris[(size_t)t].shade) lo = std::min(lo, s), hi = std::max(hi, s);
    }
    if (shadeLo) *shadeLo = lo;
    if (shadeHi) *shadeHi = hi;
    return band;
}

// Ink over the first half of each period, the full height of the line box.
void halfInk(BlockStrip& strip) {
    const float half = BlockStrip::kAdvance / 2, line = BlockStrip::kAscent - BlockStrip::kDescent;
    strip.createField(
        [=](float x, float y) { return std::min(std::min(x, half - x), std::min(y, line - y)); });
}

class RibbonPass : public ::testing::Test {
protected:
    static constexpr int W = 160, H = 90;

    void SetUp() override {
        if (!kt::test::glAvailable()) GTEST_SKIP() << "no headless OpenGL 4.1 context";
        while (glGetError() != GL_NO_ERROR) {
        }
        ASSERT_TRUE(kt::buildRibbonProgram(program)) << program.log;
        ASSERT_TRUE(target.create(W, H));
    }
    void TearDown() override {
        program.release();
        strip.release();
        mesh.release();
        target.release();
        kt::resetGlState(0, 0, 0, 1, 1);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    kt::FrameParams params(int style) const {
        kt::FrameParams p;
        p.styleValue = (float)style;
        p.gap = 0;
        p.fg[0] = 1, p.fg[1] = 0.5f, p.fg[2] = 0.25f, p.fg[3] = 1;
        p.bg[0] = p.bg[1] = p.bg[2] = p.bg[3] = 0;
        p.alternate = false;
        p.fitDirection = false;
        return p;
    }

    // The ribbon pass of one frame over a cleared target, as the plugin
    // draws it; returns the number of area draws.
    int draw(int style, const kt::FrameParams& p, const kt::AnimationState& anim,
             std::vector<kt::AreaRect> rects = {}) {
        if (rects.empty()) rects.push_back({0, 0, (float)W, (float)H});
        kt::TextUniforms u =
            kt::computeTextUniforms(p, BlockStrip::metrics(), {0, BlockStrip::kAdvance}, anim);
        kt::buildRibbons(geometry, kt::ribbonInputs(style == kt::kRingRibbonStyle, u, anim.phase));
        mesh.upload(geometry.vertices, kt::ribbonAttributeSizes());

        target.clear(0, 0, 0, 0);
        target.bind();
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(program.id);
        strip.bind(program);
        kt::sendTextUniforms(program, u);
        int draws = kt::drawRibbonAreas(program, mesh, rects, 0, 0, W, H, p.fitDirection);
        glDisable(GL_BLEND);
        glUseProgram(0);
        pixels = target.read();
        return draws;
    }

    const Rgba& at(int x, int y) const { return pixels[(size_t)y * W + x]; }

    kt::GlProgram program;
    BlockStrip strip;
    kt::GlMesh mesh;
    kt::RibbonGeometry geometry;
    Target target;
    std::vector<Rgba> pixels;
};

TEST_F(RibbonPass, BandsAreDrawnWhereTheViewPutsThem) {
    strip.create(false); // no letters: the whole band in the text colour
    for (int style : {kt::kTangledRibbonsStyle, kt::kRingRibbonStyle})
        for (double phase : {0.0, 0.3, 0.71}) {
            kt::AnimationState anim;
            anim.phase = phase;
            EXPECT_EQ(draw(style, params(style), anim), 1);
            auto tris = screenTriangles(geometry, {0, 0, (float)W, (float)H}, false);
            int covered = 0, empty = 0, opaque = 0, shadeOk = 0;
            for (int y = 0; y < H; y += 2)
                for (int x = 0; x < W; x += 2) {
                    float lo = 0, hi = 0;
                    int band = bandAt(tris, x, y, H, &lo, &hi);
                    const Rgba& q = at(x, y);
                    if (band == kEmpty) {
                        ++empty;
                        ASSERT_EQ(q.a, 0) << "style " << style << " ink at " << x << "," << y;
                    } else if (band >= 0) {
                        ++covered;
                        // Opaque but where a band seen edge-on folds over
                        // itself within a pixel.
                        opaque += q.a >= 250;
                        // The text colour (1, 0.5, 0.25) times the shade.
                        ASSERT_NEAR(q.g, q.r * 0.5, 3) << x << "," << y;
                        ASSERT_NEAR(q.b, q.r * 0.25, 3) << x << "," << y;
                        ASSERT_GE(q.r, (0.3 * 255 - 3) * q.a / 255);
                        shadeOk += q.r >= (lo - 0.03) * 255 && q.r <= (hi + 0.03) * 255;
                    }
                }
            EXPECT_GT(covered, W * H / 4 / 20) << "style " << style;
            EXPECT_GT(empty, W * H / 4 / 10) << "style " << style;
            EXPECT_GE(opaque, covered * 98 / 100) << "style " << style << " phase " << phase;
            EXPECT_GT(shadeOk, covered * 9 / 10) << "style " << style << " phase " << phase;
        }
}

TEST_F(RibbonPass, AlternateRunsBandOneTheOtherWay) {
    // Letters over the first half of each period; bands 0 and 2 in red, band
    // 1 in green (colour mode Alternate Rows), the letters in opaque blue so
    // that no band shows through another's letters.
    halfInk(strip);
    kt::FrameParams p = params(kt::kTangledRibbonsStyle);
    p.colorMode = 1;
    p.bg[2] = p.bg[3] = 1;
    p.fg[0] = 1, p.fg[1] = 0, p.fg[2] = 0;
    p.col2[0] = 0, p.col2[1] = 1, p.col2[2] = 0, p.col2[3] = 1;
    const double P = BlockStrip::kAdvance, s = P / 4;
    kt::AnimationState anim;
    anim.phase = 0.2;

    anim.scroll = s;
    p.alternate = true;
    draw(kt::kTangledRibbonsStyle, p, anim);
    const std::vector<Rgba> alternate = pixels;
    p.alternate = false;
    draw(kt::kTangledRibbonsStyle, p, anim);
    const std::vector<Rgba> forwards = pixels;
    anim.scroll = 2 * P - s;
    draw(kt::kTangledRibbonsStyle, p, anim);
    const std::vector<Rgba> backwards = pixels;

    auto tris = screenTriangles(geometry, {0, 0, (float)W, (float)H}, false);
    auto same = [](const Rgba& a, const Rgba& b) {
        return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
    };
    int outer = 0, outerSame = 0, band1 = 0, band1Backwards = 0, band1Changed = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int band = bandAt(tris, x, y, H);
            if (band < 0) continue;
            const size_t i = (size_t)y * W + x;
            if (band == 1) {
                ++band1;
                // Band 1 runs as if the scroll went the other way...
                band1Backwards += same(alternate[i], backwards[i]);
                band1Changed += !same(alternate[i], forwards[i]);
            } else {
                ++outer;
                // ... bands 0 and 2 as without Alternate.
                outerSame += same(alternate[i], forwards[i]);
            }
        }
    EXPECT_GT(outer, 100);
    EXPECT_GT(band1, 100);
    // All but the odd pixel where one band's edge crosses another's.
    EXPECT_GE(outerSame, outer * 98 / 100);
    EXPECT_GE(band1Backwards, band1 * 98 / 100);
    // A quarter period the other way turns letters into gaps and back.
    EXPECT_GT(band1Changed, band1 / 4);
}

// Hue of a colour in 0..1.
double hueOf(double r, double g, double b) {
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    if (mx - mn < 1e-6) return 0;
    double h;
    if (mx == r)
        h = std::fmod((g - b) / (mx - mn), 6.0);
    else if (mx == g)
        h = (b - r) / (mx - mn) + 2;
    else
        h = (r - g) / (mx - mn) + 4;
    h /= 6;
    return h < 0 ? h + 1 : h;
}

TEST_F(RibbonPass, ColourModesColourTheBands) {
    strip.create(false);
    const float fg[4] = {1, 0.2f, 0.1f, 1}, col2[4] = {0.1f, 0.3f, 1, 1};
    const struct {
        int mode;
        double phase;
        double hue[3]; // of bands 0, 1, 2
    } cases[] = {
        // Rainbow: a third of a hue cycle apart, moving on with the phase.
        {2, 0.0, {0, 1.0 / 3, 2.0 / 3}},
        {2, 0.25, {0.25, 0.25 + 1.0 / 3, 0.25 + 2.0 / 3}},
        // Gradient: every band the mix halfway between Foreground and Color 2.
        {3, 0.0, {-1, -1, -1}},
    };
    const double gradientHue = hueOf(0.55, 0.25, 0.55);
    for (const auto& c : cases) {
        kt::FrameParams p = params(kt::kTangledRibbonsStyle);
        p.colorMode = c.mode;
        std::copy(fg, fg + 4, p.fg);
        std::copy(col2, col2 + 4, p.col2);
        kt::AnimationState anim;
        anim.phase = c.phase;
        draw(kt::kTangledRibbonsStyle, p, anim);
        auto tris = screenTriangles(geometry, {0, 0, (float)W, (float)H}, false);
        int seen[3] = {0, 0, 0};
        for (int y = 0; y < H; y += 2)
            for (int x = 0; x < W; x += 2) {
                int band = bandAt(tris, x, y, H);
                if (band < 0) continue;
                const Rgba& q = at(x, y);
                double want = c.hue[band] < 0 ? gradientHue : c.hue[band];
                double got = hueOf(q.r, q.g, q.b);
                double d = std::fabs(got - want);
                EXPECT_LT(std::min(d, 1 - d), 0.03)
                    << "mode " << c.mode << " band " << band << " at " << x << "," << y;
                ++seen[band];
            }
        for (int b = 0; b < 3; ++b) EXPECT_GT(seen[b], 10) << "mode " << c.mode << " band " << b;
    }
}

TEST_F(RibbonPass, InvertOnATransparentBackgroundLeavesOnlyTheLetters) {
    const int style = kt::kRingRibbonStyle;
    kt::AnimationState anim;
    anim.phase = 0.4;
    kt::FrameParams p = params(style);

    // Without letters: the band in the text colour, or with Invert nothing.
    strip.create(false);
    draw(style, p, anim);
    int band = 0;
    for (const Rgba& q : pixels) band += q.a > 0;
    EXPECT_GT(band, W * H / 20);
    p.invert = true;
    draw(style, p, anim);
    for (const Rgba& q : pixels) ASSERT_EQ(q.a, 0);

    // With letters over half of each period: Invert shows them, opaque in
    // the text colour, and nothing of the band around them.
    strip.release();
    halfInk(strip);
    draw(style, p, anim);
    auto tris = screenTriangles(geometry, {0, 0, (float)W, (float)H}, false);
    int letters = 0, covered = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int b = bandAt(tris, x, y, H);
            const Rgba& q = at(x, y);
            if (b == kEmpty) {
                ASSERT_EQ(q.a, 0) << x << "," << y;
            }
            if (b < 0) continue;
            ++covered;
            letters += q.a > 200;
        }
    EXPECT_GT(letters, covered / 8);
    EXPECT_LT(letters, covered * 7 / 8);
}

TEST_F(RibbonPass, EachAreaGetsItsOwnScissoredCopy) {
    strip.create(false);
    const int style = kt::kRingRibbonStyle;
    kt::FrameParams p = params(style);
    p.fitDirection = true;
    kt::AnimationState anim;
    anim.phase = 0.15;
    const std::vector<kt::AreaRect> rects = {
        {4, 10, 70, 60},    // wide: as it is
        {100, 2, 40, 86},   // tall: turned
        {80, 80, 0.5f, 9},  // narrower than a pixel: no draw
        {150, 3, 9, 0.9f},  // lower than a pixel: no draw
        {NAN, 0, 10, 10},   // not a rectangle: no draw
        {90, 40, 1e30f, 5}, // absurdly wide: drawn, scissor held in range
    };
    EXPECT_EQ(draw(style, p, anim, rects), 3);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    int inFirst = 0, inSecond = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double gx = x + 0.5, gy = H - y - 0.5;
            auto in = [&](const kt::AreaRect& r) {
                return gx > r.x && gx < r.x + r.width && gy > r.y && gy < r.y + r.height;
            };
            const Rgba& q = at(x, y);
            if (in(rects[0])) {
                inFirst += q.a > 0;
            } else if (in(rects[1])) {
                inSecond += q.a > 0;
            } else if (!(gy > 40 && gy < 45 && gx > 90)) {
                ASSERT_EQ(q.a, 0) << "outside every area at " << x << "," << y;
            }
        }
    EXPECT_GT(inFirst, 70 * 60 / 20);
    EXPECT_GT(inSecond, 40 * 86 / 20);

    // Each rectangle shows the bands in its own frame; the tall one turned.
    for (int r = 0; r < 2; ++r) {
        auto tris = screenTriangles(geometry, rects[(size_t)r], r == 1);
        int agree = 0, sure = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double gx = x + 0.5, gy = H - y - 0.5;
                const kt::AreaRect& a = rects[(size_t)r];
                if (!(gx > a.x + 2 && gx < a.x + a.width - 2 && gy > a.y + 2 && gy < a.y + a.height - 2))
                    continue;
                int b = bandAt(tris, x, y, H);
                if (b == kUnsure) continue;
                ++sure;
                agree += (b >= 0) == (at(x, y).a > 250);
            }
        EXPECT_GT(sure, 500);
        // Where a band folds over itself a pixel may sit on its edge.
        EXPECT_GE(agree, sure * 99 / 100) << "area " << r;
    }
}

} // namespace
