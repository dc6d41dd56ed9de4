// "Weight" and "Weight React": how a frame's weight is split between a face's
// weight axis and the level at which the field is read, and how far the
// level may move. (Whole frames measured on the picture are among the
// plugin's frames.)
#include "typography/frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Weight, FrameWeightAddsTheReactedAudioLevel) {
    const struct {
        float weight, react, level, want;
    } cases[] = {
        {0, 0, 1, 0},
        {0.5f, 0, 1, 0.5f},
        {0.25f, 1, 0.5f, 0.75f},
        {1, 1, 1, 2},
        {-1, 0.5f, 1, -0.5f},
        {1, 1, 5, 2},
        {-3, 0, 0, -2},
        {NAN, 1, 0.5f, 0.5f},
        {0.5f, NAN, 1, 0.5f},
        {0.5f, 1, INFINITY, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(kt::frameWeight(c.weight, c.react, c.level), c.want)
            << c.weight << " + " << c.react << " x " << c.level;
}

TEST(Weight, SplitBetweenTheAxisAndTheFieldLevel) {
    const kt::WeightRoom none{}, both{true, true, true}, heaviest{true, true, false},
        lightest{true, false, true};
    const struct {
        float weight;
        kt::WeightRoom room;
        float axis, shader;
    } cases[] = {
        // No axis: the field level takes the weight, up to ±1.
        {0.3f, none, 0, 0.3f},
        {-1, none, 0, -1},
        {1.7f, none, 0, 1},
        // An axis with room both ways: the axis, in steps of 1/32; the
        // field level only past its ends.
        {0.3f, both, 10.f / 32, 0},
        {-0.51f, both, -16.f / 32, 0},
        {1, both, 1, 0},
        {1.4f, both, 1, 0.4f},
        {-2, both, -1, -1},
        // A face at the axis' end: that side is the field level's.
        {0.6f, heaviest, 0, 0.6f},
        {-0.6f, heaviest, -19.f / 32, 0},
        {-0.6f, lightest, 0, -0.6f},
        {1.5f, lightest, 1, 0.5f},
        {NAN, both, 0, 0},
    };
    for (const auto& c : cases) {
        const kt::WeightSplit s = kt::splitWeight(c.weight, c.room);
        EXPECT_FLOAT_EQ(s.axis, c.axis) << c.weight << " axis " << c.room.axis;
        EXPECT_FLOAT_EQ(s.shader, c.shader) << c.weight << " axis " << c.room.axis;
    }
}

TEST(Weight, TheFieldLevelMovesWithinTheSpreadCountersAndLetters) {
    // A 128 px em with a pad of 29: +1 is 0.032 em out, -1 0.018 em in,
    // unless a bound comes first.
    const struct {
        float weight, counter, ink, want;
    } cases[] = {
        {1, 0, 0, 4.096f},   {0.5f, 0, 0, 2.048f},
        {-1, 0, 0, -2.304f}, {1, 5, 0, 3.f},   // 0.6 of a counter 5 px deep
        {1, 50, 0, 4.096f},  {-1, 0, 4, -2.f}, // half a letter 4 px deep
        {0, 5, 4, 0},        {NAN, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(kt::weightShift(c.weight, 128, 29, c.counter, c.ink), c.want, 1e-4)
            << c.weight << " counter " << c.counter << " ink " << c.ink;
    // The spread bounds both ways: 0.4 pads.
    EXPECT_FLOAT_EQ(kt::weightShift(1, 256, 6, 0, 0), 2.4f);
    EXPECT_FLOAT_EQ(kt::weightShift(-1, 256, 6, 0, 0), -2.4f);
    // The uniform carries it.
    kt::FrameParams p;
    p.shaderWeight = 1;
    kt::StripMetrics m;
    m.size = 128;
    m.pad = 29;
    EXPECT_FLOAT_EQ(kt::computeTextUniforms(p, m, {}, {}).weight, 4.096f);
    m.size = 0; // no strip yet
    EXPECT_FLOAT_EQ(kt::computeTextUniforms(p, m, {}, {}).weight, 0.f);
}

} // namespace
