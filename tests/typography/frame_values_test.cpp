// The per-frame numbers of the typography effect: strip size tiers, the
// animation clock, audio smoothing, letter cells and uniform values.
#include "typography/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(StripSize, RowHeightChoosesTheTier) {
    struct Case {
        double outputHeight;
        float rows, span, rowGap;
        bool large;
        float size;
    } cases[] = {
        {1080, 13, 1, 0.15f, false, 96},                                      // r = 72.2
        {1080, 13, 1, 0.15f, true, 192},                                      // Tunnel: r = 216.7
        {1080, 0.2f, 1, 0.15f, false, 256},                                   // rows read as 1
        {1080, 500, 1, 0.15f, true, 96},                                      // rows read as 60
        {1080, 13, 0.05f, 0.15f, true, 96}, {2160, 13, 1, 0.15f, false, 128}, // r = 144.3
        {1080, 4, 1, 2.0f, false, 96},                                        // r = 90
        {1080, 4, 1, 0.f, false, 256},                                        // r = 270
    };
    for (const Case& c : cases) {
        double r = kt::rowHeightEstimate(c.outputHeight, c.span, c.rows, c.rowGap, c.large);
        EXPECT_EQ(kt::stripSizeTier(r), c.size) << "r = " << r;
    }
    EXPECT_NEAR(kt::rowHeightEstimate(1080, 1, 13, 0.15f, false), 72.24, 0.01);
    // Tier edges: at most 110, 170, 260.
    struct Edge {
        double r;
        float size;
    } edges[] = {{0, 96},       {110, 96},  {110.01, 128}, {170, 128},
                 {170.01, 192}, {260, 192}, {260.01, 256}, {1e9, 256}};
    for (const Edge& e : edges) EXPECT_EQ(kt::stripSizeTier(e.r), e.size) << e.r;
}

kt::AnimationStep stepOf(double dt, float speed, double lineHeight, double period) {
    kt::AnimationStep s;
    s.deltaTime = dt;
    s.speed = speed;
    s.lineHeight = lineHeight;
    s.period = period;
    return s;
}

TEST(Animation, ScrollStaysInTwoPeriodsEitherWay) {
    const double lineHeight = 140, period = 333;
    for (float speed : {1.f, -1.f, 10.f, -10.f}) {
        kt::AnimationState a;
        double unwrapped = 0;
        for (int i = 0; i < 600; ++i) {
            double before = a.scroll;
            kt::advanceAnimation(a, stepOf(1.0 / 60, speed, lineHeight, period));
            unwrapped += speed * lineHeight * 1.2 / 60;
            ASSERT_GE(a.scroll, 0);
            ASSERT_LT(a.scroll, 2 * period);
            // The step is the scroll speed, modulo the wrap.
            double moved = std::remainder(a.scroll - before, 2 * period);
            ASSERT_NEAR(moved, speed * lineHeight * 1.2 / 60, 1e-6);
        }
        EXPECT_NEAR(a.scroll, unwrapped - 2 * period * std::floor(unwrapped / (2 * period)), 1e-6);
    }
    // A capped 0.1 s frame moves at most 0.12 line heights per unit of speed.
    kt::AnimationState a;
    kt::advanceAnimation(a, stepOf(0.1, 1, lineHeight, period));
    EXPECT_NEAR(a.scroll, 0.12 * lineHeight, 1e-9);
}

TEST(Animation, PhaseTravelTimeRateAndRestart) {
    kt::AnimationState a;
    kt::AnimationStep s = stepOf(0.1, 1, 100, 500);
    for (int i = 0; i < 85; ++i) kt::advanceAnimation(a, s);  // 8.5 s
    EXPECT_NEAR(a.phase, 0.0625, 1e-9);                       // one cycle per 8 s
    EXPECT_NEAR(a.travel, 5.1, 1e-9);                         // 0.6 rows per second
    for (int i = 0; i < 200; ++i) kt::advanceAnimation(a, s); // 28.5 s in all
    EXPECT_NEAR(a.travel, std::fmod(0.6 * 28.5, 12.0), 1e-9);
    EXPECT_LT(a.phase, 1.0);

    // Time Rate 0 freezes phase and travel while the text scrolls on.
    kt::AnimationState frozen = a;
    s.timeRate = 0;
    kt::advanceAnimation(frozen, s);
    EXPECT_EQ(frozen.phase, a.phase);
    EXPECT_EQ(frozen.travel, a.travel);
    EXPECT_NE(frozen.scroll, a.scroll);

    // Restart: phase and travel from 0, the scroll from 0 plus this frame.
    s.timeRate = 1;
    s.restart = true;
    kt::advanceAnimation(a, s);
    EXPECT_NEAR(a.phase, 0.0125, 1e-12);
    EXPECT_NEAR(a.travel, 0.06, 1e-12);
    EXPECT_NEAR(a.scroll, 12, 1e-9);
}

TEST(Animation, AudioAttacksFastAndReleasesSlowly) {
    kt::AnimationState a;
    kt::AnimationStep s = stepOf(1.0 / 60, 1, 100, 500);
    s.rawAudio = 1; // elements 0..2 at full scale
    kt::advanceAnimation(a, s);
    EXPECT_NEAR(a.audioLevel, 0.6f, 1e-6);
    kt::advanceAnimation(a, s);
    EXPECT_NEAR(a.audioLevel, 0.84f, 1e-6);
    s.rawAudio = 0;
    float level = a.audioLevel;
    for (int i = 0; i < 5; ++i) {
        kt::advanceAnimation(a, s);
        EXPECT_NEAR(a.audioLevel, level * 0.92f, 1e-6);
        level = a.audioLevel;
    }
    // Half scale is already the top; values a host should not send count as
    // silence instead of poisoning the level.
    kt::AnimationState b;
    s.rawAudio = 0.5f;
    kt::advanceAnimation(b, s);
    EXPECT_NEAR(b.audioLevel, 0.6f, 1e-6);
    for (float bad : {NAN, INFINITY, -5.f}) {
        kt::AnimationState c = b;
        s.rawAudio = bad;
        kt::advanceAnimation(c, s);
        EXPECT_NEAR(c.audioLevel, 0.6f * 0.92f, 1e-6) << bad;
    }
}

TEST(LetterCells, PenPositionsThenTheAdvance) {
    struct Case {
        int letters;
        int count;
    } cases[] = {{0, 0}, {1, 1}, {5, 5}, {127, 127}, {128, 127}, {200, 127}};
    for (const Case& c : cases) {
        std::vector<float> pens;
        for (int i = 0; i < c.letters; ++i) pens.push_back(10.f * i + 0.5f);
        float advance = 10.f * c.letters + 3.f;
        pens.push_back(advance);
        float out[kt::kCellSlots];
        std::fill(out, out + kt::kCellSlots, -1.f);
        ASSERT_EQ(kt::fillCells(pens, out), c.count) << c.letters;
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(out[i], pens[(size_t)i]);
        EXPECT_EQ(out[c.count], advance);
        for (int i = c.count + 1; i < kt::kCellSlots; ++i) EXPECT_EQ(out[i], 0.f);
    }
    float out[kt::kCellSlots];
    EXPECT_EQ(kt::fillCells({}, out), 0);
    for (float f : out) EXPECT_EQ(f, 0.f);
}

TEST(LetterCells, CountedWhenShortAndLeftToRightElseHalved) {
    struct Case {
        std::vector<float> pens; // then the advance
        int counted;
    } cases[] = {
        {{0, 40}, 1},
        {{0, 40, 75, 120}, 3},
        {{0, 40, 40, 120}, 3}, // a cell without width
        {{0, 40, 30, 120}, 0}, // a negative letter space moves a cell left
        {{0, 40, 75, 60}, 0},  // the advance before the last cell
        {{}, 0},
    };
    for (const Case& c : cases) {
        float gx[kt::kCellSlots];
        const int cells = kt::fillCells(c.pens, gx);
        EXPECT_EQ(kt::countedCells(gx, cells), c.counted) << cells << " cells";
    }
    for (int letters : {kt::kCountedCellLimit, kt::kCountedCellLimit + 1, 200}) {
        std::vector<float> pens;
        for (int i = 0; i <= letters; ++i) pens.push_back(10.f * i);
        float gx[kt::kCellSlots];
        const int cells = kt::fillCells(pens, gx);
        EXPECT_EQ(kt::countedCells(gx, cells), letters <= kt::kCountedCellLimit ? letters : 0) << letters;
    }
}

TEST(TextUniforms, ValuesFromParametersStripAndClock) {
    kt::FrameParams p;
    p.styleValue = 19;
    p.rows = 500;
    p.rowGap = 0.3f;
    p.textSpan = 0.8f;
    p.textWidth = 4.5f;
    p.gap = 0.5f;
    p.warp = 1.7f;
    p.twist = 0.9f;
    p.angleDegrees = 90;
    p.textFill = 0.4f;
    p.audioReact = 0.5f;
    p.colorMode = 2;
    p.invert = true;
    p.alternate = false;
    p.fitDirection = false;
    const float fg[4] = {0.1f, 0.2f, 0.3f, 0.4f}, col2[4] = {2, -1, 0.5f, 1}, bg[4] = {0, 0, 0, 1};
    std::copy(fg, fg + 4, p.fg);
    std::copy(col2, col2 + 4, p.col2);
    std::copy(bg, bg + 4, p.bg);
    kt::StripMetrics m;
    m.originX = 22;
    m.baseline = 22 + 88;
    m.ascent = 88;
    m.descent = -24;
    m.period = 400;
    kt::AnimationState a;
    a.scroll = 123.5;
    a.phase = 0.25;
    a.travel = 7.5;
    a.audioLevel = 0.84f;
    std::vector<float> cells = {0, 50, 100, 400};

    kt::TextUniforms u = kt::computeTextUniforms(p, m, cells, a);
    const float tm[4] = {22, 22, 112, 600};
    const float tm2[4] = {88.f / 112.f, 3, 0, 3}; // three cells left to right: counted
    const float lay[4] = {60, 0.3f, 0.8f, 4.5f};
    const float anim[4] = {123.5f, 0.25f, 7.5f, 0.42f};
    const float fx[4] = {1.7f, 0.9f, 1.5707964f, 0.4f};
    const float mode[4] = {19, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(u.tm[i], tm[i]) << i;
        EXPECT_FLOAT_EQ(u.tm2[i], tm2[i]) << i;
        EXPECT_FLOAT_EQ(u.lay[i], lay[i]) << i;
        EXPECT_FLOAT_EQ(u.anim[i], anim[i]) << i;
        EXPECT_FLOAT_EQ(u.fx[i], fx[i]) << i;
        EXPECT_EQ(u.fg[i], fg[i]);
        EXPECT_EQ(u.col2[i], col2[i]); // colours go unclamped
        EXPECT_EQ(u.bg[i], bg[i]);
        EXPECT_EQ(u.mode[i], mode[i]) << i;
    }
    EXPECT_EQ(u.fx[2], 1.5707964f);
    EXPECT_EQ(u.gx[2], 100.f);
    EXPECT_EQ(u.gx[3], 400.f);

    // Rows below 1 read as 1; a line box never below 1 pixel; the period
    // never below 1 nor infinite.
    p.rows = 0.2f;
    p.gap = -3;
    m.ascent = 0.2f;
    m.descent = 0;
    u = kt::computeTextUniforms(p, m, cells, a);
    EXPECT_EQ(u.lay[0], 1.f);
    EXPECT_EQ(u.tm[2], 1.f);
    EXPECT_EQ(u.tm[3], 1.f);
    p.gap = 3e38f;
    u = kt::computeTextUniforms(p, m, cells, a);
    EXPECT_TRUE(std::isfinite(u.tm[3]));
}

TEST(TextUniforms, LayoutValuesThatWouldDivideByZeroAreHeldInRange) {
    kt::FrameParams p;
    kt::StripMetrics m;
    m.ascent = 80;
    m.descent = -20;
    m.period = 300;
    struct Case {
        float rowGap, textSpan, audioReact;
        float sentGap, sentSpan, sentAudio;
    } cases[] = {
        {0.15f, 1.f, 1.f, 0.15f, 1.f, 0.5f}, // in range: as set
        {-1.f, 0.f, -4.f, 0.f, 0.05f, 0.f},  // gap -1 and span 0 would divide by zero
        {1e30f, -2.f, 0.f, 2.f, 0.05f, 0.f}, // a huge gap makes g = 1 in floats
        {2.f, 0.05f, 3.f, 2.f, 0.05f, 1.5f}, // the range ends themselves
    };
    kt::AnimationState a;
    a.audioLevel = 0.5f;
    for (const Case& c : cases) {
        p.rowGap = c.rowGap;
        p.textSpan = c.textSpan;
        p.audioReact = c.audioReact;
        kt::TextUniforms u = kt::computeTextUniforms(p, m, {}, a);
        EXPECT_EQ(u.lay[1], c.sentGap);
        EXPECT_EQ(u.lay[2], c.sentSpan);
        EXPECT_FLOAT_EQ(u.anim[3], c.sentAudio);
        EXPECT_EQ(u.tm2[1], 0.f);
    }
}

} // namespace
