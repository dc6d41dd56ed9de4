#include "gpu/ribbons.h"

#include <algorithm>
#include <cmath>

namespace kt {

namespace {

constexpr double kTau = 6.28318530717959;
constexpr int kLap = kRibbonSamples;

// Curve frequencies of the tangled bands along x, y and z, one row per band.
constexpr int kTangledFrequencies[3][3] = {{1, 2, 3}, {3, 1, 2}, {2, 3, 1}};

// The unit vector along `a`, or (1, 0, 0) when `a` is too short to have a
// direction.
RibbonVec3 unitOr(const RibbonVec3& a) {
    double l = length(a);
    if (!(l > 1e-12)) return {1, 0, 0};
    return a * (1.0 / l);
}

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

// Inputs as the geometry uses them. In range they pass unchanged; beyond it
// they are held where the bands stay finite and in front of the camera.
RibbonInputs saneInputs(const RibbonInputs& in) {
    RibbonInputs s = in;
    s.lineHeight = std::clamp(finiteOr(in.lineHeight, 1), 1.0, 1e9);
    s.period = std::clamp(finiteOr(in.period, 1), 1.0, 1e9);
    s.rows = std::clamp(finiteOr(in.rows, 1), 1.0, 60.0);
    // The letter box across the band is (1 - g) of it.
    s.gapFraction = std::clamp(finiteOr(in.gapFraction, 0), 0.0, 0.9);
    s.textSpan = std::clamp(finiteOr(in.textSpan, 1), 0.05, 1.0);
    // A huge width would push the along coordinate past float range.
    s.textWidth = std::clamp(finiteOr(in.textWidth, 1), 0.05, 1e4);
    // The ring grows with Warp; beyond 2 it would reach the camera.
    s.warp = std::clamp(finiteOr(in.warp, 0), -2.0, 2.0);
    s.twist = finiteOr(in.twist, 0);
    s.phase = finiteOr(in.phase, 0);
    return s;
}

// Camera of one frame: turns about the vertical by `yaw`, nods by `pitch`.
struct View {
    double cosYaw, sinYaw, cosPitch, sinPitch;

    // Screen position (area units) and depth (larger is farther).
    void project(const RibbonVec3& p, float& sx, float& sy, double& depth) const {
        double x1 = p.x * cosYaw + p.z * sinYaw;
        double z1 = -p.x * sinYaw + p.z * cosYaw;
        double y2 = p.y * cosPitch - z1 * sinPitch;
        depth = p.y * sinPitch + z1 * cosPitch;
        double scale = 1.9 / (2.4 + depth);
        sx = (float)(x1 * scale);
        sy = (float)(y2 * scale);
    }
    // Depth component of a direction.
    double depthOf(const RibbonVec3& d) const {
        return cosPitch * (-sinYaw * d.x + cosYaw * d.z) + sinPitch * d.y;
    }
};

// Centre line, tangents, arc length and the untwisted moving frame of band
// `index`; returns the frame's closure angle.
void traceBand(RibbonBand& band, const RibbonInputs& in, int index, double yaw) {
    const double span = in.textSpan;
    for (int j = 0; j < kLap; ++j) {
        const double o = j * kTau / kLap;
        RibbonVec3& p = band.position[(size_t)j];
        if (in.ring) {
            // A trefoil knot that breathes with Warp.
            double f = (1 + 0.08 * in.warp * std::sin(2 * yaw + 3 * o)) * 0.16 * span;
            p = RibbonVec3{std::sin(o) + 2 * std::sin(2 * o), std::cos(o) - 2 * std::cos(2 * o),
                           -std::sin(3 * o)} *
                f;
        } else {
            const int* fr = kTangledFrequencies[index];
            double t = 2.1 * index + 0.6 * in.warp * std::sin(yaw + index);
            p = {span * 0.95 * std::sin(fr[0] * o + t), span * 0.6 * std::sin(fr[1] * o + 0.7 * t),
                 span * 0.7 * std::sin(fr[2] * o + 1.3 * index)};
        }
    }
    band.position[kLap] = band.position[0];

    for (int j = 0; j <= kLap; ++j)
        band.tangent[(size_t)j] =
            unitOr(band.position[(size_t)((j + 1) % kLap)] - band.position[(size_t)((j + kLap - 1) % kLap)]);

    // Arc length, kept in `along` until the text scale is known.
    band.along[0] = 0;
    for (int j = 1; j <= kLap; ++j)
        band.along[(size_t)j] =
            band.along[(size_t)j - 1] + length(band.position[(size_t)j] - band.position[(size_t)j - 1]);
    band.length = std::max(band.along[kLap], 0.000001);

    // Frame carried along the curve with as little turning as possible.
    const RibbonVec3& t0 = band.tangent[0];
    RibbonVec3 ref = std::fabs(t0.y) < 0.9 ? RibbonVec3{0, 1, 0} : RibbonVec3{1, 0, 0};
    band.normal[0] = unitOr(ref - t0 * dot(ref, t0));
    for (int j = 1; j <= kLap; ++j) {
        const RibbonVec3& t = band.tangent[(size_t)j];
        const RibbonVec3& prev = band.normal[(size_t)j - 1];
        band.normal[(size_t)j] = unitOr(prev - t * dot(prev, t));
    }
    // After one lap the frame has turned by this angle about the tangent.
    const RibbonVec3& n0 = band.normal[0];
    const RibbonVec3& nEnd = band.normal[kLap];
    band.closure = std::atan2(dot(cross(t0, n0), nEnd), dot(n0, nEnd));
}

// Rodrigues: v turned by `angle` about the unit axis `k`.
RibbonVec3 turnAbout(const RibbonVec3& v, const RibbonVec3& k, double angle) {
    double c = std::cos(angle), s = std::sin(angle);
    return v * c + cross(k, v) * s + k * (dot(k, v) * (1 - c));
}

bool finiteQuad(const RibbonQuad& q) {
    if (!std::isfinite(q.key)) return false;
    for (const auto& vertex : q.v)
        for (float f : vertex)
            if (!std::isfinite(f)) return false;
    return true;
}

} // namespace

double ribbonBandWidth(bool ring, double textSpan, double rows) {
    double w = std::clamp(2.0 * textSpan / rows, 0.04, 0.4);
    return ring ? w * 1.5 : w;
}

int ribbonTurns(double twist) {
    // More twists than samples per lap could not be shown.
    return (int)std::round(std::clamp(finiteOr(twist, 0) * 4.0, (double)-kLap, (double)kLap));
}

void buildRibbons(RibbonGeometry& g, const RibbonInputs& raw) {
    const RibbonInputs in = saneInputs(raw);
    const int bandCount = in.ring ? 1 : 3;
    g.width = ribbonBandWidth(in.ring, in.textSpan, in.rows);
    g.turns = ribbonTurns(in.twist);
    g.bands.resize((size_t)bandCount);
    g.quads.clear();
    g.quads.reserve((size_t)bandCount * kLap);

    // The sculpture turns once per phase cycle while the camera nods.
    const double yaw = kTau * in.phase;
    const double pitch = 0.45 + 0.35 * std::sin(yaw);
    const View view{std::cos(yaw), std::sin(yaw), std::cos(pitch), std::sin(pitch)};
    // Strip pixels per letter height along the band.
    const double k = in.lineHeight / std::max(in.textWidth, 0.05);
    const double halfWidth = 0.5 * g.width;

    struct Edge {
        float plus[2], minus[2];
        double depth;
        float shade, along;
    };
    std::array<Edge, kLap + 1> edges;

    for (int i = 0; i < bandCount; ++i) {
        RibbonBand& band = g.bands[(size_t)i];
        traceBand(band, in, i, yaw);
        const double L = band.length;

        // A whole number of periods, so the text closes on itself; a letter
        // along the band about as long as it is high across it.
        double reps = std::round(k * L / ((1 - in.gapFraction) * g.width) / in.period);
        const double K = reps > 1 ? reps * in.period : in.period;
        band.textPixels = K;

        // Whole twists, less the closure angle, spread evenly over the lap.
        const double totalTurn = g.turns * kTau - band.closure;
        for (int j = 0; j <= kLap; ++j) {
            const size_t sj = (size_t)j;
            const double s = band.along[sj] / L;
            const RibbonVec3& t = band.tangent[sj];
            const RibbonVec3 n = turnAbout(band.normal[sj], t, s * totalTurn);
            band.normal[sj] = n;
            band.along[sj] = band.along[sj] * K / k / L;

            Edge& e = edges[sj];
            double dPlus = 0, dMinus = 0;
            view.project(band.position[sj] + n * halfWidth, e.plus[0], e.plus[1], dPlus);
            view.project(band.position[sj] - n * halfWidth, e.minus[0], e.minus[1], dMinus);
            e.depth = (dPlus + dMinus) / 2;
            e.shade = (float)(std::fabs(view.depthOf(cross(t, n))) * 0.7 + 0.3);
            e.along = (float)band.along[sj];
        }

        const float bandIndex = (float)i;
        for (int j = 0; j < kLap; ++j) {
            const Edge& a = edges[(size_t)j];
            const Edge& b = edges[(size_t)j + 1];
            RibbonQuad q;
            q.key = (float)((a.depth + b.depth) / 2);
            const float corners[4][kRibbonVertexFloats] = {
                {a.plus[0], a.plus[1], a.along, 0.f, a.shade, bandIndex},
                {a.minus[0], a.minus[1], a.along, 1.f, a.shade, bandIndex},
                {b.plus[0], b.plus[1], b.along, 0.f, b.shade, bandIndex},
                {b.minus[0], b.minus[1], b.along, 1.f, b.shade, bandIndex},
            };
            std::copy(&corners[0][0], &corners[0][0] + 4 * kRibbonVertexFloats, &q.v[0][0]);
            if (finiteQuad(q)) g.quads.push_back(q);
        }
    }

    // Far to near across all bands: there is no depth buffer.
    std::sort(g.quads.begin(), g.quads.end(),
              [](const RibbonQuad& a, const RibbonQuad& b) { return a.key > b.key; });

    // Two triangles per quad: plus0, minus0, plus1 and plus1, minus0, minus1.
    static constexpr int kOrder[6] = {0, 1, 2, 2, 1, 3};
    g.vertices.clear();
    g.vertices.reserve(g.quads.size() * kRibbonQuadFloats);
    for (const RibbonQuad& q : g.quads)
        for (int c : kOrder) g.vertices.insert(g.vertices.end(), q.v[c], q.v[c] + kRibbonVertexFloats);
}

const std::vector<int>& ribbonAttributeSizes() {
    static const std::vector<int> sizes = {2, 2, 2};
    return sizes;
}

} // namespace kt
