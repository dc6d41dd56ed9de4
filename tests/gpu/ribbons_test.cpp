// The ribbon bands built on the CPU: band widths, a frame that closes on
// itself, whole twists, text that closes on itself, the view transform, the
// far-to-near order, the mesh size and hostile inputs.
#include "gpu/ribbons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kt::cross;
using kt::dot;
using kt::RibbonBand;
using kt::RibbonGeometry;
using kt::RibbonInputs;
using kt::RibbonVec3;

constexpr double kTau = 6.28318530717959;

RibbonInputs inputs(bool ring) {
    RibbonInputs in;
    in.ring = ring;
    in.lineHeight = 100;
    in.period = 400;
    in.rows = 13;
    in.gapFraction = 0.15 / 1.15;
    in.textSpan = 1;
    in.textWidth = 1.5;
    in.warp = 0.5;
    in.twist = 0.3;
    in.phase = 0.1;
    return in;
}

TEST(Ribbons, BandWidthFollowsRowsAndSpanWithinItsClamps) {
    const struct {
        bool ring;
        double span, rows, width;
    } cases[] = {
        {false, 1, 13, 2.0 / 13}, {true, 1, 13, 1.5 * 2.0 / 13}, {false, 1, 1, 0.4},
        {true, 1, 1, 0.6},        {false, 0.05, 60, 0.04},       {true, 0.05, 60, 0.06},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(kt::ribbonBandWidth(c.ring, c.span, c.rows), c.width, 1e-12);
        RibbonInputs in = inputs(c.ring);
        in.textSpan = c.span;
        in.rows = c.rows;
        RibbonGeometry g;
        kt::buildRibbons(g, in);
        EXPECT_NEAR(g.width, c.width, 1e-12) << "ring " << c.ring << " rows " << c.rows;
        // The edges lie half the width either side of the centre line, across
        // it: the normals are unit vectors at right angles to the tangent.
        for (const RibbonBand& b : g.bands)
            for (size_t j = 0; j < b.normal.size(); ++j) {
                ASSERT_NEAR(kt::length(b.normal[j]), 1, 1e-9);
                ASSERT_NEAR(dot(b.normal[j], b.tangent[j]), 0, 1e-9);
            }
    }
}

// Signed angle from a to b about the unit axis.
double angleAbout(const RibbonVec3& a, const RibbonVec3& b, const RibbonVec3& axis) {
    return std::atan2(dot(cross(a, b), axis), dot(a, b));
}

// Rodrigues: v turned by `angle` about the unit axis k.
RibbonVec3 turn(const RibbonVec3& v, const RibbonVec3& k, double angle) {
    return v * std::cos(angle) + cross(k, v) * std::sin(angle) + k * (dot(k, v) * (1 - std::cos(angle)));
}

// Radians the band's frame turns about its centre line in one lap, measured
// from the frame itself: each step's normal is carried onto the next sample
// by the smallest rotation that takes one tangent to the next, and the angle
// from there to that sample's normal is summed.
double measuredTwist(const RibbonBand& b) {
    double sum = 0;
    for (int j = 0; j < kt::kRibbonSamples; ++j) {
        const RibbonVec3& t0 = b.tangent[(size_t)j];
        const RibbonVec3& t1 = b.tangent[(size_t)j + 1];
        RibbonVec3 axis = cross(t0, t1);
        double s = kt::length(axis);
        RibbonVec3 carried = b.normal[(size_t)j];
        if (s > 1e-12) carried = turn(carried, axis * (1 / s), std::atan2(s, dot(t0, t1)));
        sum += angleAbout(carried, b.normal[(size_t)j + 1], t1);
    }
    return sum;
}

TEST(Ribbons, TheBandClosesWithoutAKinkAndTwistsWholeTurns) {
    const struct {
        double twist;
        int turns;
    } cases[] = {{0, 0}, {0.1, 0}, {0.125, 1}, {0.25, 1}, {0.375, 2}, {0.3, 1}, {1, 4}};
    double largestClosure = 0;
    for (bool ring : {false, true})
        for (double phase : {0.0, 0.3, 0.77})
            for (const auto& c : cases) {
                RibbonInputs in = inputs(ring);
                in.twist = c.twist;
                in.phase = phase;
                EXPECT_EQ(kt::ribbonTurns(c.twist), c.turns);
                RibbonGeometry g;
                kt::buildRibbons(g, in);
                EXPECT_EQ(g.turns, c.turns);
                for (const RibbonBand& b : g.bands) {
                    largestClosure = std::max(largestClosure, std::fabs(b.closure));
                    // The last frame is the first: no kink where the lap closes.
                    EXPECT_NEAR(kt::length(b.normal[kt::kRibbonSamples] - b.normal[0]), 0, 1e-9)
                        << "twist " << c.twist << " ring " << ring;
                    // No step of the frame jumps either.
                    for (int j = 0; j < kt::kRibbonSamples; ++j)
                        ASSERT_LT(kt::length(b.normal[(size_t)j + 1] - b.normal[(size_t)j]), 0.3)
                            << "sample " << j << " twist " << c.twist;
                    // The twist relative to a frame carried without turning is
                    // the whole turns, less the angle such a frame closes with
                    // (two ways of carrying a frame over 360 samples differ by
                    // a few hundredths of a turn on the tightest bends).
                    EXPECT_NEAR((measuredTwist(b) + b.closure) / kTau, c.turns, 0.05)
                        << "twist " << c.twist << " ring " << ring << " phase " << phase;
                }
            }
    // The bands are knotted enough that a frame carried along them does not
    // close by itself: without the closure angle there would be a kink.
    EXPECT_GT(largestClosure, 0.1);
}

TEST(Ribbons, TheTextAlongTheBandClosesOnItself) {
    const struct {
        double period;
        bool onePeriod; // the band is shorter than about one or two periods
    } cases[] = {{400, false}, {37, false}, {1e6, true}, {1e12, true}};
    for (bool ring : {false, true})
        for (const auto& c : cases) {
            RibbonInputs in = inputs(ring);
            in.period = c.period;
            RibbonGeometry g;
            kt::buildRibbons(g, in);
            const double k = in.lineHeight / in.textWidth;
            for (const RibbonBand& b : g.bands) {
                const double reps = b.textPixels / std::min(c.period, 1e9);
                EXPECT_NEAR(reps, std::round(reps), 1e-9);
                if (c.onePeriod) {
                    EXPECT_EQ(reps, 1);
                } else {
                    EXPECT_GT(reps, 1);
                }
                // The lap carries exactly that many strip pixels.
                EXPECT_NEAR(b.along[kt::kRibbonSamples] * k, b.textPixels, 1e-6 * b.textPixels);
                EXPECT_EQ(b.along[0], 0);
                // One letter along is about as long as it is high across.
                if (!c.onePeriod) {
                    double letters = b.along[kt::kRibbonSamples];
                    double across = (1 - in.gapFraction) * g.width;
                    EXPECT_NEAR(letters * across / b.length, 1, 0.5 / (reps - 0.5));
                }
            }
        }
    // The period that decides between one and more: the band's own length in
    // strip pixels, rounded.
    RibbonInputs in = inputs(true);
    RibbonGeometry g;
    kt::buildRibbons(g, in);
    const double k = in.lineHeight / in.textWidth;
    const double pixels = k * g.bands[0].length / ((1 - in.gapFraction) * g.width);
    for (double reps : {0.4, 1.4, 2.6}) {
        in.period = pixels / reps;
        kt::buildRibbons(g, in);
        const double want = std::round(reps) > 1 ? std::round(reps) * in.period : in.period;
        EXPECT_NEAR(g.bands[0].textPixels, want, 1e-9 * want) << reps;
    }
}

// The view of the frame, from its definition: the sculpture turned by the
// phase, the camera nodding, a perspective divide.
void project(const RibbonVec3& p, double phase, double& sx, double& sy, double& depth) {
    double e = kTau * phase, pitch = 0.45 + 0.35 * std::sin(e);
    double x1 = p.x * std::cos(e) + p.z * std::sin(e);
    double z1 = -p.x * std::sin(e) + p.z * std::cos(e);
    double y2 = p.y * std::cos(pitch) - z1 * std::sin(pitch);
    depth = p.y * std::sin(pitch) + z1 * std::cos(pitch);
    sx = 1.9 * x1 / (2.4 + depth);
    sy = 1.9 * y2 / (2.4 + depth);
}

TEST(Ribbons, QuadsAreTheProjectedEdgesSortedFarToNear) {
    for (bool ring : {false, true}) {
        RibbonInputs in = inputs(ring);
        in.phase = 0.37;
        RibbonGeometry g;
        kt::buildRibbons(g, in);
        const size_t bands = ring ? 1 : 3;
        ASSERT_EQ(g.bands.size(), bands);
        ASSERT_EQ(g.quads.size(), bands * 360);
        ASSERT_EQ(g.vertices.size(), bands * 360 * 36);
        for (size_t i = 1; i < g.quads.size(); ++i) ASSERT_GE(g.quads[i - 1].key, g.quads[i].key);

        // Every quad is found again from its band's edges through the view.
        std::vector<int> perBand(bands, 0);
        for (const kt::RibbonQuad& q : g.quads) {
            const int band = (int)q.v[0][5];
            ASSERT_GE(band, 0);
            ASSERT_LT(band, (int)bands);
            ++perBand[(size_t)band];
            const RibbonBand& b = g.bands[(size_t)band];
            // The sample whose along coordinates the quad carries.
            int j = 0;
            double best = 1e9;
            for (int s = 0; s < kt::kRibbonSamples; ++s) {
                double d =
                    std::fabs(b.along[(size_t)s] - q.v[0][2]) + std::fabs(b.along[(size_t)s + 1] - q.v[2][2]);
                if (d < best) best = d, j = s;
            }
            double keyDepth = 0;
            for (int c = 0; c < 4; ++c) {
                const size_t sample = (size_t)j + (c >= 2 ? 1 : 0);
                const double side = c % 2 == 0 ? 0.5 : -0.5;
                RibbonVec3 p = b.position[sample] + b.normal[sample] * (side * g.width);
                double sx, sy, depth;
                project(p, in.phase, sx, sy, depth);
                keyDepth += depth / 4;
                EXPECT_NEAR(q.v[c][0], sx, 1e-5);
                EXPECT_NEAR(q.v[c][1], sy, 1e-5);
                EXPECT_NEAR(q.v[c][2], b.along[sample], 1e-3);
                EXPECT_EQ(q.v[c][3], c % 2 == 0 ? 0.f : 1.f);
                EXPECT_GE(q.v[c][4], 0.3f);
                EXPECT_LE(q.v[c][4], 1.f + 1e-6f);
            }
            EXPECT_NEAR(q.key, keyDepth, 1e-5);
        }
        for (int n : perBand) EXPECT_EQ(n, 360);

        // The array holds each quad as plus0, minus0, plus1, plus1, minus0,
        // minus1.
        static const int order[6] = {0, 1, 2, 2, 1, 3};
        for (size_t i = 0; i < g.quads.size(); ++i)
            for (int v = 0; v < 6; ++v)
                for (int f = 0; f < 6; ++f)
                    ASSERT_EQ(g.vertices[i * 36 + (size_t)v * 6 + (size_t)f], g.quads[i].v[order[v]][f]);
    }
}

TEST(Ribbons, TheFloatArrayKeepsItsAllocation) {
    RibbonGeometry g;
    kt::buildRibbons(g, inputs(false));
    const float* data = g.vertices.data();
    const size_t capacity = g.vertices.capacity();
    for (double phase : {0.2, 0.5, 0.9}) {
        RibbonInputs in = inputs(phase > 0.4);
        in.phase = phase;
        kt::buildRibbons(g, in);
        EXPECT_EQ(g.vertices.data(), data);
        EXPECT_EQ(g.vertices.capacity(), capacity);
    }
}

TEST(Ribbons, HostileInputsGiveFiniteBandsInFrontOfTheCamera) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char* what;
        void (*apply)(RibbonInputs&, double);
        std::vector<double> values;
    } cases[] = {
        {"rows", [](RibbonInputs& in, double v) { in.rows = v; }, {0, -5, 1e9, nan, inf}},
        {"span", [](RibbonInputs& in, double v) { in.textSpan = v; }, {0, -1, 1e30, nan, -inf}},
        {"text width", [](RibbonInputs& in, double v) { in.textWidth = v; }, {0, -1, 1e30, 3e38, nan}},
        {"warp", [](RibbonInputs& in, double v) { in.warp = v; }, {-3e38, 3e38, 1e6, -50, nan}},
        {"twist", [](RibbonInputs& in, double v) { in.twist = v; }, {3e38, -3e38, 1e9, -0.125, nan}},
        {"period", [](RibbonInputs& in, double v) { in.period = v; }, {0, -1, 1e12, 3e38, nan}},
        {"line height", [](RibbonInputs& in, double v) { in.lineHeight = v; }, {0, -1, 1e30, nan, inf}},
        {"gap", [](RibbonInputs& in, double v) { in.gapFraction = v; }, {1, 5, -1, nan, -inf}},
        {"phase", [](RibbonInputs& in, double v) { in.phase = v; }, {1e20, -7.5, nan, inf, 0.999999}},
    };
    for (bool ring : {false, true})
        for (const Case& c : cases)
            for (double v : c.values) {
                RibbonInputs in = inputs(ring);
                c.apply(in, v);
                RibbonGeometry g;
                kt::buildRibbons(g, in);
                ASSERT_EQ(g.quads.size(), ring ? 360u : 1080u) << c.what << " = " << v;
                for (size_t i = 0; i < g.vertices.size(); ++i) {
                    const float f = g.vertices[i];
                    ASSERT_TRUE(std::isfinite(f)) << c.what << " = " << v << " float " << i;
                    // Positions stay on screen: nothing reached the camera.
                    if (i % 6 < 2) {
                        ASSERT_LT(std::fabs(f), 3.f) << c.what << " = " << v;
                    }
                }
            }
}

} // namespace
