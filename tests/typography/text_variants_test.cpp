// The text program's specialised variants draw the general variant's picture
// wherever the CPU picks them: fewer strip reads where the layout allows,
// the video read left out or fetched texel for pixel, the mip level from
// the CPU for the affine styles, and the frame's colour mode and fill alone. Each is drawn next to the
// general variant over a field with letters that overhang both ends of their advance.
#include "tests/typography/text_pass.h"
#include "typography/styles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace {

using kt::test::BlockStrip;
using kt::test::Rgba;
using kt::test::TextPass;

// Largest channel difference between two pictures and how many pixels differ
// by more than `tolerance`.
struct Difference {
    int largest = 0;
    int pixels = 0;
};

Difference compare(const std::vector<Rgba>& a, const std::vector<Rgba>& b, int tolerance) {
    Difference d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int channel = std::max({std::abs(a[i].r - b[i].r), std::abs(a[i].g - b[i].g),
                                      std::abs(a[i].b - b[i].b), std::abs(a[i].a - b[i].a)});
        d.largest = std::max(d.largest, channel);
        if (channel > tolerance) ++d.pixels;
    }
    return d;
}

int inkPixels(const std::vector<Rgba>& picture) {
    int n = 0;
    for (const Rgba& p : picture) n += p.r > 128 && p.b < 64; // the yellow text colour
    return n;
}

std::string describe(const kt::TextVariant& v) {
    std::ostringstream s;
    s << "style " << v.styleValue << " reads " << v.stripReads << " video " << v.videoRead << " cpu lod "
      << v.cpuLod << " colour " << v.colorMode << " outline " << v.outline;
    return s.str();
}

class TextVariants : public TextPass {
protected:
    void SetUp() override {
        TextPass::SetUp();
        if (IsSkipped()) return;
        // Discs along the line: one overhanging the pen origin to the left,
        // one in the middle, one past the advance (300) to the right, and a
        // bar along the whole text.
        field.createField([](float x, float y) {
            auto disc = [&](float cx, float cy, float r) { return r - std::hypot(x - cx, y - cy); };
            const float bar = 6.f - std::abs(y - 80.f);
            return std::max({disc(-4.f, 40.f, 14.f), disc(150.f, 50.f, 30.f), disc(306.f, 45.f, 22.f), bar});
        });
    }
    void TearDown() override {
        field.release();
        TextPass::TearDown();
    }

    std::vector<Rgba> picture(const kt::TextVariant& v, const kt::FrameParams& p, float videoMode,
                              GLuint videoTexture, const std::vector<float>& cells) {
        target.clear(0, 0, 0, 0);
        target.bind();
        drawVariant(v, p, field, videoMode, videoTexture, anim, cells);
        return target.read();
    }

    BlockStrip field;
    kt::AnimationState anim;
};

TEST(TextVariantChoice, StripReadsFollowTheLayout) {
    kt::StripMetrics strip = BlockStrip::metrics(); // line height 100, pen origin 10
    strip.width = 400;
    struct Case {
        float originX, width;
        double period;
        int reads;
    } cases[] = {
        {10, 400, 420, 1},  // period past the strip's end
        {10, 400, 400, 1},  // exactly its width
        {10, 400, 399, 2},  // a pixel short: the copies' strips overlap
        {41, 400, 420, 2},  // a left margin wider than the ends' reads
        {40, 400, 420, 1},  // exactly 0.4 line heights
        {10, 400, 80, 2},   // the ends' zones just apart
        {10, 400, 79.5, 3}, // overlapping: both neighbours
        {10, 0, 420, 2},    // width unknown: no single read
    };
    for (const Case& c : cases) {
        strip.originX = c.originX;
        strip.width = c.width;
        EXPECT_EQ(kt::stripReadsFor(strip, c.period), c.reads)
            << "origin " << c.originX << " width " << c.width << " period " << c.period;
    }
}

TEST(TextVariantChoice, EveryVariantHasItsOwnKeyAndTheSetIsBounded) {
    std::vector<std::string> keys;
    for (int32_t style = -1; style < kt::kStyleCount; ++style) {
        const bool affine = kt::isAffineStyle(style);
        std::vector<std::string> styleKeys;
        for (int colour = -1; colour <= 3; ++colour) {
            for (bool outline : {true, false}) {
                const std::vector<kt::TextVariant> variants = kt::textVariantsOf(
                    style, affine, {kt::kVideoNone, kt::kVideoSampled, kt::kVideoFetched}, colour, outline);
                EXPECT_EQ(variants.size(), style < 0 ? 3u : affine ? 18u : 9u) << style;
                for (const kt::TextVariant& v : variants)
                    styleKeys.push_back(kt::textProgramVariant(v).text());
            }
        }
        // The background alone has no colour or fill of its own.
        std::sort(styleKeys.begin(), styleKeys.end());
        styleKeys.erase(std::unique(styleKeys.begin(), styleKeys.end()), styleKeys.end());
        EXPECT_EQ(styleKeys.size(), style < 0 ? 3u : affine ? 18u * 10 : 9u * 10) << style;
        keys.insert(keys.end(), styleKeys.begin(), styleKeys.end());
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    // The frame's colour and fill: a solid fill draws no outline.
    struct Fill {
        int colorMode;
        float textFill;
        int colour;
        bool outline;
    } fills[] = {{0, 1.f, 0, false},
                 {3, 0.98f, 3, false},
                 {2, 0.979f, 2, true},
                 {1, 0.f, 1, true},
                 {7, 1.f, -1, false}};
    for (const Fill& f : fills) {
        kt::FrameParams p;
        p.colorMode = f.colorMode;
        p.textFill = f.textFill;
        kt::TextVariant v;
        kt::setColourAndFill(v, p);
        EXPECT_EQ(v.colorMode, f.colour) << f.colorMode << " " << f.textFill;
        EXPECT_EQ(v.outline, f.outline) << f.colorMode << " " << f.textFill;
    }
    // The general variant is one of its style's specialisations.
    kt::TextVariant general;
    general.styleValue = 19;
    EXPECT_EQ(kt::textProgramVariant(19).text(), kt::textProgramVariant(general).text());
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), kt::textProgramVariant(general).text()));
}

TEST_F(TextVariants, BuiltVariantsStayWithinTheCapacityLeastRecentlyUsedGoFirst) {
    // Two specialisations at most beside the pinned general variant.
    kt::ProgramVariants variants(kt::textProgramSources, 2);
    const kt::ShaderDefines general = kt::textProgramVariant(19);
    variants.pin(general);
    std::vector<kt::ShaderDefines> s;
    for (const kt::TextVariant& v : kt::textVariantsOf(19, true, {kt::kVideoNone}, 0, false))
        s.push_back(kt::textProgramVariant(v));
    ASSERT_GE(s.size(), 4u);
    ASSERT_FALSE(std::find(s.begin(), s.end(), general) != s.end());

    ASSERT_TRUE(variants.get(general)) << variants.lastError();
    ASSERT_TRUE(variants.get(s[0]));
    ASSERT_TRUE(variants.get(s[1]));
    ASSERT_TRUE(variants.get(s[0])); // s[1] is now the one used longest ago
    ASSERT_TRUE(variants.get(s[2]));
    EXPECT_EQ(variants.builtCount(), 3u);
    EXPECT_TRUE(variants.has(general));
    EXPECT_TRUE(variants.has(s[0]));
    EXPECT_FALSE(variants.has(s[1]));
    EXPECT_TRUE(variants.has(s[2]));

    // A variant built in the background makes room the same way once it is
    // taken into use; the pinned general variant, used longest ago of all,
    // stays.
    variants.start(s[3]);
    EXPECT_EQ(variants.state(s[3]), kt::ProgramState::Building);
    EXPECT_EQ(variants.ready(s[3]), nullptr);
    for (int polls = 0; polls < 1000 && variants.state(s[3]) == kt::ProgramState::Building; ++polls)
        variants.poll();
    ASSERT_EQ(variants.state(s[3]), kt::ProgramState::Ready);
    EXPECT_EQ(variants.builtCount(), 3u);
    EXPECT_TRUE(variants.has(general));
    EXPECT_FALSE(variants.has(s[0]));
    EXPECT_TRUE(variants.has(s[2]));
    EXPECT_TRUE(variants.has(s[3]));

    // A deleted variant is built again when asked for, and draws.
    kt::GlProgram* again = variants.get(s[1]);
    ASSERT_TRUE(again);
    EXPECT_NE(again->id, 0u);
    EXPECT_TRUE(glIsProgram(again->id));
    EXPECT_EQ(variants.builtCount(), 3u);
    EXPECT_FALSE(variants.has(s[2]));
    variants.release();
}

TEST_F(TextVariants, FewerStripReadsDrawTheSamePictureWhereTheLayoutAllowsThem) {
    const int W = 160, H = 90;
    wholeOutput(W, H);
    const std::vector<float> oneCell = {0, BlockStrip::kAdvance},
                             threeCells = {0, 100, 200, BlockStrip::kAdvance};
    anim.scroll = 37;
    anim.phase = 0.3;
    for (int32_t style : {0, 19, 1, 24, 27, 28}) {
        for (float gap : {0.4f, 0.f}) {
            kt::FrameParams p;
            p.styleValue = (float)style;
            p.rows = 3;
            p.gap = gap;
            p.textWidth = 1.2f;
            kt::StripMetrics strip = BlockStrip::metrics();
            strip.width = BlockStrip::kW;
            const int allowed = kt::stripReadsFor(strip, kt::stripPeriod(strip, gap));
            ASSERT_EQ(allowed, gap > 0 ? 1 : 2);
            const std::vector<float>& cells = style == 24 ? threeCells : oneCell;
            kt::TextVariant v;
            v.styleValue = style;
            const std::vector<Rgba> general = picture(v, p, 0, video, cells);
            ASSERT_GT(inkPixels(general), W * H / 50) << "style " << style;
            for (int reads = 1; reads <= 2; ++reads) {
                v.stripReads = reads;
                const Difference d = compare(picture(v, p, 0, video, cells), general, 1);
                if (reads >= allowed) {
                    EXPECT_EQ(d.pixels, 0) << describe(v) << " gap " << gap << ", largest " << d.largest;
                } else {
                    // Where the layout needs the neighbours, leaving them out
                    // shows: the comparison sees the overhangs.
                    EXPECT_GT(d.pixels, 0) << describe(v) << " gap " << gap;
                }
            }
        }
    }
}

TEST_F(TextVariants, LetterStylesAndGlitchDrawTheGeneralPictureAtEveryTimeAndWarp) {
    // The general variant finding the cells by halving them, against the
    // same variant counting them and against the solid-fill specialisation
    // with one strip read, at several times and warps: the letters turned,
    // hopping, flipped and stretched into their neighbours, and the glitch's
    // shifted bands and fringes.
    const int W = 160, H = 90;
    wholeOutput(W, H);
    const std::vector<float> cells = {0, 100, 200, BlockStrip::kAdvance};
    struct Moment {
        double phase, scroll;
        float warp;
    } moments[] = {{0.1, 37, 0.5f}, {0.35, 250, 1.4f}, {0.8, 5, 0.25f}, {0.62, 140, 2.f}};
    for (int32_t style : {22, 23, 24, 25, 27}) {
        for (const Moment& m : moments) {
            kt::FrameParams p;
            p.styleValue = (float)style;
            p.rows = 3;
            p.gap = 0.4f;
            p.textWidth = 1.2f;
            p.warp = m.warp;
            anim.phase = m.phase;
            anim.scroll = m.scroll;
            kt::TextVariant general;
            general.styleValue = style;
            halveCells = true;
            const std::vector<Rgba> halved = picture(general, p, 0, video, cells);
            halveCells = false;
            ASSERT_GT(inkPixels(halved), W * H / 50) << "style " << style;
            const Difference counted = compare(picture(general, p, 0, video, cells), halved, 0);
            EXPECT_EQ(counted.pixels, 0)
                << describe(general) << " phase " << m.phase << ", largest " << counted.largest;
            kt::TextVariant frame = general;
            kt::setColourAndFill(frame, p);
            ASSERT_FALSE(frame.outline);
            frame.stripReads = 1;
            frame.videoRead = kt::kVideoNone;
            const Difference d = compare(picture(frame, p, 0, video, cells), halved, 1);
            EXPECT_EQ(d.pixels, 0) << describe(frame) << " phase " << m.phase << ", largest " << d.largest;
        }
    }
}

TEST_F(TextVariants, VideoReadVariantsCompositeTheSameVideo) {
    const int W = 96, H = 54;
    wholeOutput(W, H);
    // An input of the output's size with a different colour in every texel,
    // read with linear filtering as hosts hand it over.
    std::vector<Rgba> texels((size_t)W * H);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = {(uint8_t)(i * 37), (uint8_t)(i * 11 + i / 97), (uint8_t)(i * 5 + 90), 255};
    const GLuint frame = kt::test::rgbaTexture(W, H, texels, GL_LINEAR);

    for (int32_t style : {19, 0, -1}) {
        kt::FrameParams p;
        p.styleValue = (float)style;
        p.rows = 2;
        p.bg[3] = 0.4f;
        for (int mode = 0; mode <= 3; ++mode) {
            kt::TextVariant v;
            v.styleValue = style;
            const std::vector<Rgba> general = picture(v, p, (float)mode, frame, {0, BlockStrip::kAdvance});
            if (mode > 0 && (style >= 0 || mode == 1)) {
                // The video is there to be compared: it shows in many colours
                // (under the background alone only in mode Background).
                std::vector<uint32_t> colours;
                for (const Rgba& c : general)
                    colours.push_back((uint32_t)c.r << 16 | (uint32_t)c.g << 8 | c.b);
                std::sort(colours.begin(), colours.end());
                ASSERT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 100)
                    << "style " << style << " mode " << mode;
            }
            v.videoRead = mode == 0 ? kt::kVideoNone : kt::kVideoFetched;
            const Difference d =
                compare(picture(v, p, (float)mode, frame, {0, BlockStrip::kAdvance}), general, 1);
            EXPECT_EQ(d.pixels, 0) << describe(v) << " mode " << mode << ", largest " << d.largest;
        }
    }
    glDeleteTextures(1, &frame);
}

TEST_F(TextVariants, FetchedVideoStaysInsideTheTexture) {
    // A host texture that reports a used size larger than the texture (or is
    // smaller than the output): the texel-for-pixel read is clamped to the
    // texture's edge texels instead of reading outside it.
    const int W = 8, H = 8;
    wholeOutput(W, H);
    const std::vector<Rgba> texels = {
        {200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}, {200, 200, 0, 255}};
    const GLuint frame = kt::test::rgbaTexture(2, 2, texels, GL_NEAREST);
    kt::FrameParams p;
    p.styleValue = -1; // the background alone: with Background transparent, the video itself
    kt::TextVariant v;
    v.styleValue = -1;
    v.videoRead = kt::kVideoFetched;
    videoMaxUV = 2.f; // four texels across where the texture has two
    const std::vector<Rgba> px = picture(v, p, 1.f, frame, {0, BlockStrip::kAdvance});
    videoMaxUV = 1.f;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Texel column min(x * 4 / 8, 1), row likewise from the bottom.
            const int tx = std::min(x / 2, 1), ty = std::min((H - 1 - y) / 2, 1);
            const Rgba want = texels[(size_t)ty * 2 + tx], got = px[(size_t)y * W + x];
            EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
                << x << "," << y << ": " << (int)got.r << " " << (int)got.g << " " << (int)got.b << " "
                << (int)got.a;
        }
    glDeleteTextures(1, &frame);
}

TEST_F(TextVariants, ColourModeAndFillVariantsDrawTheGeneralPicture) {
    const int W = 160, H = 90;
    wholeOutput(W, H);
    anim.scroll = 23;
    anim.phase = 0.35;
    const std::vector<float> cells = {0, 100, 200, BlockStrip::kAdvance};
    // Rows, Spin (a field value per letter cell) and Glitch (three per
    // pixel).
    for (int32_t style : {19, 24, 27}) {
        for (int colorMode = 0; colorMode <= 3; ++colorMode) {
            for (float textFill : {1.f, 0.5f}) {
                kt::FrameParams p;
                p.styleValue = (float)style;
                p.rows = 3;
                p.textWidth = 1.2f;
                p.colorMode = colorMode;
                p.textFill = textFill;
                p.col2[0] = 0.1f, p.col2[1] = 0.4f, p.col2[2] = 0.9f, p.col2[3] = 1.f;
                kt::TextVariant v;
                v.styleValue = style;
                const std::vector<Rgba> general = picture(v, p, 0, video, cells);
                kt::setColourAndFill(v, p);
                ASSERT_EQ(v.colorMode, colorMode);
                ASSERT_EQ(v.outline, textFill < 0.98f);
                const Difference d = compare(picture(v, p, 0, video, cells), general, 1);
                EXPECT_EQ(d.pixels, 0) << describe(v) << " fill " << textFill << ", largest " << d.largest;
                if (colorMode != 0) continue;
                // The specialised colour and fill with the other variant
                // choices too.
                v.stripReads = 1;
                v.videoRead = kt::kVideoNone;
                const Difference d1 = compare(picture(v, p, 0, video, cells), general, 1);
                EXPECT_EQ(d1.pixels, 0) << describe(v) << " fill " << textFill << ", largest " << d1.largest;
            }
        }
    }
}

TEST_F(TextVariants, ColourModeAndFillVariantsLeaveOutWhatTheFrameDoesNotUse) {
    // The variants really are specialised: drawn with another colour mode
    // or fill than the one they were made for, they keep their own.
    const int W = 160, H = 90;
    wholeOutput(W, H);
    const std::vector<float> cells = {0, 100, 200, BlockStrip::kAdvance};
    kt::FrameParams p;
    p.styleValue = 19;
    p.rows = 3;
    p.textWidth = 1.2f;
    p.colorMode = 2; // Rainbow
    p.textFill = 0.3f;
    kt::TextVariant general;
    general.styleValue = 19;
    const std::vector<Rgba> wanted = picture(general, p, 0, video, cells);
    kt::TextVariant solid = general;
    solid.colorMode = 0;
    EXPECT_GT(compare(picture(solid, p, 0, video, cells), wanted, 8).pixels, W * H / 50);
    kt::TextVariant filled = general;
    filled.outline = false;
    EXPECT_GT(compare(picture(filled, p, 0, video, cells), wanted, 8).pixels, W * H / 100);
}

TEST_F(TextVariants, TheCpuMipLevelMatchesTheDerivativesOfTheAffineStyles) {
    struct Size {
        int w, h;
    } sizes[] = {{160, 90}, {48, 120}};
    struct Layout {
        float rows, textWidth, angle, audio;
    } layouts[] = {{3, 1.2f, 0, 0}, {1, 0.4f, 30, 0}, {9, 2.5f, -120, 0.8f}, {2, 5.f, 90, 0}};
    anim.scroll = 11;
    anim.phase = 0.2;
    int ink = 0;
    for (const Size& size : sizes) {
        wholeOutput(size.w, size.h);
        for (int32_t style = 0; style < kt::kStyleCount; ++style) {
            if (!kt::isAffineStyle(style)) continue;
            for (const Layout& l : layouts) {
                kt::FrameParams p;
                p.styleValue = (float)style;
                p.rows = l.rows;
                p.textWidth = l.textWidth;
                p.angleDegrees = l.angle;
                p.audioReact = 1;
                p.textFill = 0.6f; // the outline, whose width follows the footprint too
                // With the rows alternating, the general variant's footprint
                // jumps where a row meets the next (the scroll changes
                // direction there); the CPU's has no such seam.
                p.alternate = false;
                anim.audioLevel = l.audio;
                const std::vector<float> cells = {0, 100, 200, BlockStrip::kAdvance};
                kt::TextVariant v;
                v.styleValue = style;
                const std::vector<Rgba> general = picture(v, p, 0, video, cells);
                ink += inkPixels(general);
                v.cpuLod = true;
                const Difference d = compare(picture(v, p, 0, video, cells), general, 2);
                EXPECT_LE(d.pixels, size.w * size.h / 500)
                    << describe(v) << " " << size.w << "x" << size.h << " rows " << l.rows << " angle "
                    << l.angle << ", largest " << d.largest;
                EXPECT_LE(d.largest, 8) << describe(v) << " rows " << l.rows << " angle " << l.angle;
            }
        }
    }
    EXPECT_GT(ink, 2000);
}

} // namespace
