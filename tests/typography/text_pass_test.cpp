// The text program drawn in a real headless GL context: the rows land where
// the layout puts them, the video modes and Invert composite as their
// formulas say, and pixels outside every area keep what was there.
#include "tests/typography/text_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using kt::test::BlockStrip;
using kt::test::Rgba;
using kt::test::Target;
using kt::test::TextPass;

// Rows, measured from the top of the area in pixels: [top, bottom) of each
// letter box, from the layout's own definition (a block of N rows covering
// `span` of the height, centred; each letter box centred in its row with
// g / 2 of the row empty above and below).
std::vector<std::pair<double, double>> letterBoxes(double areaHeight, int rows, double span, double rowGap) {
    double g = rowGap / (1 + rowGap);
    double pitch = span / rows * areaHeight;
    double top = (1 - span) / 2 * areaHeight;
    std::vector<std::pair<double, double>> boxes;
    for (int r = 0; r < rows; ++r)
        boxes.push_back({top + (r + g / 2) * pitch, top + (r + 1 - g / 2) * pitch});
    return boxes;
}

TEST_F(TextPass, RowsOfInkExactlyWhereTheLayoutPutsThem) {
    struct Case {
        int rows;
        float span, rowGap;
    } cases[] = {{1, 0.5f, 1}, {3, 0.6f, 1}, {7, 0.9f, 1}, {5, 1.f, 0.5f}, {2, 0.3f, 2}};
    const int W = 96, H = 240;
    wholeOutput(W, H);
    for (const Case& c : cases) {
        kt::FrameParams p;
        p.styleValue = 19; // Rows
        p.rows = (float)c.rows;
        p.textSpan = c.span;
        p.rowGap = c.rowGap;
        p.fitDirection = false; // the area is tall; keep the rows horizontal
        p.fg[0] = 1, p.fg[1] = 0, p.fg[2] = 0, p.fg[3] = 1;
        p.bg[3] = 0;
        target.clear(0, 0, 1, 1);
        draw(p, ink, 0);
        std::vector<Rgba> px = target.read();
        auto boxes = letterBoxes(H, c.rows, c.span, c.rowGap);
        int inkRows = 0;
        for (int y = 0; y < H; ++y) {
            double centre = y + 0.5;
            bool inside = false;
            double distance = 1e9; // to the nearest box edge, in pixels
            for (auto& b : boxes) {
                inside = inside || (centre > b.first && centre < b.second);
                distance = std::min({distance, std::fabs(centre - b.first), std::fabs(centre - b.second)});
            }
            if (distance < 2.5) continue; // the anti-aliased edge
            inkRows += inside;
            for (int x = 0; x < W; ++x) {
                const Rgba& q = px[(size_t)y * W + x];
                if (inside) {
                    ASSERT_TRUE(q.r > 250 && q.a > 250 && q.b < 5)
                        << c.rows << " rows: no ink at " << x << "," << y << " (" << (int)q.r << ","
                        << (int)q.a << ")";
                } else {
                    ASSERT_TRUE(q.r < 5 && q.a < 5) << c.rows << " rows: ink at " << x << "," << y << " ("
                                                    << (int)q.r << "," << (int)q.a << ")";
                }
            }
        }
        EXPECT_GT(inkRows, 0);
    }
}

TEST_F(TextPass, TallAreasAndTheAngleTurnTheRows) {
    // Three rows with wide gaps: turned, the ink forms columns instead of
    // rows. Only a clearly tall area turns, and only with Fit Direction.
    struct Case {
        int w, h;
        bool fit;
        float angle;
        bool columns;
    } cases[] = {
        {90, 180, true, 0, true},   {90, 180, false, 0, false}, {120, 150, true, 0, false},
        {120, 120, true, 0, false}, {120, 120, true, 90, true}, {120, 120, false, -90, true},
    };
    for (const Case& c : cases) {
        wholeOutput(c.w, c.h);
        kt::FrameParams p;
        p.styleValue = 19;
        p.rows = 3;
        p.textSpan = 0.6f;
        p.rowGap = 1;
        p.fitDirection = c.fit;
        p.angleDegrees = c.angle;
        p.fg[3] = 1;
        target.clear(0, 0, 0, 0);
        draw(p, ink, 0);
        std::vector<Rgba> px = target.read();
        // Ink varies along y within a column (rows) or along x within a row
        // (columns).
        int changesAlongX = 0, changesAlongY = 0;
        for (int y = 1; y < c.h; ++y)
            changesAlongY +=
                (px[(size_t)y * c.w + c.w / 2].a > 127) != (px[(size_t)(y - 1) * c.w + c.w / 2].a > 127);
        for (int x = 1; x < c.w; ++x)
            changesAlongX +=
                (px[(size_t)(c.h / 2) * c.w + x].a > 127) != (px[(size_t)(c.h / 2) * c.w + x - 1].a > 127);
        if (c.columns) {
            EXPECT_GE(changesAlongX, 5) << c.w << "x" << c.h;
            EXPECT_EQ(changesAlongY, 0) << c.w << "x" << c.h;
        } else {
            EXPECT_GE(changesAlongY, 5) << c.w << "x" << c.h;
            EXPECT_EQ(changesAlongX, 0) << c.w << "x" << c.h;
        }
        target.release();
    }
}

struct Colour {
    double r, g, b, a;
    Colour operator*(double k) const { return {r * k, g * k, b * k, a * k}; }
    Colour operator+(const Colour& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
};
Colour premultiplied(const float c[4]) {
    return {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
}

TEST_F(TextPass, VideoModesAndInvertFollowTheirFormulas) {
    const int W = 64, H = 64;
    wholeOutput(W, H);
    kt::FrameParams p;
    p.styleValue = 19;
    p.rows = 1;
    p.textSpan = 0.5f;
    p.rowGap = 0.15f;
    const float fg[4] = {1.f, 0.5f, 0.f, 0.8f}, bg[4] = {0.5f, 0.25f, 1.f, 0.5f};
    std::copy(fg, fg + 4, p.fg);
    std::copy(bg, bg + 4, p.bg);
    const Colour F = premultiplied(fg), B = premultiplied(bg);
    const Colour V = {videoColour.r / 255.0, videoColour.g / 255.0, videoColour.b / 255.0,
                      videoColour.a / 255.0};
    for (float style : {19.f, -1.f}) {
        for (int vm = 0; vm <= 4; ++vm) {
            for (bool invert : {false, true}) {
                for (bool withInk : {false, true}) {
                    p.styleValue = style;
                    p.invert = invert;
                    target.clear(0, 0, 0, 0);
                    draw(p, withInk ? ink : blank, (float)vm);
                    Colour expected;
                    if (style < 0) {
                        expected = vm == 1 ? B + V * (1 - B.a) : B;
                    } else {
                        double c = invert ? (withInk ? 0 : 1) : (withInk ? 1 : 0);
                        switch (vm) {
                        case 1:
                            expected = F * c + (B + V * (1 - B.a)) * (1 - c);
                            break;
                        case 2:
                            expected = V * c + B * (1 - c);
                            break;
                        case 3:
                            expected = B * c + V * (1 - c);
                            break;
                        default:
                            expected = F * c + B * (1 - c);
                            break;
                        }
                    }
                    // The middle of the one letter box.
                    Rgba q = target.read()[(size_t)(H / 2) * W + W / 2];
                    const double got[4] = {q.r / 255.0, q.g / 255.0, q.b / 255.0, q.a / 255.0};
                    const double want[4] = {expected.r, expected.g, expected.b, expected.a};
                    for (int k = 0; k < 4; ++k)
                        EXPECT_NEAR(got[k], std::min(want[k], 1.0), 2.5 / 255)
                            << "style " << style << " video " << vm << " invert " << invert << " ink "
                            << withInk << " channel " << k;
                }
            }
        }
    }
}

TEST_F(TextPass, TheAreaMeshFollowsModeSizeAndTeardown) {
    auto set = std::make_shared<kt::SliceSet>();
    set->width = 100;
    set->height = 100;
    kt::Slice a;
    a.quad[0] = {0, 0}, a.quad[1] = {50, 0}, a.quad[2] = {50, 50}, a.quad[3] = {0, 50};
    a.polygon.assign(a.quad, a.quad + 4);
    a.boundsMax = {50, 50};
    kt::Slice b = a;
    b.isPolygon = true;
    b.polygon = {{60, 60}, {90, 60}, {60, 90}};
    b.quad[0] = {60, 60}, b.quad[1] = {90, 60}, b.quad[2] = {90, 90}, b.quad[3] = {60, 90};
    b.boundsMin = {60, 60}, b.boundsMax = {90, 90};
    set->slices = {a, b};
    set->hash.store(3);

    kt::updateAreasWithSet(areas, true, "all", set, 200, 200);
    EXPECT_EQ(areas.areaCount, 2);
    EXPECT_EQ(mesh.vertexCount, 9);
    // Full Output: one area, although slices and texts are unchanged.
    kt::updateAreasWithSet(areas, false, "all", set, 200, 200);
    EXPECT_EQ(areas.areaCount, 1);
    EXPECT_EQ(mesh.vertexCount, 6);
    // Back to Each Slice, then an output where slice b is under a pixel
    // (slice a is exactly one).
    kt::updateAreasWithSet(areas, true, "all", set, 200, 200);
    EXPECT_EQ(areas.areaCount, 2);
    kt::updateAreasWithSet(areas, true, "all", set, 2, 2);
    EXPECT_EQ(areas.areaCount, 1);
    EXPECT_EQ(mesh.vertexCount, 6);
    // After the GL teardown the same inputs build the mesh again.
    mesh.release();
    kt::updateAreasWithSet(areas, true, "all", set, 2, 2);
    EXPECT_NE(mesh.vao, 0u);
    EXPECT_EQ(mesh.vertexCount, 6);
}

TEST_F(TextPass, OutsideEveryAreaTheFirstPassStays) {
    const int W = 80, H = 60;
    ASSERT_TRUE(target.create(W, H));
    // Two slices of a 160 x 120 composition: the left half, and a triangle in
    // the lower right quarter.
    auto set = std::make_shared<kt::SliceSet>();
    set->width = 160;
    set->height = 120;
    kt::Slice left;
    left.name = "left";
    left.quad[0] = {0, 0}, left.quad[1] = {80, 0}, left.quad[2] = {80, 120}, left.quad[3] = {0, 120};
    left.polygon.assign(left.quad, left.quad + 4);
    left.boundsMin = {0, 0}, left.boundsMax = {80, 120};
    kt::Slice tri;
    tri.name = "tri";
    tri.isPolygon = true;
    tri.polygon = {{80, 60}, {160, 120}, {80, 120}};
    tri.quad[0] = {80, 60}, tri.quad[1] = {160, 60}, tri.quad[2] = {160, 120}, tri.quad[3] = {80, 120};
    tri.boundsMin = {80, 60}, tri.boundsMax = {160, 120};
    set->slices = {left, tri};
    set->hash.store(7);
    kt::updateAreasWithSet(areas, true, "all", set, W, H);
    ASSERT_EQ(areas.areaCount, 2);

    kt::FrameParams p;
    p.styleValue = 19;
    p.bg[0] = 0, p.bg[1] = 1, p.bg[2] = 0, p.bg[3] = 1; // opaque green background
    target.clear(1, 0, 1, 1);                           // what the first pass left
    draw(p, blank, 0);
    std::vector<Rgba> px = target.read();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Composition position of the pixel centre (2 composition pixels
            // per output pixel).
            double cx = (x + 0.5) * 2, cy = (y + 0.5) * 2;
            bool inLeft = cx < 80;
            bool inTri = cx > 80 && cy > 60 && (cy - 60) > (cx - 80) * 60 / 80;
            bool nearEdge = std::fabs(cx - 80) < 2 || std::fabs((cy - 60) - (cx - 80) * 0.75) < 3;
            if (nearEdge) continue;
            const Rgba& q = px[(size_t)y * W + x];
            if (inLeft || inTri)
                ASSERT_TRUE(q.r == 0 && q.g == 255 && q.b == 0) << "not drawn at " << x << "," << y;
            else
                ASSERT_TRUE(q.r == 255 && q.g == 0 && q.b == 255)
                    << "drawn outside the areas at " << x << "," << y;
        }
    }
}

} // namespace
