/*
 * Decides where text is drawn by turning the slices a "Slices" text selects into one triangle
 * mesh, or into one full-output quad when no slice qualifies. updateAreas takes the current set
 * from SliceWatcher and passes it to updateAreasWithSet. That function compares areaKeyOf's
 * fingerprint with the stored key and only on a change calls buildAreaVertices and uploads the
 * result. buildAreaVertices refills the AreaState selection, area list and count, which
 * ribbonRects reads later to place per-slice rectangles. Glob matching, inverse bilinear mapping,
 * shoelace area and ear clipping all serve that build.
 */
#include "typography/areas.h"

#include "slices/slice_watcher.h"
#include "support/files.h"
#include "support/hash.h"

#include <cctype>
#include <cmath>
#include <numeric>

namespace kt {

namespace {

double cross(const Vec2d& s, const Vec2d& t) {
    // The z part of the 2-D cross product. It is positive when t turns counter-clockwise from s in
    // a y-up frame.
    return s.x * t.y - s.y * t.x;
}
Vec2d sub(const Vec2d& a, const Vec2d& b) {
    return {a.x - b.x, a.y - b.y};
}

// Leading integer of a text read like atol (spaces, an optional sign,
// digits; none gives 0), saturating instead of overflowing.
long long leadingInteger(const std::string& s, size_t from) {
    size_t i = from;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = std::min(value * 10 + (s[i] - '0'), 1LL << 40);
    return negative ? -value : value;
}

bool isNumericPiece(const std::string& piece) {
    // Only digits, spaces and dashes make a piece an index or range, so "2-4" and "2 - 4" qualify
    // and "a1" does not.
    for (unsigned char ch : piece)
        if (!std::isdigit(ch) && ch != ' ' && ch != '-') return false;
    return true;
}

// Ear clipping gives up and fans the rest after this many corner and
// point-in-triangle tests: ordinary outlines need far fewer, while a hostile
// file with a hundred thousand concave corners would otherwise stall the
// host's frame for minutes (the clipper is cubic in the worst case).
constexpr uint64_t kEarTestBudget = 1ull << 24;

void appendFan(const std::vector<int>& remaining, std::vector<int>& out) {
    // Fans from the first corner left: corners r0..r4 give (r0,r1,r2), (r0,r2,r3) and (r0,r3,r4).
    // Fewer than three corners give nothing.
    for (size_t k = 2; k < remaining.size(); ++k) {
        out.push_back(remaining[0]);
        out.push_back(remaining[k - 1]);
        out.push_back(remaining[k]);
    }
}

} // namespace

bool globMatch(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0;
    size_t star = std::string::npos, mark = 0;
    // Greedy matching that backtracks only to the latest star. "a*c" against "abbc": the star
    // first takes nothing, then 'c' fails on 'b' twice, the star grows to "bb", and 'c' matches
    // the last byte.
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // The last star takes one more byte; matching resumes after it.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<const Slice*> selectSlices(const SliceSet& set, const std::string& text) {
    std::vector<const Slice*> result;
    const size_t count = set.slices.size();
    // The text and every slice name are both lowered, so matching ignores ASCII case.
    std::string t = trim(asciiLower(text));
    if (t.empty() || t == "*" || t == "all" || t == "tat ca" || t == "t\xe1\xba\xa5t c\xe1\xba\xa3") {
        for (const Slice& s : set.slices) result.push_back(&s);
        return result;
    }
    std::vector<char> marked(count, 0);
    for (const std::string& raw : split(t, ',')) {
        std::string piece = trim(raw);
        if (piece.empty()) continue;
        if (isNumericPiece(piece)) {
            long long a = leadingInteger(piece, 0);
            // The search starts at 1 so a leading minus is not taken as the range dash. "3-1"
            // selects 1..3 after the min and max. "-2" and "-" read as single numbers below 1 and
            // select nothing.
            size_t dash = piece.find('-', 1);
            long long b = dash == std::string::npos ? a : leadingInteger(piece, dash + 1);
            long long lo = std::min(a, b), hi = std::max(a, b);
            // Clamping to 1..count makes out-of-range numbers select nothing and keeps every index
            // inside marked.
            long long first = std::max(lo, 1LL), last = std::min(hi, (long long)count);
            for (long long i = first; i <= last; ++i) marked[(size_t)(i - 1)] = 1;
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            if (marked[i]) continue;
            const Slice& s = set.slices[i];
            // A slice matches by its own name, by "screen/name" or by its screen name, so a piece
            // naming a screen selects every slice on it.
            if (globMatch(piece, asciiLower(s.name)) ||
                globMatch(piece, asciiLower(s.screenName + "/" + s.name)) ||
                globMatch(piece, asciiLower(s.screenName)))
                marked[i] = 1;
        }
    }
    // Results follow set order whatever order the pieces had, and each slice appears once.
    for (size_t i = 0; i < count; ++i)
        if (marked[i]) result.push_back(&set.slices[i]);
    return result;
}

bool quadToUV(const Vec2d quad[4], const Vec2d& p, double& u, double& v) {
    const Vec2d& p0 = quad[0];
    Vec2d b = sub(quad[1], p0);
    Vec2d d = sub(quad[3], p0);
    Vec2d e = {p0.x - quad[1].x + quad[2].x - quad[3].x, p0.y - quad[1].y + quad[2].y - quad[3].y};
    Vec2d q = sub(p, p0);
    // Eliminating u from the bilinear equation leaves k2 v² + k1 v + k0 = 0, where e is the twist
    // term.
    double k2 = e.x * d.y - e.y * d.x;
    double k1 = q.x * e.y - q.y * e.x + d.y * b.x - d.x * b.y;
    double k0 = q.x * b.y - q.y * b.x;
    // u for a given v, from whichever axis is better conditioned.
    auto uFor = [&](double vv, double& uu) {
        double ax = e.x * vv + b.x, ay = e.y * vv + b.y;
        // Dividing by the larger component keeps u stable when the edge at v is nearly horizontal
        // or vertical.
        if (std::fabs(ax) > std::fabs(ay))
            uu = (q.x - d.x * vv) / ax;
        else if (std::fabs(ay) > 1e-12)
            uu = (q.y - d.y * vv) / ay;
        else
            return false;
        return std::isfinite(uu) && std::isfinite(vv);
    };
    // k2 counts as zero when it is under about 1e-9 of k1. For the unit square
    // (0,0),(1,0),(1,1),(0,1), e is zero, so k1 = 1. The point (0.25, 0.5) gives k0 = -0.5, so v =
    // 0.5, and uFor divides by ax = 1 to give u = 0.25.
    if ((std::fabs(k1) + 1e-9) * 1e-9 > std::fabs(k2)) {
        // No quadratic term: the quad is a parallelogram along this axis.
        if (std::fabs(k1) < 1e-12) return false;
        v = -k0 / k1;
        return uFor(v, u);
    }
    double disc = k1 * k1 - 4.0 * k0 * k2;
    if (disc < 0) return false;
    double t1 = (-k1 - std::sqrt(disc)) / (2.0 * k2);
    double t2 = (std::sqrt(disc) - k1) / (2.0 * k2);
    // The first root taken is t1 when it lies in [-0.5, 1.5], otherwise t2.
    double first = (t1 >= -0.5 && t1 <= 1.5) ? t1 : t2;
    double second = first == t1 ? t2 : t1;
    // In a strongly tapered quad (a keystone trapezoid) both roots can fall
    // near the unit range, and the first may be the one on the far side of
    // the quad's fold, where u has no solution or lies outside. The root
    // that puts the point inside the quad wins; otherwise the first that
    // gives a u.
    double u1 = 0, u2 = 0;
    bool ok1 = uFor(first, u1), ok2 = uFor(second, u2);
    auto inside = [](double uu, double vv) {
        return uu >= -1e-6 && uu <= 1 + 1e-6 && vv >= -1e-6 && vv <= 1 + 1e-6;
    };
    // The first root's answer is kept when it lies inside, or when the second root fails or also
    // lies outside.
    if (ok1 && (inside(u1, first) || !ok2 || !inside(u2, second))) {
        u = u1;
        v = first;
        return true;
    }
    if (ok2) {
        u = u2;
        v = second;
        return true;
    }
    return false;
}

double polygonArea(const std::vector<Vec2d>& polygon) {
    double sum = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Vec2d& a = polygon[i];
        // The modulo joins the last corner back to the first. Fewer than three points give 0,
        // because the terms cancel.
        const Vec2d& b = polygon[(i + 1) % polygon.size()];
        sum += a.x * b.y - a.y * b.x;
    }
    return sum * 0.5;
}

// Each pass cuts the first ear: a convex corner whose triangle holds no other remaining corner.
// The output indexes pts, and the last three corners are appended as the final triangle.
std::vector<int> triangulatePolygon(const std::vector<Vec2d>& pts) {
    std::vector<int> out;
    if (pts.size() <= 2) return out;
    std::vector<int> remaining(pts.size());
    std::iota(remaining.begin(), remaining.end(), 0);
    const double area = polygonArea(pts);
    uint64_t tests = 0;
    int ears = 0;
    while (remaining.size() > 3) {
        if (ears >= 100000) return out;
        const size_t m = remaining.size();
        bool cut = false;
        for (size_t j = 0; j < m && !cut; ++j) {
            int prev = remaining[(j + m - 1) % m], cur = remaining[j], next = remaining[(j + 1) % m];
            if (++tests > kEarTestBudget) {
                appendFan(remaining, out);
                return out;
            }
            const Vec2d &a = pts[(size_t)prev], &b = pts[(size_t)cur], &c = pts[(size_t)next];
            double turn = cross(sub(b, a), sub(c, b));
            // Convexity is judged against the polygon's own winding, so both windings work. Turns
            // within 1e-12 of zero, as at collinear corners, are not convex.
            bool convex = area > 0 ? turn > 1e-12 : turn < -1e-12;
            if (!convex) continue;
            bool ear = true;
            for (int idx : remaining) {
                if (idx == prev || idx == cur || idx == next) continue;
                if (++tests > kEarTestBudget) {
                    appendFan(remaining, out);
                    return out;
                }
                const Vec2d& p = pts[(size_t)idx];
                double d1 = cross(sub(b, a), sub(p, a));
                double d2 = cross(sub(c, b), sub(p, b));
                double d3 = cross(sub(a, c), sub(p, c));
                bool negative = d1 < 0 || d2 < 0 || d3 < 0;
                bool positive = d1 > 0 || d2 > 0 || d3 > 0;
                // When the three signs do not disagree, p lies in the triangle or on its edge and
                // blocks the ear, so touching corners never let an ear through.
                if (!(negative && positive)) { // inside or on the boundary
                    ear = false;
                    break;
                }
            }
            if (ear) {
                out.insert(out.end(), {prev, cur, next});
                // Erasing the tip shifts the corners after it. cut ends the scan, and the next
                // pass restarts at corner 0 on the shorter list.
                remaining.erase(remaining.begin() + (std::ptrdiff_t)j);
                ++ears;
                cut = true;
            }
        }
        // A full pass with no ear, as in a self-intersecting or all-collinear outline, ends with a
        // fan over what is left.
        if (!cut) {
            appendFan(remaining, out);
            return out;
        }
    }
    out.insert(out.end(), remaining.begin(), remaining.end());
    return out;
}

uint64_t areaKeyOf(bool eachSlice, const std::string& slicesText, const SliceSet* set, int32_t width,
                   int32_t height) {
    Fnv1a64 h;
    h.u32((uint32_t)width);
    h.u32((uint32_t)height);
    // Size and mode are always hashed. The slice text and set hash count only in Each Slice mode,
    // so editing the text outside that mode triggers no rebuild. A null set hashes as 0.
    h.u32(eachSlice ? 1u : 0u);
    if (eachSlice) {
        h.text(slicesText);
        h.u64(set ? set->hash.load(std::memory_order_acquire) : 0);
    }
    return h.value;
}

std::vector<float> buildAreaVertices(AreaState& state, bool eachSlice, const std::string& slicesText,
                                     const SliceSetPtr& set, int32_t width, int32_t height) {
    // Everything is reset first, so a build that yields no slice areas leaves no stale selection
    // behind.
    state.areaCount = 0;
    state.slicesActive = false;
    state.areaSet = set;
    state.selectedSlices.clear();
    state.areaSlices.clear();
    std::vector<float> f;
    auto vertex = [&f](double x, double y, double u, double v, double w, double h, int index) {
        // Seven floats per vertex, in kAreaVertexFloats order.
        f.insert(f.end(), {(float)x, (float)y, (float)u, (float)v, (float)w, (float)h, (float)index});
    };

    // A set is always built with a positive size; one that is not is treated
    // as no set rather than divided by.
    bool usable =
        set && std::isfinite(set->width) && std::isfinite(set->height) && set->width > 0 && set->height > 0;
    if (eachSlice && usable) {
        state.selectedSlices = selectSlices(*set, slicesText);
        state.slicesActive = !state.selectedSlices.empty();
        // Scales set units to output pixels. The scale is used only to measure each slice's edges.
        const double sx = width / set->width, sy = height / set->height;
        for (const Slice* s : state.selectedSlices) {
            Vec2d e1 = sub(s->quad[1], s->quad[0]), e3 = sub(s->quad[3], s->quad[0]);
            // w and h are the lengths of the edges q0→q1 and q0→q3 in pixels. An edge of 0.2 on a
            // set 1 wide and an output 1920 wide gives 384. The NaN-aware test below also drops
            // non-finite sizes.
            double w = std::hypot(e1.x * sx, e1.y * sy);
            double h = std::hypot(e3.x * sx, e3.y * sy);
            if (!(w >= 1 && h >= 1)) continue; // thinner than a pixel: no area
            state.areaSlices.push_back(s);
            std::vector<int> indices;
            if (s->isPolygon && s->polygon.size() > 2)
                indices = triangulatePolygon(s->polygon);
            else
                indices = {0, 1, 2, 0, 2, 3};
            for (int i : indices) {
                // An index picks a polygon corner when the slice has one there, otherwise quad
                // corner i & 3.
                const Vec2d& p = (size_t)i < s->polygon.size() ? s->polygon[(size_t)i] : s->quad[i & 3];
                double u, v;
                // When the inverse mapping fails, the slice's bounding box gives u and v, and 1e-9
                // keeps a zero-width box from dividing by zero.
                if (!quadToUV(s->quad, p, u, v)) {
                    u = (p.x - s->boundsMin.x) / std::max(s->boundsMax.x - s->boundsMin.x, 1e-9);
                    v = (p.y - s->boundsMin.y) / std::max(s->boundsMax.y - s->boundsMin.y, 1e-9);
                }
                // Set y runs down, so y and v are flipped for y-up clip space and the area's
                // bottom-left origin. With set size W×H, p = (W/2, H/4) lands at clip (0, 0.5).
                vertex(2.0 * p.x / set->width - 1.0, 1.0 - 2.0 * p.y / set->height, u, 1.0 - v, w, h,
                       state.areaCount);
            }
            ++state.areaCount;
        }
    }
    // Outside Each Slice mode, or when no slice got an area, one area with index 0 covers the
    // output. Its uv comes from the clip corners, mapping -1 to 0 and 1 to 1.
    if (state.areaCount == 0) {
        static const double corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners)
            vertex(c[0], c[1], c[0] * 0.5 + 0.5, c[1] * 0.5 + 0.5, width, height, 0);
        state.areaCount = 1;
    }
    return f;
}

void updateAreasWithSet(AreaState& state, bool eachSlice, const std::string& slicesText,
                        const SliceSetPtr& set, int32_t width, int32_t height) {
    uint64_t key = areaKeyOf(eachSlice, slicesText, set.get(), width, height);
    // vao 0 means no mesh exists yet, which forces an upload even when the key matches.
    if (key == state.areaKey && state.areaMesh.vao != 0) return;
    state.areaKey = key;
    std::vector<float> vertices = buildAreaVertices(state, eachSlice, slicesText, set, width, height);
    // The attribute sizes 2, 2, 2 and 1 split the seven floats into aPos, aUV, aSize and aIdx.
    state.areaMesh.upload(vertices, {2, 2, 2, 1});
}

void updateAreas(AreaState& state, bool eachSlice, const std::string& slicesText,
                 const std::string& setupText, int32_t width, int32_t height) {
    // The watcher is asked only in Each Slice mode. Otherwise the set is null, and the key and
    // build treat that as having no slices.
    SliceSetPtr set = eachSlice ? SliceWatcher::instance().current(setupText) : nullptr;
    updateAreasWithSet(state, eachSlice, slicesText, set, width, height);
}

std::vector<AreaRect> ribbonRects(const AreaState& state, int areaIndex, int32_t width, int32_t height) {
    std::vector<AreaRect> rects;
    const float W = (float)width, H = (float)height;
    // Only area index 1 uses slice bounds; any other index gets the whole output.
    if (areaIndex == 1 && state.slicesActive && state.areaSet) {
        const SliceSet& set = *state.areaSet;
        // A set 1 unit wide or less is scaled by the output size directly.
        double sx = set.width > 1 ? W / set.width : W;
        double sy = set.height > 1 ? H / set.height : H;
        for (const Slice* s : state.areaSlices) {
            AreaRect r;
            r.x = (float)(s->boundsMin.x * sx);
            // Set bounds run y-down, so r.y comes from boundsMax.y. With set and output both 1080
            // high, bounds 100..300 give y 780 and height 200.
            r.y = (float)(H - s->boundsMax.y * sy);
            r.width = (float)(s->boundsMax.x * sx - r.x);
            r.height = (float)((H - s->boundsMin.y * sy) - r.y);
            rects.push_back(r);
        }
    }
    if (rects.empty()) rects.push_back({0, 0, W, H});
    return rects;
}

} // namespace kt
