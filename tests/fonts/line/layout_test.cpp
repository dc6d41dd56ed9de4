// Strip numbers that follow from the size alone: the spread in pixels and
// the folding of wide strips into row bands.
#include "fonts/line/strip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(StripPad, SpreadInPixels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float size, spread;
        int32_t pad;
    } cases[] = {
        {96, 0.22f, 22},  {256, 0.22f, 57}, // ceil(56.32)
        {8, 0.01f, 6},                      // clamped to 0.06, at least 6
        {200, 0.01f, 12},                   // ceil(0.06 × 200)
        {100, 0.9f, 50},                    // clamped to 0.5
        {100, nan, 6},                      // not a number counts as 0.06
    };
    for (const Case& c : cases)
        EXPECT_EQ(kt::fonts::stripPad(c.size, c.spread), c.pad) << c.size << " " << c.spread;
}

TEST(BandLayout, FoldsStripsWiderThanABand) {
    struct Case {
        int32_t stripW, stripH, pad, maxTex;
        int32_t texW, texH, seg, rows, margin;
        bool fits;
    } cases[] = {
        {4096, 150, 22, 16384, 4096, 150, 4096, 1, 0, true},  // widest unfolded strip
        {4097, 150, 22, 16384, 4096, 300, 4044, 2, 26, true}, // one column more: two bands
        {8088, 150, 22, 16384, 4096, 300, 4044, 2, 26, true}, // exactly two bands
        {8089, 150, 22, 16384, 4096, 450, 4044, 3, 26, true},
        {400000, 430, 57, 16384, 4096, 430 * 101, 3974, 101, 61, false}, // taller than the limit
        {3000, 100, 10, 2048, 2048, 200, 2020, 2, 14, true},             // a smaller limit narrows the bands
        {100, 20000, 10, 16384, 100, 20000, 100, 1, 0, false},           // a strip taller than the limit
    };
    for (const Case& c : cases) {
        const kt::fonts::BandLayout b = kt::fonts::bandLayout(c.stripW, c.stripH, c.pad, c.maxTex);
        EXPECT_EQ(b.texW, c.texW) << c.stripW;
        EXPECT_EQ(b.texH, c.texH) << c.stripW;
        EXPECT_EQ(b.seg, c.seg) << c.stripW;
        EXPECT_EQ(b.rows, c.rows) << c.stripW;
        EXPECT_EQ(b.margin, c.margin) << c.stripW;
        EXPECT_EQ(b.fits, c.fits) << c.stripW;
        if (b.rows > 1) {
            // Every strip column lies in some band: rows × seg covers the strip.
            EXPECT_GE((int64_t)b.rows * b.seg, c.stripW);
            EXPECT_LT((int64_t)(b.rows - 1) * b.seg, c.stripW);
        }
    }
}

TEST(MipLevels, HalvedSizesAndRoundedMeans) {
    // 5 × 3: levels of 2 × 1 and 1 × 1; the odd column and row are not read.
    const uint8_t image[] = {
        0,   10,  20,  30,  255, //
        1,   11,  21,  31,  255, //
        255, 255, 255, 255, 255, //
    };
    const std::vector<kt::fonts::MipLevel> m = kt::fonts::mipLevels(image, 5, 3);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].width, 2);
    EXPECT_EQ(m[0].height, 1);
    EXPECT_EQ(m[0].pixels, (std::vector<uint8_t>{6, 26})); // (0+10+1+11+2)/4, (20+30+21+31+2)/4
    EXPECT_EQ(m[1].width, 1);
    EXPECT_EQ(m[1].height, 1);
    EXPECT_EQ(m[1].pixels, (std::vector<uint8_t>{16})); // a side of 1 is not halved
    // A column: only the height halves.
    const uint8_t column[] = {100, 200, 50, 51};
    const std::vector<kt::fonts::MipLevel> c = kt::fonts::mipLevels(column, 1, 4);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].pixels, (std::vector<uint8_t>{150, 51}));
    EXPECT_EQ(c[1].pixels, (std::vector<uint8_t>{101}));
    // A row wide enough for the vector loop: texels x and x + 1 of two
    // equal rows average to x + 0.5, rounded up.
    std::vector<uint8_t> wide(2 * 100);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = (uint8_t)(i % 100);
    const std::vector<kt::fonts::MipLevel> w = kt::fonts::mipLevels(wide.data(), 100, 2);
    ASSERT_FALSE(w.empty());
    ASSERT_EQ(w[0].pixels.size(), 50u);
    for (int x = 0; x < 50; ++x) EXPECT_EQ(w[0].pixels[(size_t)x], 2 * x + 1) << x;
    EXPECT_TRUE(kt::fonts::mipLevels(column, 1, 1).empty());
    EXPECT_TRUE(kt::fonts::mipLevels(nullptr, 4, 4).empty());
}

} // namespace
