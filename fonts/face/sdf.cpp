#include "fonts/face/sdf.h"

#include "fonts/face/colour_glyphs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kt::fonts {

namespace {

// Largest distance from a flattened curve to the true curve: half a level of
// the field, between 1/32 and 1/4 pixel. A field value is within a level of
// the exact distance to the flattened outline (it is truncated), so the
// value stays within 1.5 levels of the exact distance to the true outline,
// while a large field with few levels per pixel gets far fewer segments.
constexpr float kFlatnessLevels = 0.5f;
constexpr float kFinestFlatness = 1.f / 32.f, kCoarsestFlatness = 0.25f;
// Segments per curve are capped so that a damaged outline cannot make the
// field arbitrarily expensive.
constexpr int kMaxPiecesPerCurve = 256;
// Limits that no real glyph comes near (256 px glyphs are a few hundred
// pixels wide and have at most a few thousand outline points) but that keep a
// damaged font from asking for gigabytes or hours: the field's size, the
// flattened outline's segments, and pixels × outline points for the library's
// brute-force field.
constexpr int kMaxFieldSide = 8192;
constexpr int64_t kMaxFieldPixels = int64_t(1) << 25;
constexpr size_t kMaxEdges = 65536;
constexpr int64_t kMaxFieldWork = int64_t(2) << 30;

// The field's box (the glyph's pixel box plus the border) within the limits.
bool fieldBox(const FontData& font, int glyph, float scale, int border, int& x0, int& y0, int& x1, int& y1) {
    font.bitmapBox(glyph, scale, x0, y0, x1, y1);
    if (x0 == x1 || y0 == y1) return false;
    const int64_t w = int64_t(x1) - x0 + 2 * int64_t(border), h = int64_t(y1) - y0 + 2 * int64_t(border);
    return w > 0 && h > 0 && w <= kMaxFieldSide && h <= kMaxFieldSide && w * h <= kMaxFieldPixels;
}

struct Point {
    float x, y;
};

// A flattened outline: closed contours of distinct points, each contour's
// last point joined back to its first.
struct Polygon {
    std::vector<Point> points;
    std::vector<uint32_t> ends; // one past the last point of each contour
};

// Pieces for a curve whose second differences reach `m` pixels: uniform
// subdivision into n pieces stays within d(d-1)/8 · m / n² of the curve.
int piecesFor(float m, float degreeFactor, float flatness) {
    const float n = std::ceil(std::sqrt(degreeFactor * m / flatness));
    if (!(n >= 1.f)) return 1;
    return (int)std::min(n, (float)kMaxPiecesPerCurve);
}

float length(float x, float y) {
    return std::sqrt(x * x + y * y);
}

// The outline in pixel space (x right, y down) with every curve flattened to
// within `flatness` pixels; repeated points are dropped and contours of
// fewer than two points left out.
Polygon flatten(const std::vector<OutlineVertex>& v, float scale, float flatness) {
    Polygon poly;
    size_t begin = 0;
    auto add = [&](Point p) {
        if (poly.points.size() > begin && poly.points.back().x == p.x && poly.points.back().y == p.y) return;
        poly.points.push_back(p);
    };
    auto closeContour = [&]() {
        while (poly.points.size() > begin + 1 && poly.points.back().x == poly.points[begin].x &&
               poly.points.back().y == poly.points[begin].y)
            poly.points.pop_back();
        if (poly.points.size() < begin + 2)
            poly.points.resize(begin);
        else
            poly.ends.push_back((uint32_t)poly.points.size());
        begin = poly.points.size();
    };
    auto P = [scale](float x, float y) { return Point{x * scale, -y * scale}; };
    for (const OutlineVertex& e : v) {
        const Point to = P(e.x, e.y);
        if (e.type == OutlineVertex::kMove) {
            closeContour();
            add(to);
            continue;
        }
        if (poly.points.size() == begin) add(to);
        const Point p0 = poly.points.back();
        switch (e.type) {
        case OutlineVertex::kMove: // handled above
        case OutlineVertex::kLine:
            break;
        case OutlineVertex::kQuad: {
            const Point p1 = P(e.cx, e.cy);
            const int n = piecesFor(length(p0.x - 2 * p1.x + to.x, p0.y - 2 * p1.y + to.y), 0.25f, flatness);
            for (int k = 1; k < n; ++k) {
                const float t = (float)k / n, s = 1 - t;
                add({s * s * p0.x + 2 * s * t * p1.x + t * t * to.x,
                     s * s * p0.y + 2 * s * t * p1.y + t * t * to.y});
            }
            break;
        }
        case OutlineVertex::kCubic: {
            const Point p1 = P(e.cx, e.cy), p2 = P(e.cx1, e.cy1);
            const float m = std::max(length(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                     length(p1.x - 2 * p2.x + to.x, p1.y - 2 * p2.y + to.y));
            const int n = piecesFor(m, 0.75f, flatness);
            for (int k = 1; k < n; ++k) {
                const float t = (float)k / n, s = 1 - t;
                const float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
                add({a * p0.x + b * p1.x + c * p2.x + d * to.x, a * p0.y + b * p1.y + c * p2.y + d * to.y});
            }
            break;
        }
        }
        add(to);
    }
    closeContour();
    return poly;
}

} // namespace

bool glyphHasCubics(const FontData& font, int glyph) {
    std::vector<OutlineVertex> v;
    font.outline(glyph, v);
    return std::any_of(v.begin(), v.end(),
                       [](const OutlineVertex& e) { return e.type == OutlineVertex::kCubic; });
}

GlyphField libraryGlyphField(const FontData& font, int glyph, float scale, int border, uint8_t onEdge,
                             float distScale) {
    GlyphField field;
    if (!font.libraryRecord || !font.glyphUsable(glyph) || !(scale > 0.f) || border < 0) return field;
    int bx0, by0, bx1, by1;
    if (!fieldBox(font, glyph, scale, border, bx0, by0, bx1, by1)) return field;
    {
        // The library measures every pixel against every outline point.
        std::vector<OutlineVertex> v;
        font.outline(glyph, v);
        const int64_t pixels = (int64_t(bx1) - bx0 + 2 * border) * (int64_t(by1) - by0 + 2 * border);
        if (pixels * (int64_t)v.size() > kMaxFieldWork) return field;
    }
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char* data =
        stbtt_GetGlyphSDF(&font.info, scale, glyph, border, onEdge, distScale, &w, &h, &xoff, &yoff);
    if (!data) return field;
    field.width = w;
    field.height = h;
    field.xoff = xoff;
    field.yoff = yoff;
    field.pixels.assign(data, data + (size_t)w * (size_t)h);
    stbtt_FreeSDF(data, font.info.userdata);
    return field;
}

namespace {

// Four floats worked on together: SSE2 on x86-64 (every such processor has
// it), plain arrays elsewhere (which compilers turn into their own vector
// instructions).
#if defined(__SSE2__) || defined(_M_X64)
struct F4 {
    __m128 v;
};
inline F4 f4(float a) {
    return {_mm_set1_ps(a)};
}
inline F4 f4(float a, float b, float c, float d) {
    return {_mm_setr_ps(a, b, c, d)};
}
inline F4 load(const float* p) {
    return {_mm_loadu_ps(p)};
}
inline void store(float* p, F4 a) {
    _mm_storeu_ps(p, a.v);
}
inline F4 operator+(F4 a, F4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline F4 operator-(F4 a, F4 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline F4 operator*(F4 a, F4 b) {
    return {_mm_mul_ps(a.v, b.v)};
}
inline F4 min(F4 a, F4 b) {
    return {_mm_min_ps(a.v, b.v)};
}
inline F4 max(F4 a, F4 b) {
    return {_mm_max_ps(a.v, b.v)};
}
inline F4 sqrt(F4 a) {
    return {_mm_sqrt_ps(a.v)};
}
inline F4 abs(F4 a) {
    return {_mm_andnot_ps(_mm_set1_ps(-0.f), a.v)};
}
// Values in 0..255, truncated to bytes.
inline void storeBytes(uint8_t* p, F4 a) {
    __m128i i = _mm_cvttps_epi32(a.v);
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    const int32_t bytes = _mm_cvtsi128_si32(i);
    std::memcpy(p, &bytes, 4);
}
#else
struct F4 {
    float v[4];
};
template <typename Op> inline F4 each(F4 a, F4 b, Op op) {
    F4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = op(a.v[i], b.v[i]);
    return r;
}
inline F4 f4(float a) {
    return {{a, a, a, a}};
}
inline F4 f4(float a, float b, float c, float d) {
    return {{a, b, c, d}};
}
inline F4 load(const float* p) {
    F4 r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
inline void store(float* p, F4 a) {
    std::memcpy(p, a.v, sizeof a.v);
}
inline F4 operator+(F4 a, F4 b) {
    return each(a, b, [](float x, float y) { return x + y; });
}
inline F4 operator-(F4 a, F4 b) {
    return each(a, b, [](float x, float y) { return x - y; });
}
inline F4 operator*(F4 a, F4 b) {
    return each(a, b, [](float x, float y) { return x * y; });
}
inline F4 min(F4 a, F4 b) {
    return each(a, b, [](float x, float y) { return x < y ? x : y; });
}
inline F4 max(F4 a, F4 b) {
    return each(a, b, [](float x, float y) { return x > y ? x : y; });
}
inline F4 sqrt(F4 a) {
    for (float& x : a.v) x = std::sqrt(x);
    return a;
}
inline F4 abs(F4 a) {
    for (float& x : a.v) x = std::abs(x);
    return a;
}
inline void storeBytes(uint8_t* p, F4 a) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)a.v[i];
}
#endif

// Bound on the pixel updates of one field, far above any real glyph (a few
// million at 256 px), so that a damaged outline cannot take seconds.
constexpr int64_t kMaxFieldUpdates = int64_t(1) << 28;
// Pixels are updated four at a time; each row of the distance buffer has
// room past the field's width for a run to end in a whole group of four.
constexpr int kLanes = 4;
// The shift of a run, in pixels, over the rows that share it (see rowGroup).
constexpr float kGroupShift = 4.f;
// How far slabs and wedges reach past their exact borders, in pixels, so
// that rounding never leaves out a pixel on a border.
constexpr float kOverlap = 0.25f;
constexpr float kUnbounded = 1e30f;

// x = m·y + k: a bound of the runs along rows y.
struct Line {
    float m = 0.f, k = 0.f;
    float at(float y) const { return m * y + k; }
    // Smallest and largest over the rows a..b.
    float low(float a, float b) const { return std::min(at(a), at(b)); }
    float high(float a, float b) const { return std::max(at(a), at(b)); }
};

// The half-plane a·x + b·y + c ≥ 0 narrows the runs of rows y in [top,
// bottom] from the left (a > 0) or right (a < 0), or the rows themselves (a =
// 0).
void addHalfPlane(float a, float b, float c, Line& lo, Line& hi, float& top, float& bottom) {
    if (a > 0.f) {
        lo = {-b / a, -c / a};
    } else if (a < 0.f) {
        hi = {-b / a, -c / a};
    } else if (b > 0.f) {
        top = std::max(top, -c / b);
    } else if (b < 0.f) {
        bottom = std::min(bottom, -c / b);
    } else if (c < 0.f) {
        bottom = -kUnbounded;
    }
}

// Rows are visited in groups that share one run of pixels, the union of the
// group's runs: fewer runs to work out, a few more pixels to update. The
// runs of a region bounded by lines along (dx, dy) and across it shift by
// about min(|dx/dy|, |dy/dx|) pixels from row to row; a group spans
// kGroupShift pixels of shift (and at most 64 rows).
int rowGroup(float dx, float dy) {
    const float ax = std::abs(dx), ay = std::abs(dy);
    const float shift = std::min(ax, ay) / std::max(std::max(ax, ay), 1e-30f);
    return (int)std::clamp(kGroupShift / std::max(shift, 1.f / 64.f), 1.f, 64.f);
}

// Rows y0..y1 of the field with centres in [top, bottom] (false when none).
bool rowRange(float top, float bottom, int h, int& y0, int& y1) {
    top = std::max(top, 0.f);
    bottom = std::min(bottom, (float)(h - 1));
    if (!(top <= bottom)) return false;
    y0 = (int)top; // both not negative: truncation rounds down
    if ((float)y0 < top) ++y0;
    y1 = (int)bottom;
    return y0 <= y1;
}

// Squared distances from the pixel centres to the flattened outline, capped
// at reach². The nearest point of the outline to a pixel is inside the
// segment whose slab (the points that project inside the segment) holds the
// pixel, or it is the vertex whose wedge (the points that project past the
// end of one of its segments and before the start of the other) holds it. So
// each segment updates only the pixels of its slab within reach, and each
// vertex those of its wedge within reach, instead of every pixel meeting
// every segment: about 2 × reach × the outline's length updates, and the few
// thin wedges. Slabs and wedges reach a little past their borders so that
// rounding never leaves a pixel out; a pixel measured against a segment that
// is not its nearest only gets an upper bound, which its nearest segment
// lowers.
class DistanceBuffer {
public:
    DistanceBuffer(int w, int h, float reach)
        : w_(w), h_(h), stride_((w + kLanes - 1) / kLanes * kLanes + kLanes), reach_(reach),
          d2_((size_t)stride_ * (size_t)h, reach * reach) {}

    const float* row(int y) const { return d2_.data() + (size_t)y * (size_t)stride_; }
    int64_t updates() const { return updates_; }

    // The segment from (ax, ay) to (ax + dx, ay + dy), not of length 0.
    void segment(float ax, float ay, float dx, float dy) {
        const float len2 = dx * dx + dy * dy, len = std::sqrt(len2), r = reach_;
        // -kOverlap ≤ (p - a)·d / len ≤ len + kOverlap, |(p - a) × d| / len ≤ r.
        const float along = ax * dx + ay * dy, across = ax * dy - ay * dx;
        const float ext = (std::abs(dy) * kOverlap + r * std::abs(dx)) / len;
        float top = std::min(ay, ay + dy) - ext, bottom = std::max(ay, ay + dy) + ext;
        Line lo1{0.f, -kUnbounded}, hi1{0.f, kUnbounded}, lo2 = lo1, hi2 = hi1;
        addHalfPlane(dx, dy, kOverlap * len - along, lo1, hi1, top, bottom);
        addHalfPlane(-dx, -dy, along + len2 + kOverlap * len, lo1, hi1, top, bottom);
        addHalfPlane(-dy, dx, across + r * len, lo2, hi2, top, bottom);
        addHalfPlane(dy, -dx, r * len - across, lo2, hi2, top, bottom);
        int y0, y1;
        if (!rowRange(top, bottom, h_, y0, y1)) return;
        // Per pixel: the distance e across the segment's line and s along it
        // from the segment's middle, both linear along a row; the distance
        // to the segment is √(e² + max(|s| - len/2, 0)²).
        const float ux = dx / len, uy = dy / len, half = 0.5f * len;
        const F4 vhalf = f4(half), zero = f4(0.f), sStep = f4(kLanes * ux), eStep = f4(kLanes * uy);
        const F4 sLanes = f4(0.f, ux, 2.f * ux, 3.f * ux), eLanes = f4(0.f, uy, 2.f * uy, 3.f * uy);
        const int group = rowGroup(dx, dy);
        for (int y = y0; y <= y1; y += group) {
            const int last = std::min(y + group - 1, y1);
            const float fy = (float)y, fl = (float)last;
            int x0, x1;
            if (!laneRun(std::max(lo1.low(fy, fl), lo2.low(fy, fl)),
                         std::min(hi1.high(fy, fl), hi2.high(fy, fl)), x0, x1))
                continue;
            updates_ += (x1 - x0) * (last - y + 1);
            const float px = (float)x0 - ax;
            for (int ry = y; ry <= last; ++ry) {
                float* d2 = d2_.data() + (size_t)ry * (size_t)stride_;
                const float py = (float)ry - ay;
                F4 sv = f4(px * ux + py * uy - half) + sLanes, ev = f4(px * uy - py * ux) + eLanes;
                for (int x = x0; x < x1; x += kLanes) {
                    const F4 past = max(abs(sv) - vhalf, zero);
                    store(d2 + x, min(load(d2 + x), ev * ev + past * past));
                    sv = sv + sStep;
                    ev = ev + eStep;
                }
            }
        }
    }

    // The point (vx, vy) for every pixel within reach: a corner where the
    // edges of two overlapping contours meet, whose wedge the pieces around
    // it do not give.
    void point(float vx, float vy) { vertex(vx, vy, 0.f, 0.f, 0.f, 0.f, true); }

    // The vertex (vx, vy) between a segment along (ux, uy) that ends there
    // and one along (wx, wy) that starts there.
    void vertex(float vx, float vy, float ux, float uy, float wx, float wy, bool wholeCircle = false) {
        const float r = reach_, ulen = length(ux, uy), wlen = length(wx, wy);
        // Rows of the wedge within reach: for a turn of at most a right
        // angle, those of the sector between the two segments' normals on
        // the outer side (and the circle's top or bottom when the sector
        // holds it); else those of the whole circle.
        float top = vy - r, bottom = vy + r;
        if (!wholeCircle && ux * wx + uy * wy >= 0.f) {
            float n1x = uy / ulen, n1y = -ux / ulen; // normal of the first, away from the second
            if (n1x * wx + n1y * wy > 0.f) n1x = -n1x, n1y = -n1y;
            float n2x = wy / wlen, n2y = -wx / wlen; // normal of the second, along the first
            if (n2x * ux + n2y * uy < 0.f) n2x = -n2x, n2y = -n2y;
            top = std::min({vy, vy + r * n1y, vy + r * n2y});
            bottom = std::max({vy, vy + r * n1y, vy + r * n2y});
            if (uy <= 0.f && wy >= 0.f) top = vy - r;
            if (uy >= 0.f && wy <= 0.f) bottom = vy + r;
            top -= kOverlap, bottom += kOverlap;
        }
        // Past the end of the first segment, before the start of the second.
        Line lo1{0.f, -kUnbounded}, hi1{0.f, kUnbounded}, lo2 = lo1, hi2 = hi1;
        if (!wholeCircle) {
            addHalfPlane(ux, uy, kOverlap * ulen - (vx * ux + vy * uy), lo1, hi1, top, bottom);
            addHalfPlane(-wx, -wy, vx * wx + vy * wy + kOverlap * wlen, lo2, hi2, top, bottom);
        }
        int y0, y1;
        if (!rowRange(top, bottom, h_, y0, y1)) return;
        const int group = wholeCircle ? 2 : rowGroup(ux, uy);
        for (int y = y0; y <= y1; y += group) {
            const int last = std::min(y + group - 1, y1);
            const float fy = (float)y, fl = (float)last;
            // The widest chord of the group's rows.
            const float near = vy < fy ? fy - vy : (vy > fl ? vy - fl : 0.f), chord2 = r * r - near * near;
            if (chord2 < 0.f) continue;
            const float chord = std::sqrt(chord2);
            int x0, x1;
            if (!laneRun(std::max({vx - chord, lo1.low(fy, fl), lo2.low(fy, fl)}),
                         std::min({vx + chord, hi1.high(fy, fl), hi2.high(fy, fl)}), x0, x1))
                continue;
            updates_ += (x1 - x0) * (last - y + 1);
            const float qx0 = vx - (float)x0;
            const F4 qxStart = f4(qx0, qx0 - 1.f, qx0 - 2.f, qx0 - 3.f), step = f4((float)kLanes);
            for (int ry = y; ry <= last; ++ry) {
                float* d2 = d2_.data() + (size_t)ry * (size_t)stride_;
                const float qy = vy - (float)ry;
                const F4 qy2 = f4(qy * qy);
                F4 qx = qxStart;
                for (int x = x0; x < x1; x += kLanes) {
                    store(d2 + x, min(load(d2 + x), qx * qx + qy2));
                    qx = qx - step;
                }
            }
        }
    }

private:
    // The pixels x of a row with centres in [lo, hi] and inside the field,
    // from x0 in whole lane groups up to x1 (which may reach past hi, and
    // past the field's width into the row's padding); false when there are
    // none.
    bool laneRun(float lo, float hi, int& x0, int& x1) const {
        lo = std::max(lo, 0.f);
        hi = std::min(hi, (float)(w_ - 1));
        if (!(lo <= hi)) return false;
        // Both not negative: truncation rounds down.
        x0 = (int)lo;
        if ((float)x0 < lo) ++x0;
        const int last = (int)hi;
        if (last < x0) return false;
        x1 = x0 + (last - x0 + kLanes) / kLanes * kLanes;
        return true;
    }

    int w_, h_, stride_;
    float reach_;
    std::vector<float> d2_;
    int64_t updates_ = 0;
};

// Inside or outside by the non-zero winding rule, row by row: the crossings
// of the outline's segments with the rows of pixel centres.
class Winding {
public:
    Winding(const Polygon& poly, int h) : rowStart_((size_t)h + 1, 0) {
        // Counted first, then stored row by row.
        eachCrossing(poly, h, [&](int y, float, int) { ++rowStart_[(size_t)y + 1]; });
        for (int y = 0; y < h; ++y) rowStart_[(size_t)y + 1] += rowStart_[(size_t)y];
        crossings_.resize(rowStart_[(size_t)h]);
        std::vector<uint32_t> fill(rowStart_.begin(), rowStart_.end() - 1);
        eachCrossing(poly, h, [&](int y, float x, int dir) { crossings_[fill[(size_t)y]++] = {x, dir}; });
    }

    // True when some row passes from filled to filled across the outline:
    // contours (or parts of one) overlap, and the outline has edges inside
    // the filled area.
    bool overlaps() {
        for (size_t y = 0; y + 1 < rowStart_.size(); ++y) {
            auto* c = crossings_.data() + rowStart_[y];
            const size_t n = rowStart_[y + 1] - rowStart_[y];
            std::sort(c, c + n, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
            int winding = 0;
            for (size_t i = 0; i < n; ++i) {
                if (winding != 0 && winding + c[i].dir != 0) return true;
                winding += c[i].dir;
            }
        }
        return false;
    }

    // Signs of the pixels of row y (scale inside, -scale outside), in
    // runs between the crossings.
    void signs(int y, int w, float scale, float* out) {
        auto* c = crossings_.data() + rowStart_[(size_t)y];
        const size_t n = rowStart_[(size_t)y + 1] - rowStart_[(size_t)y];
        std::sort(c, c + n, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        int winding = 0, x = 0;
        for (size_t i = 0; i <= n && x < w; ++i) {
            // Pixels up to the next crossing (the first pixel centre past
            // it starts the next run).
            int next = w;
            if (i < n) next = c[i].x < 0.f ? 0 : (c[i].x >= (float)(w - 1) ? w : (int)c[i].x + 1);
            // Whole lane groups: the row has room for them past w.
            const F4 value = f4(winding == 0 ? -scale : scale);
            for (int k = x; k < next; k += kLanes) store(out + k, value);
            x = std::max(x, next);
            if (i < n) winding += c[i].dir;
        }
    }

private:
    struct Crossing {
        float x;
        int dir;
    };
    template <typename Visit> static void eachCrossing(const Polygon& poly, int h, Visit&& visit) {
        size_t first = 0;
        for (uint32_t end : poly.ends) {
            for (size_t i = first; i < end; ++i) {
                const Point a = poly.points[i], b = poly.points[i + 1 < end ? i + 1 : first];
                // Rows whose centre y has a.y ≤ y < b.y or b.y ≤ y < a.y.
                int y0, y1;
                if (a.y == b.y || !rowRange(std::min(a.y, b.y), std::max(a.y, b.y), h, y0, y1)) continue;
                const float slope = (b.x - a.x) / (b.y - a.y);
                for (int y = y0; y <= y1; ++y)
                    if ((a.y <= (float)y) != (b.y <= (float)y))
                        visit(y, a.x + ((float)y - a.y) * slope, b.y > a.y ? 1 : -1);
            }
            first = end;
        }
    }

    std::vector<uint32_t> rowStart_;
    std::vector<Crossing> crossings_;
};

// A piece of an outline segment, and whether it lies on the edge of the
// filled area (the non-zero winding number is 0 on exactly one side of it).
struct Piece {
    Point a, b;
    bool edge = true;
    bool crossing = false; // `a` is where another segment crosses this one
};

// The outline's segments cut where they cross each other (segments of two
// contours, or two segments of one contour that are not neighbours), each
// piece of a crossed contour marked as edge or inside by the winding numbers
// a twentieth of a pixel to either side of its middle (a contour crossed by
// nothing takes one such test). Crossings are looked for, and winding
// numbers counted, through a grid of row bands, so that a segment meets only
// the segments of its own rows.
class EdgePieces {
public:
    explicit EdgePieces(const Polygon& poly) : poly_(poly) {
        const size_t nc = poly.ends.size(), n = poly.points.size();
        contourStart_.resize(nc);
        contourOf_.resize(n);
        size_t first = 0;
        for (size_t c = 0; c < nc; ++c) {
            contourStart_[c] = first;
            for (size_t i = first; i < poly.ends[c]; ++i) contourOf_[i] = (uint32_t)c;
            first = poly.ends[c];
        }
        if (n == 0) return;
        top_ = kUnbounded;
        float bottom = -kUnbounded;
        for (const Point& p : poly.points) top_ = std::min(top_, p.y), bottom = std::max(bottom, p.y);
        bandH_ = std::max((bottom - top_) / kBands, 1e-3f);
        // The bands' segment lists, one after the other: counted, then filled.
        box_.resize(n);
        bandStart_.assign(kBands + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            const Point a = poly.points[i], b = endOf(i);
            box_[i] = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
            for (int k = bandOf(box_[i].y0); k <= bandOf(box_[i].y1); ++k) ++bandStart_[(size_t)k + 1];
        }
        for (int k = 0; k < kBands; ++k) bandStart_[(size_t)k + 1] += bandStart_[(size_t)k];
        bandList_.resize(bandStart_[kBands]);
        std::vector<uint32_t> fill(bandStart_.begin(), bandStart_.end() - 1);
        for (size_t i = 0; i < n; ++i)
            for (int k = bandOf(box_[i].y0); k <= bandOf(box_[i].y1); ++k)
                bandList_[fill[(size_t)k]++] = (uint32_t)i;
        splits_.resize(n);
        for (int k = 0; k < kBands && work_ <= kMaxWork; ++k) {
            const uint32_t* list = bandList_.data() + bandStart_[(size_t)k];
            const size_t count = bandStart_[(size_t)k + 1] - bandStart_[(size_t)k];
            // A band too crowded for the budget ends the search.
            work_ += int64_t(count) * int64_t(count) / 2;
            if (work_ > kMaxWork) break;
            for (size_t u = 0; u < count; ++u)
                for (size_t v = u + 1; v < count; ++v) {
                    const uint32_t i = list[u], j = list[v];
                    if (!box_[i].meets(box_[j]) || neighbours(i, j)) continue;
                    // Each pair once: in the first band both are in.
                    if (std::max(bandOf(box_[i].y0), bandOf(box_[j].y0)) != k) continue;
                    cross(i, j);
                }
        }
        for (std::vector<float>& t : splits_) std::sort(t.begin(), t.end());
    }

    // The pieces of contour c, in order along it.
    void contour(size_t c, std::vector<Piece>& out) const {
        out.clear();
        const size_t first = contourStart_[c], end = poly_.ends[c];
        for (size_t i = first; i < end; ++i) {
            const Point a = poly_.points[i], b = endOf(i);
            float t0 = 0.f;
            bool crossing = false;
            for (float t : splits_[i]) {
                out.push_back({lerp(a, b, t0), lerp(a, b, t), true, crossing});
                t0 = t;
                crossing = true;
            }
            out.push_back({lerp(a, b, t0), b, true, crossing});
        }
        if (out.size() > (size_t)(end - first)) {
            for (Piece& p : out) p.edge = isEdge(p);
            return;
        }
        // Crossed by nothing, the contour is edge or inside as a whole (a
        // contour wholly inside another of the same direction is inside):
        // one test, on its longest segment.
        size_t longest = 0;
        for (size_t i = 1; i < out.size(); ++i)
            if (length(out[i].b.x - out[i].a.x, out[i].b.y - out[i].a.y) >
                length(out[longest].b.x - out[longest].a.x, out[longest].b.y - out[longest].a.y))
                longest = i;
        const bool edge = out.empty() || isEdge(out[longest]);
        for (Piece& p : out) p.edge = edge;
    }

private:
    static constexpr int kBands = 64;
    struct Box {
        float x0, y0, x1, y1;
        bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
    };

    static Point lerp(Point a, Point b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
    int bandOf(float y) const {
        const float k = (y - top_) / bandH_;
        return k <= 0.f ? 0 : (k >= (float)(kBands - 1) ? kBands - 1 : (int)k);
    }
    Point endOf(size_t i) const {
        const size_t c = contourOf_[i];
        return poly_.points[i + 1 < poly_.ends[c] ? i + 1 : contourStart_[c]];
    }
    // Segments of one contour that share an end point.
    bool neighbours(size_t i, size_t j) const {
        const uint32_t c = contourOf_[i];
        if (c != contourOf_[j]) return false;
        const size_t first = contourStart_[c], last = poly_.ends[c] - 1;
        return j == i + 1 || i == j + 1 || (i == first && j == last) || (j == first && i == last);
    }

    void cross(size_t i, size_t j) {
        const Point a = poly_.points[i], b = endOf(i), c = poly_.points[j], d = endOf(j);
        const float rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
        const float denom = rx * sy - ry * sx;
        if (std::abs(denom) < 1e-12f) return; // parallel: no single crossing
        const float qx = c.x - a.x, qy = c.y - a.y;
        const float t = (qx * sy - qy * sx) / denom, u = (qx * ry - qy * rx) / denom;
        constexpr float kEnd = 1e-4f;
        if (!(t > kEnd && t < 1.f - kEnd && u > kEnd && u < 1.f - kEnd) || splitCount_ >= kMaxSplits) return;
        splitCount_ += 2;
        splits_[i].push_back(t);
        splits_[j].push_back(u);
    }

    // Non-zero winding number at q: the segments of q's band that cross the
    // ray from q to the right.
    int windingAt(Point q) const {
        int w = 0;
        const size_t k = (size_t)bandOf(q.y);
        work_ += bandStart_[k + 1] - bandStart_[k];
        for (uint32_t at = bandStart_[k]; at < bandStart_[k + 1]; ++at) {
            const uint32_t i = bandList_[at];
            const Point a = poly_.points[i], b = endOf(i);
            if ((a.y <= q.y) == (b.y <= q.y)) continue;
            if (a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y) > q.x) w += b.y > a.y ? 1 : -1;
        }
        return w;
    }

    // Filled on exactly one side, a twentieth of a pixel away.
    bool isEdge(const Piece& p) const {
        const float dx = p.b.x - p.a.x, dy = p.b.y - p.a.y, len = length(dx, dy);
        if (!(len > 1e-3f) || work_ > kMaxWork) return true;
        constexpr float kSide = 0.05f;
        const float nx = -dy / len * kSide, ny = dx / len * kSide;
        const Point m{(p.a.x + p.b.x) * 0.5f, (p.a.y + p.b.y) * 0.5f};
        return (windingAt({m.x + nx, m.y + ny}) == 0) != (windingAt({m.x - nx, m.y - ny}) == 0);
    }

    const Polygon& poly_;
    std::vector<size_t> contourStart_;
    std::vector<uint32_t> contourOf_;
    std::vector<Box> box_;
    // Segments of band k: bandList_[bandStart_[k] .. bandStart_[k + 1]).
    std::vector<uint32_t> bandStart_, bandList_;
    std::vector<std::vector<float>> splits_;
    float top_ = 0.f, bandH_ = 1.f;
    // Work bounds for a damaged outline (segments that all share a few rows
    // and cross each other): past them no more crossings are looked for and
    // the remaining pieces count as edge, as every piece did before.
    static constexpr int64_t kMaxWork = int64_t(1) << 25;
    static constexpr size_t kMaxSplits = size_t(1) << 16;
    mutable int64_t work_ = 0;
    size_t splitCount_ = 0;
};

} // namespace

GlyphField outlineGlyphField(const FontData& font, int glyph, float scale, int border, uint8_t onEdge,
                             float distScale) {
    GlyphField field;
    if (!font.glyphUsable(glyph) || !(scale > 0.f) || !(distScale > 0.f) || border < 0) return field;
    // The same box as the library's: the glyph's pixel box plus the border.
    int ix0, iy0, ix1, iy1;
    if (!fieldBox(font, glyph, scale, border, ix0, iy0, ix1, iy1)) return field;
    std::vector<OutlineVertex> outline;
    if (!font.outline(glyph, outline)) return field;
    const float flatness = std::clamp(kFlatnessLevels / distScale, kFinestFlatness, kCoarsestFlatness);
    Polygon poly = flatten(outline, scale, flatness);
    if (poly.points.size() > kMaxEdges) return field;
    ix0 -= border;
    iy0 -= border;
    ix1 += border;
    iy1 += border;
    const int w = ix1 - ix0, h = iy1 - iy0;
    // Field coordinates: the centre of pixel (x, y) is at (x, y).
    for (Point& p : poly.points) p = {p.x - ((float)ix0 + 0.5f), p.y - ((float)iy0 + 0.5f)};

    // Beyond `reach` pixels from the outline every value is clamped to 0 or
    // 255.
    const float reach = std::max((float)onEdge, 255.f - (float)onEdge) / distScale + 1.f;
    DistanceBuffer dist(w, h, reach);
    Winding winding(poly, h);
    // Distances are measured to the edge of the filled area only: where
    // contours overlap (variable fonts keep such outlines), the parts that
    // lie inside the area are left out, or they would draw seams through the
    // letter.
    const bool overlapping = winding.overlaps();
    std::vector<Piece> pieces;
    const Polygon none;
    const EdgePieces edges(overlapping ? poly : none);
    for (size_t c = 0; c < poly.ends.size(); ++c) {
        if (overlapping) {
            edges.contour(c, pieces);
        } else {
            // Every segment is edge, every vertex a corner.
            pieces.clear();
            const size_t first = c == 0 ? 0 : poly.ends[c - 1], end = poly.ends[c];
            for (size_t i = first; i < end; ++i)
                pieces.push_back({poly.points[i], poly.points[i + 1 < end ? i + 1 : first], true, false});
        }
        const size_t n = pieces.size();
        for (size_t i = 0; i < n; ++i) {
            const Piece& cur = pieces[i];
            const Piece& before = pieces[i > 0 ? i - 1 : n - 1];
            // Where edge meets inside, the edge turns onto another contour:
            // the corner is measured in every direction.
            if (cur.crossing && (cur.edge || before.edge)) dist.point(cur.a.x, cur.a.y);
            if (!cur.edge) continue;
            const float dx = cur.b.x - cur.a.x, dy = cur.b.y - cur.a.y;
            dist.segment(cur.a.x, cur.a.y, dx, dy);
            if (!cur.crossing)
                dist.vertex(cur.a.x, cur.a.y, before.b.x - before.a.x, before.b.y - before.a.y, dx, dy);
            if (dist.updates() > kMaxFieldUpdates) return field;
        }
    }

    field.width = w;
    field.height = h;
    field.xoff = ix0;
    field.yoff = iy0;
    // Four bytes are written at a time; the spare ones past the last row
    // are dropped at the end.
    field.pixels.resize((size_t)w * (size_t)h + kLanes);

    // Values: onEdge + distScale × signed distance, clamped and truncated.
    std::vector<float> sign((size_t)(w + kLanes));
    const F4 base = f4((float)onEdge), zero = f4(0.f), top = f4(255.f);
    for (int y = 0; y < h; ++y) {
        winding.signs(y, w, distScale, sign.data());
        const float* d2 = dist.row(y);
        uint8_t* out = field.pixels.data() + (size_t)y * (size_t)w;
        for (int x = 0; x < w; x += kLanes)
            storeBytes(out + x, min(max(base + load(sign.data() + x) * sqrt(load(d2 + x)), zero), top));
    }
    field.pixels.resize((size_t)w * (size_t)h);
    return field;
}

GlyphField glyphField(const FontData& font, int glyph, float scale, int border) {
    // Colour glyphs (emoji) draw as the shape their colours cover.
    if (colourGlyph(font, glyph)) return colourGlyphField(font, glyph, scale, border);
    return outlineGlyphField(font, glyph, scale, border, 128, 128.f / (float)std::max(border, 1));
}

// --- cache -----------------------------------------------------------------------

namespace {

constexpr size_t kEntryOverhead = 128; // key, list node and map slot, roughly

// The face's key together with its file's time and size: a font file
// replaced on disk gives new keys, so its old fields are never drawn again.
struct CacheKey {
    std::string font;
    int64_t fileMtime;
    uint64_t fileSize;
    int glyph;
    uint32_t scaleBits;
    int border;
    bool operator==(const CacheKey& o) const {
        return glyph == o.glyph && scaleBits == o.scaleBits && border == o.border &&
               fileMtime == o.fileMtime && fileSize == o.fileSize && font == o.font;
    }
};
struct CacheKeyHash {
    size_t operator()(const CacheKey& k) const {
        size_t h = std::hash<std::string>()(k.font);
        h ^= std::hash<uint64_t>()((uint64_t)k.fileMtime ^ (k.fileSize << 20)) + 0x9e3779b97f4a7c15ull +
             (h << 6) + (h >> 2);
        h ^= std::hash<uint64_t>()((uint64_t(uint32_t(k.glyph)) << 32) | k.scaleBits) +
             0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= std::hash<int>()(k.border) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

struct FieldCache {
    using Entry = std::pair<CacheKey, std::shared_ptr<const GlyphField>>;
    std::list<Entry> order; // most recently used first
    std::unordered_map<CacheKey, std::list<Entry>::iterator, CacheKeyHash> index;
    size_t bytes = 0;
    size_t limit = kDefaultGlyphCacheBytes;
    uint64_t hits = 0, misses = 0;

    static size_t cost(const GlyphField& f) { return f.pixels.size() + kEntryOverhead; }
    void evictTo(size_t target) {
        while (bytes > target && !order.empty()) {
            bytes -= cost(*order.back().second);
            index.erase(order.back().first);
            order.pop_back();
        }
    }
};

FieldCache& fieldCache() {
    static FieldCache* cache = new FieldCache(); // process-wide, never destroyed
    return *cache;
}

} // namespace

std::shared_ptr<const GlyphField> cachedGlyphField(const FontData& font, int glyph, float scale, int border) {
    FieldCache& c = fieldCache();
    uint32_t bits;
    std::memcpy(&bits, &scale, 4);
    CacheKey key{font.key, font.fileMtime, font.fileSize, glyph, bits, border};
    auto it = c.index.find(key);
    if (it != c.index.end()) {
        ++c.hits;
        c.order.splice(c.order.begin(), c.order, it->second);
        return it->second->second;
    }
    ++c.misses;
    auto field = std::make_shared<const GlyphField>(glyphField(font, glyph, scale, border));
    const size_t cost = FieldCache::cost(*field);
    if (cost <= c.limit) {
        c.evictTo(c.limit - cost);
        c.order.emplace_front(std::move(key), field);
        c.index.emplace(c.order.front().first, c.order.begin());
        c.bytes += cost;
    }
    return field;
}

GlyphCacheStats glyphCacheStats() {
    const FieldCache& c = fieldCache();
    GlyphCacheStats s;
    s.hits = c.hits;
    s.misses = c.misses;
    s.entries = c.order.size();
    s.bytes = c.bytes;
    s.limit = c.limit;
    return s;
}

void setGlyphCacheLimit(size_t bytes) {
    FieldCache& c = fieldCache();
    c.limit = bytes;
    c.evictTo(bytes);
}

void dropGlyphFields(const std::string& fontKey) {
    FieldCache& c = fieldCache();
    for (auto it = c.order.begin(); it != c.order.end();) {
        if (it->first.font == fontKey) {
            c.bytes -= FieldCache::cost(*it->second);
            c.index.erase(it->first);
            it = c.order.erase(it);
        } else {
            ++it;
        }
    }
}

void clearGlyphCache() {
    FieldCache& c = fieldCache();
    c.evictTo(0);
    c.hits = c.misses = 0;
}

} // namespace kt::fonts
