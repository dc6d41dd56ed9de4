// Output areas: which slices a "Slices" text selects, how a slice becomes
// triangles with coordinates inside it, and the rectangles of the geometry
// pass. CPU only; the drawing of areas is checked in text_pass_test.cpp.
#include "typography/areas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using kt::Slice;
using kt::SliceSet;
using kt::Vec2d;

// Builds a slice from its outline: the bounds are the running minimum and maximum over every
// point, and the quad is either the bounding box's corners (polygons) or the outline's first four
// points (rectangles). The outline must hold at least one point, and a non-polygon at least four,
// since both are indexed directly.
Slice makeSlice(const std::string& name, const std::string& screen, std::vector<Vec2d> outline,
                bool isPolygon) {
    Slice s;
    s.name = name;
    s.screenName = screen;
    s.isPolygon = isPolygon;
    s.polygon = outline;
    // Both bounds start at the first point, not at zero, so an outline lying wholly at negative or
    // large coordinates still gets its true box.
    s.boundsMin = s.boundsMax = outline[0];
    for (const Vec2d& p : outline) {
        s.boundsMin = {std::min(s.boundsMin.x, p.x), std::min(s.boundsMin.y, p.y)};
        s.boundsMax = {std::max(s.boundsMax.x, p.x), std::max(s.boundsMax.y, p.y)};
    }
    // Quad order is top-left, top-right, bottom-right, bottom-left in y-down pixels; the triangle
    // {0,0},{400,0},{200,300} gets the quad (0,0),(400,0),(400,300),(0,300).
    if (isPolygon) {
        // As the host file gives a polygon without its own rectangle: the
        // corners of the outline's bounding box.
        s.quad[0] = s.boundsMin;
        s.quad[1] = {s.boundsMax.x, s.boundsMin.y};
        s.quad[2] = s.boundsMax;
        s.quad[3] = {s.boundsMin.x, s.boundsMax.y};
    } else {
        // A rectangle's outline is already in quad order, so its corners are copied as they stand.
        for (int i = 0; i < 4; ++i) s.quad[i] = outline[(size_t)i];
    }
    return s;
}

// Corners run top-left, top-right, bottom-right, bottom-left with y down: rect(..., 480, 270, 960,
// 540) gives (480,270), (1440,270), (1440,810), (480,810).
Slice rect(const std::string& name, const std::string& screen, double x, double y, double w, double h) {
    return makeSlice(name, screen, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, false);
}

// Slices are numbered from 1 in the order given, which is what the selection tests compare
// against; the hash defaults to 1 and is set explicitly where the area key must tell two sets
// apart.
std::shared_ptr<SliceSet> makeSet(double width, double height, std::vector<Slice> slices, uint64_t hash = 1) {
    auto set = std::make_shared<SliceSet>();
    set->width = width;
    set->height = height;
    set->slices = std::move(slices);
    for (size_t i = 0; i < set->slices.size(); ++i) set->slices[i].number = (int)i + 1;
    set->hash.store(hash);
    return set;
}

// Turns a selection back into slice numbers, keeping its order, so a case can state its
// expectation as a plain list.
std::vector<int> numbers(const std::vector<const Slice*>& slices) {
    std::vector<int> out;
    for (const Slice* s : slices) out.push_back(s->number);
    return out;
}

// One vertex of the area buffer as the tests read it: clip-space position, the aUV coordinate, the
// area's width and height in output pixels, and the area's index.
struct Vertex {
    double x, y, u, v, w, h, idx;
};
std::vector<Vertex> vertices(const std::vector<float>& f) {
    std::vector<Vertex> out;
    // Seven floats per vertex; the `i + 7 <= size` bound drops any incomplete trailing group.
    for (size_t i = 0; i + 7 <= f.size(); i += 7)
        out.push_back({f[i], f[i + 1], f[i + 2], f[i + 3], f[i + 4], f[i + 5], f[i + 6]});
    return out;
}

// The pattern must cover the whole text: `*` takes any run, including an empty one, and `?`
// exactly one character, so "*x*y" fails on "xaxbyz" because the text does not end in y.
TEST(GlobMatch, WildcardsMatchTheWholeText) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "", true},       {"*", "anything", true},        {"", "", true},
        {"", "a", false},      {"a?c", "abc", true},           {"a?c", "ac", false},
        {"?", "", false},      {"scr*", "screen 1", true},     {"scr*", "a screen", false},
        {"*b*", "abc", true},  {"a*b*c", "axxbyyc", true},     {"a*c", "abcbd", false},
        {"*c", "abcbc", true}, {"ab", "abc", false},           {"abc", "ab", false},
        {"a**", "a", true},    {"*x*y", "xaxby", true},        {"*x*y", "xaxbyz", false},
        {"a*", "", false},     {"s*/*", "screen/slice", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kt::globMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Eight slices on three screens; a case either names all of them or lists the numbers it should
// select, in ascending order.
TEST(SelectSlices, NumbersRangesNamesAndEverything) {
    auto set =
        makeSet(1920, 1080,
                {rect("Front", "Screen A", 0, 0, 10, 10), rect("Back", "Screen A", 20, 0, 10, 10),
                 rect("Side", "Screen B", 40, 0, 10, 10), rect("Floor", "Screen B", 60, 0, 10, 10),
                 rect("Scrim", "Projector", 80, 0, 10, 10), rect("Left", "Screen B", 100, 0, 10, 10),
                 rect("Right", "Projector", 120, 0, 10, 10), rect("Top", "Projector", 140, 0, 10, 10)});
    // Blank text, `*`, "all" in any case and the other spellings below select every slice. "4-2"
    // reads as 2-4, "3-" as 1-3, and "-3" selects nothing. Only "1" counts in "1 2". Repeats and
    // overlaps are merged, and a range end past the count is cut to 8.
    const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        std::string text;
        std::vector<int> expected;
    } cases[] = {
        {"", all},
        {"   ", all},
        {"*", all},
        {" ALL ", all},
        {"all", all},
        {"Tat Ca", all},
        {"t\xe1\xba\xa5t c\xe1\xba\xa3", all},
        {"2-4,7", {2, 3, 4, 7}},
        {"4-2", {2, 3, 4}},
        {"0", {}},
        {"3-", {1, 2, 3}},
        {"-3", {}},
        {"1 2", {1}},
        {"7, 2-4 ,3,7", {2, 3, 4, 7}},
        {"1-99999999999999999999", all},
        {"99999999999999999999", {}},
        {"6-100", {6, 7, 8}},
        {",,,", {}},
        {"screen b/*", {3, 4, 6}},
        {"scr*", {1, 2, 3, 4, 5, 6}},
        {"FRONT", {1}},
        {"projector", {5, 7, 8}},
        {"?ight", {7}},
        {"nothing here, 0", {}},
        {"%$#@!", {}},
    };
    // "scr*" matches by screen as well as by name: slices 1 to 4 and 6 through "Screen A"/"Screen
    // B", and 5 through "Scrim".
    for (const Case& c : cases)
        EXPECT_EQ(numbers(kt::selectSlices(*set, c.text)), c.expected) << "'" << c.text << "'";
}

// Each point is built from the forward bilinear map p = q0 + u(q1-q0) + v(q3-q0) +
// uv(q0-q1+q2-q3), so quadToUV must return the (u, v) that made it; on the rectangle, u = 0.25 and
// v = 0.4 give p = (25, 20).
TEST(QuadToUV, RecoversBilinearCoordinates) {
    const Vec2d quads[][4] = {
        {{0, 0}, {100, 0}, {100, 50}, {0, 50}},     // axis-aligned rectangle
        {{10, 10}, {90, 30}, {70, 110}, {-10, 90}}, // rotated square
        {{0, 0}, {200, 20}, {180, 160}, {10, 100}}, // perspective quad
        {{50, 0}, {100, 50}, {50, 100}, {0, 50}},   // diamond
        {{0, 0}, {100, 0}, {60, 40}, {40, 40}},     // trapezoid
    };
    for (const auto& q : quads) {
        for (double u : {0.0, 0.25, 0.5, 1.0}) {
            for (double v : {0.0, 0.4, 1.0}) {
                Vec2d p = {q[0].x + u * (q[1].x - q[0].x) + v * (q[3].x - q[0].x) +
                               u * v * (q[0].x - q[1].x + q[2].x - q[3].x),
                           q[0].y + u * (q[1].y - q[0].y) + v * (q[3].y - q[0].y) +
                               u * v * (q[0].y - q[1].y + q[2].y - q[3].y)};
                // Seeded outside [0, 1], so an output left unwritten cannot pass by chance.
                double gu = -1, gv = -1;
                ASSERT_TRUE(kt::quadToUV(q, p, gu, gv)) << u << "," << v;
                EXPECT_NEAR(gu, u, 1e-6);
                EXPECT_NEAR(gv, v, 1e-6);
            }
        }
    }
    // All four corners at one point leave no coordinates to recover, and quadToUV must report
    // false.
    const Vec2d point[4] = {{5, 5}, {5, 5}, {5, 5}, {5, 5}};
    double u, v;
    EXPECT_FALSE(kt::quadToUV(point, {5, 5}, u, v));
}

// The 4 by 3 rectangle listed counter-clockwise (y up) gives +12, the same corners reversed give
// -12, and no points give 0.
TEST(PolygonArea, SignFollowsOrientation) {
    std::vector<Vec2d> ccw = {{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    std::vector<Vec2d> cw(ccw.rbegin(), ccw.rend());
    EXPECT_DOUBLE_EQ(kt::polygonArea(ccw), 12);
    EXPECT_DOUBLE_EQ(kt::polygonArea(cw), -12);
    EXPECT_DOUBLE_EQ(kt::polygonArea({}), 0);
}

// Is p inside (or on) the polygon? Crossing test on a half-open edge rule.
bool insidePolygon(const std::vector<Vec2d>& poly, Vec2d p) {
    bool in = false;
    // j trails i, starting at the last point, so every edge, including the closing one from the
    // last point back to the first, is tested once.
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        // An edge counts only if it straddles the horizontal line through p. Using `>` on both
        // ends makes a vertex lying on that line count for just one of its two edges, and it keeps
        // the division away from horizontal edges.
        if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
            p.x < (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
            in = !in;
    }
    // An odd number of crossings to the left of p means p is inside.
    return in;
}

// Half the absolute cross product of the two edges from a, so the winding of the triangle does not
// matter.
double triangleArea(const Vec2d& a, const Vec2d& b, const Vec2d& c) {
    return std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) * 0.5;
}

// A triangulation passes if it gives n - 2 triangles, every centroid lies inside the outline, and
// the triangle areas add up to the outline's area, which together rule out triangles in the
// notches or folded over each other.
TEST(TriangulatePolygon, EarsStayInsideTheOutline) {
    const std::vector<std::vector<Vec2d>> outlines = {
        {{0, 0}, {100, 0}, {50, 80}},                                 // triangle
        {{0, 0}, {200, 0}, {200, 60}, {60, 60}, {60, 150}, {0, 150}}, // L, clockwise on screen
        {{0, 150}, {60, 150}, {60, 60}, {200, 60}, {200, 0}, {0, 0}}, // the same L reversed
        {{0, 0}, {100, 0}, {100, 100}, {50, 20}, {0, 100}},           // a notch
        {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}}, // U
    };
    for (const auto& outline : outlines) {
        std::vector<int> idx = kt::triangulatePolygon(outline);
        // Three indices per triangle: the six-point L gives 4 triangles and 12 indices.
        ASSERT_EQ(idx.size(), (outline.size() - 2) * 3);
        double total = 0;
        for (size_t t = 0; t < idx.size(); t += 3) {
            const Vec2d &a = outline[(size_t)idx[t]], &b = outline[(size_t)idx[t + 1]],
                        &c = outline[(size_t)idx[t + 2]];
            Vec2d centroid = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3};
            EXPECT_TRUE(insidePolygon(outline, centroid))
                << "triangle " << t / 3 << " lies outside the outline";
            total += triangleArea(a, b, c);
        }
        // polygonArea is signed by winding, so its magnitude is compared, letting the reversed L
        // pass as well.
        EXPECT_NEAR(total, std::fabs(kt::polygonArea(outline)), 1e-6);
    }
    // Two points enclose nothing, so no triangles are returned.
    EXPECT_TRUE(kt::triangulatePolygon({{0, 0}, {1, 1}}).empty());
}

// For outlines with no proper triangulation, only the count and the index range are checked, not
// the shape of the result.
TEST(TriangulatePolygon, BrokenOutlinesEndAsAFan) {
    // A bow tie crosses itself; collinear and repeated points have no ears;
    // a long zigzag is costly for the clipper. Each still gives n - 2
    // triangles over valid corner indices.
    std::vector<Vec2d> zigzag;
    // 6000 teeth plus the two bottom corners make 6002 points, so 6000 triangles and 18000 indices
    // are expected.
    const int teeth = 6000;
    for (int i = 0; i < teeth; ++i) zigzag.push_back({(double)i, i % 2 ? 10.0 : 0.0});
    zigzag.push_back({(double)teeth, -50});
    zigzag.push_back({0, -50});
    // In turn: a self-crossing bow tie, four collinear points, five copies of one point, an
    // outline with a NaN coordinate, and the zigzag.
    const std::vector<std::vector<Vec2d>> outlines = {
        {{0, 0}, {100, 100}, {100, 0}, {0, 100}},
        {{0, 0}, {50, 0}, {100, 0}, {150, 0}},
        {{5, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}},
        {{0, 0}, {NAN, 3}, {10, 10}, {0, 10}},
        zigzag,
    };
    for (const auto& outline : outlines) {
        std::vector<int> idx = kt::triangulatePolygon(outline);
        EXPECT_EQ(idx.size(), (outline.size() - 2) * 3);
        for (int i : idx) EXPECT_TRUE(i >= 0 && (size_t)i < outline.size());
    }
}

// The slice is 960 by 540 and centred in a 1920 by 1080 output, so its corners land at ±0.5 in
// clip space: pixel x 480 gives 480/1920*2-1 = -0.5, and pixel y 270 gives 1-270/1080*2 = +0.5.
TEST(AreaVertices, RectangleSliceCornersMapToItsUV) {
    auto set = makeSet(1920, 1080, {rect("A", "S", 480, 270, 960, 540)});
    kt::AreaState state;
    auto v = vertices(kt::buildAreaVertices(state, true, "all", set, 1920, 1080));
    // One rectangle is two triangles, so six vertices.
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(state.areaCount, 1);
    EXPECT_TRUE(state.slicesActive);
    // Corners in clip space (y up) and their expected aUV.
    struct Corner {
        double x, y, u, v;
    } corners[] = {{-0.5, 0.5, 0, 1}, {0.5, 0.5, 1, 1}, {0.5, -0.5, 1, 0}, {-0.5, -0.5, 0, 0}};
    for (const Corner& c : corners) {
        bool seen = false;
        for (const Vertex& x : v) {
            if (std::fabs(x.x - c.x) < 1e-6 && std::fabs(x.y - c.y) < 1e-6) {
                seen = true;
                EXPECT_NEAR(x.u, c.u, 1e-6);
                EXPECT_NEAR(x.v, c.v, 1e-6);
                // The output matches the composition in size, so the area size is the slice's own
                // 960 by 540 pixels.
                EXPECT_NEAR(x.w, 960, 1e-3);
                EXPECT_NEAR(x.h, 540, 1e-3);
                EXPECT_EQ(x.idx, 0);
            }
        }
        EXPECT_TRUE(seen) << "corner " << c.x << "," << c.y;
    }
}

// At a 1000-pixel output, the 0.6-wide slice is under a pixel and is dropped. The area indices run
// 0 for "tri" and 1 for "L", so they count the areas that were built, not slice numbers.
TEST(AreaVertices, PolygonsDegenerateSlicesAndIndices) {
    auto set =
        makeSet(1000, 1000,
                {
                    makeSlice("tri", "S", {{0, 0}, {400, 0}, {200, 300}}, true),
                    rect("thin", "S", 500, 0, 0.6, 400), // under a pixel wide at 1000 px output
                    makeSlice("L", "S",
                              {{500, 500}, {900, 500}, {900, 600}, {600, 600}, {600, 900}, {500, 900}}, true),
                });
    kt::AreaState state;
    auto v = vertices(kt::buildAreaVertices(state, true, "", set, 1000, 1000));
    // One triangle, then the L as four triangles; the thin slice gets no area
    // and no index.
    ASSERT_EQ(v.size(), 3u + 12u);
    EXPECT_EQ(state.areaCount, 2);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(v[i].idx, 0);
    const std::vector<Vec2d> L = {{500, 500}, {900, 500}, {900, 600}, {600, 600}, {600, 900}, {500, 900}};
    for (size_t t = 3; t < v.size(); t += 3) {
        Vec2d c = {0, 0};
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(v[t + k].idx, 1);
            // Back from clip space (y up) to composition pixels (y down).
            c.x += (v[t + k].x + 1) * 500 / 3;
            c.y += (1 - v[t + k].y) * 500 / 3;
            // Position inside the slice's bounding box, bottom-left origin.
            double px = (v[t + k].x + 1) * 500, py = (1 - v[t + k].y) * 500;
            // u runs across the L's bounding box from 500 to 900 (400 wide). v is flipped, so
            // pixel y 500, the top of the box, gives v = 1.
            EXPECT_NEAR(v[t + k].u, (px - 500) / 400, 1e-5);
            EXPECT_NEAR(v[t + k].v, 1 - (py - 500) / 400, 1e-5);
        }
        EXPECT_TRUE(insidePolygon(L, c)) << "L triangle outside the L";
    }

    // Every selected slice too small: the whole output is the one area.
    auto thin = makeSet(1000, 1000, {rect("thin", "S", 0, 0, 0.5, 900)});
    auto whole = vertices(kt::buildAreaVertices(state, true, "", thin, 800, 600));
    ASSERT_EQ(whole.size(), 6u);
    EXPECT_EQ(state.areaCount, 1);
    EXPECT_TRUE(state.slicesActive);
    for (const Vertex& x : whole) {
        EXPECT_NEAR(x.u, x.x * 0.5 + 0.5, 1e-6);
        EXPECT_NEAR(x.v, x.y * 0.5 + 0.5, 1e-6);
        EXPECT_EQ(x.w, 800);
        EXPECT_EQ(x.h, 600);
    }
}

// Full Output, a missing set, text that selects nothing ("7" in a one-slice set), and a set of
// width 0 each give one full-output area with slicesActive false.
TEST(AreaVertices, NoSetOrFullOutputOrAUnusableSetIsOneArea) {
    auto good = makeSet(1920, 1080, {rect("A", "S", 0, 0, 100, 100)});
    auto zero = makeSet(0, 1080, {rect("A", "S", 0, 0, 100, 100)});
    struct Case {
        bool eachSlice;
        std::shared_ptr<SliceSet> set;
        std::string slices;
    } cases[] = {{false, good, "all"}, {true, nullptr, "all"}, {true, good, "7"}, {true, zero, "all"}};
    for (const Case& c : cases) {
        kt::AreaState state;
        auto v = vertices(kt::buildAreaVertices(state, c.eachSlice, c.slices, c.set, 640, 360));
        EXPECT_EQ(v.size(), 6u);
        EXPECT_EQ(state.areaCount, 1);
        EXPECT_FALSE(state.slicesActive);
    }
}

TEST(AreaKey, ChangesWithModeSizeTextAndSetButNotSetup) {
    auto set = makeSet(1920, 1080, {rect("A", "S", 0, 0, 100, 100)}, 42);
    auto other = makeSet(1920, 1080, {rect("A", "S", 0, 0, 100, 100)}, 43);
    // The key must change with the mode, either output dimension, the slice text, the set's hash,
    // and whether a set is present at all.
    uint64_t base = kt::areaKeyOf(true, "all", set.get(), 1920, 1080);
    EXPECT_NE(base, kt::areaKeyOf(false, "all", set.get(), 1920, 1080));
    EXPECT_NE(base, kt::areaKeyOf(true, "all", set.get(), 1280, 1080));
    EXPECT_NE(base, kt::areaKeyOf(true, "all", set.get(), 1920, 720));
    EXPECT_NE(base, kt::areaKeyOf(true, "1", set.get(), 1920, 1080));
    EXPECT_NE(base, kt::areaKeyOf(true, "all", other.get(), 1920, 1080));
    EXPECT_NE(base, kt::areaKeyOf(true, "all", nullptr, 1920, 1080));
    // Full Output ignores the slice text and the set.
    EXPECT_EQ(kt::areaKeyOf(false, "all", set.get(), 1920, 1080),
              kt::areaKeyOf(false, "x", nullptr, 1920, 1080));
    // The same set object with the same hash gives the same key.
    EXPECT_EQ(base, kt::areaKeyOf(true, "all", set.get(), 1920, 1080));
}

// The composition is twice the output, so every figure halves, and y is measured from the bottom:
// B (960,540,480,270) becomes x 480, w 240, h 135, y = 540-270-135 = 135.
TEST(RibbonRects, SliceBoundsInOutputPixelsYUp) {
    auto set = makeSet(1920, 1080, {rect("A", "S", 0, 0, 960, 540), rect("B", "S", 960, 540, 480, 270)});
    kt::AreaState state;
    kt::buildAreaVertices(state, true, "all", set, 960, 540);
    // The second argument mirrors the mode passed to buildAreaVertices: 1 here with eachSlice
    // true, and 0 for Full Output in the loop below.
    auto rects = kt::ribbonRects(state, 1, 960, 540);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_FLOAT_EQ(rects[0].x, 0);
    EXPECT_FLOAT_EQ(rects[0].y, 270);
    EXPECT_FLOAT_EQ(rects[0].width, 480);
    EXPECT_FLOAT_EQ(rects[0].height, 270);
    EXPECT_FLOAT_EQ(rects[1].x, 480);
    EXPECT_FLOAT_EQ(rects[1].y, 135);
    EXPECT_FLOAT_EQ(rects[1].width, 240);
    EXPECT_FLOAT_EQ(rects[1].height, 135);

    // Full Output, or nothing selected: the whole output.
    for (int area : {0, 1}) {
        kt::AreaState s2;
        // No slice is named "none", so nothing is selected and the rectangle covers the whole
        // output.
        kt::buildAreaVertices(s2, area == 1, "none", set, 960, 540);
        auto whole = kt::ribbonRects(s2, area, 960, 540);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_FLOAT_EQ(whole[0].width, 960);
        EXPECT_FLOAT_EQ(whole[0].height, 540);
    }
}

// At half scale the sliver is 0.5 output pixels wide and "flat" is 0.75 high, so only "good" gets
// an area: (100,100,400,200) becomes x 50, w 200, h 100, y = 540-50-100 = 390.
TEST(RibbonRects, OnlySlicesThatGotAnAreaGetARectangle) {
    // At 960x540 the composition is halved: a slice 1 composition pixel
    // wide is half an output pixel and gets no area.
    auto set = makeSet(1920, 1080,
                       {rect("sliver", "S", 10, 10, 1, 400), rect("good", "S", 100, 100, 400, 200),
                        rect("flat", "S", 600, 600, 300, 1.5)});
    kt::AreaState state;
    kt::buildAreaVertices(state, true, "all", set, 960, 540);
    ASSERT_EQ(state.areaCount, 1);
    auto rects = kt::ribbonRects(state, 1, 960, 540);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_FLOAT_EQ(rects[0].x, 50);
    EXPECT_FLOAT_EQ(rects[0].y, 540 - 150);
    EXPECT_FLOAT_EQ(rects[0].width, 200);
    EXPECT_FLOAT_EQ(rects[0].height, 100);

    // Every selected slice dropped: the ribbons go where the text pass drew,
    // the whole output, not into the slivers.
    kt::AreaState dropped;
    // Selecting only the dropped slices falls back to one full-output area, and ribbonRects
    // follows that area rather than the slices that were selected.
    kt::buildAreaVertices(dropped, true, "sliver,flat", set, 960, 540);
    ASSERT_EQ(dropped.areaCount, 1); // the full-output area
    auto whole = kt::ribbonRects(dropped, 1, 960, 540);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_FLOAT_EQ(whole[0].x, 0);
    EXPECT_FLOAT_EQ(whole[0].y, 0);
    EXPECT_FLOAT_EQ(whole[0].width, 960);
    EXPECT_FLOAT_EQ(whole[0].height, 540);
}

} // namespace
