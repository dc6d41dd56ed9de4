// The knotted ribbon bands of the two geometry styles, built on the CPU every
// frame: Tangled Ribbons (three closed bands knotted through each other) and
// Ring Ribbon (one band tied as a trefoil knot). Each band is a closed 3D
// curve with a moving frame that closes on itself, given whole twists, cut
// into quads that carry the repeated text along their length, seen by a
// turning camera and sorted far to near, so that without a depth buffer the
// nearer bands cover the farther ones.
#pragma once

#include "gpu/gl.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kt {

// Samples along one lap of a band; sample kRibbonSamples repeats sample 0.
constexpr int kRibbonSamples = 360;
// Floats per ribbon vertex: position (x, y) in area units, along (letter
// heights), across (0 at the plus edge, 1 at the minus edge), shade, band.
constexpr int kRibbonVertexFloats = 6;
// Floats per quad in the vertex array: two triangles.
constexpr int kRibbonQuadFloats = 6 * kRibbonVertexFloats;

// What the bands are built from: the values the text uniforms carry this
// frame.
struct RibbonInputs {
    bool ring = false;      // Ring Ribbon (one trefoil band), else Tangled Ribbons (three bands)
    double lineHeight = 1;  // strip pixels (uTM.z)
    double period = 1;      // strip pixels, one copy of the text and its gap (uTM.w)
    double rows = 13;       // rows on screen (uLay.x)
    double gapFraction = 0; // g = "Row Gap" / (1 + "Row Gap")
    double textSpan = 1;    // "Text Span"
    double textWidth = 1.5; // "Text Width"
    double warp = 0.5;      // "Warp"
    double twist = 0.3;     // "Twist"
    double phase = 0;       // animation phase in cycles (uAnim.y)
};

struct RibbonVec3 {
    double x = 0, y = 0, z = 0;
};

inline RibbonVec3 operator+(const RibbonVec3& a, const RibbonVec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline RibbonVec3 operator-(const RibbonVec3& a, const RibbonVec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline RibbonVec3 operator*(const RibbonVec3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline double dot(const RibbonVec3& a, const RibbonVec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline RibbonVec3 cross(const RibbonVec3& a, const RibbonVec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const RibbonVec3& a) {
    return std::sqrt(dot(a, a));
}

// One segment of one band: its depth key (larger is farther) and the
// vertices plus0, minus0, plus1, minus1 of kRibbonVertexFloats floats each.
struct RibbonQuad {
    float key = 0;
    float v[4][kRibbonVertexFloats] = {};
};

// The centre line and frame of one band in model space, kept from the last
// build for inspection.
struct RibbonBand {
    std::array<RibbonVec3, kRibbonSamples + 1> position;
    std::array<RibbonVec3, kRibbonSamples + 1> tangent;
    std::array<RibbonVec3, kRibbonSamples + 1> normal; // twisted: points from the centre to the plus edge
    std::array<double, kRibbonSamples + 1> along;      // letter heights from sample 0
    double length = 0;                                 // model units
    double closure = 0;                                // radians the untwisted frame turns in one lap
    double textPixels = 0; // strip pixels of text one lap carries: a whole number of periods
};

// Everything one build produces. The arrays keep their allocation from
// frame to frame.
struct RibbonGeometry {
    double width = 0; // band width, model units
    int turns = 0;    // whole twists of each band
    std::vector<RibbonBand> bands;
    std::vector<RibbonQuad> quads; // sorted far to near
    std::vector<float> vertices;   // kRibbonQuadFloats per quad, in drawing order
};

// Band width in model units: 2 x span / rows within 0.04..0.4, then 1.5
// times that for the ring.
double ribbonBandWidth(bool ring, double textSpan, double rows);
// Whole twists for a "Twist" value: 4 per unit, halves away from zero.
int ribbonTurns(double twist);

// Rebuilds the bands, quads and vertex array. Inputs outside what a host
// normally sends are brought into a safe range first, and a quad that still
// came out with a non-finite number is left out: the vertex array only ever
// holds finite values.
void buildRibbons(RibbonGeometry& geometry, const RibbonInputs& inputs);

// The ribbon mesh's vertex layout: position, along/across, shade/band.
const std::vector<int>& ribbonAttributeSizes();

} // namespace kt
