#include "fonts/sdf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>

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

// The field's box (the library's pixel box plus the border) within the limits.
bool fieldBox(const FontData& font, int glyph, float scale, int border, int& x0, int& y0, int& x1, int& y1) {
    stbtt_GetGlyphBitmapBox(&font.info, glyph, scale, scale, &x0, &y0, &x1, &y1);
    if (x0 == x1 || y0 == y1) return false;
    const int64_t w = int64_t(x1) - x0 + 2 * int64_t(border), h = int64_t(y1) - y0 + 2 * int64_t(border);
    return w > 0 && h > 0 && w <= kMaxFieldSide && h <= kMaxFieldSide && w * h <= kMaxFieldPixels;
}

struct Shape {
    stbtt_vertex* v = nullptr;
    int count = 0;
    const stbtt_fontinfo* info = nullptr;
    Shape(const FontData& font, int glyph) : info(&font.info) {
        if (font.glyphUsable(glyph)) count = stbtt_GetGlyphShape(info, glyph, &v);
    }
    ~Shape() {
        if (v) stbtt_FreeShape(info, v);
    }
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;
};

struct Point {
    float x, y;
};
struct Edge {
    Point a, b;
    float minX, maxX, minY, maxY;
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

// The outline in pixel space (x right, y down), every contour closed and
// every curve flattened to within `flatness` pixels.
std::vector<Edge> flatten(const stbtt_vertex* v, int count, float scale, float flatness) {
    std::vector<Edge> edges;
    std::vector<Point> contour;
    auto addContour = [&]() {
        if (contour.size() >= 2) {
            if (contour.front().x != contour.back().x || contour.front().y != contour.back().y)
                contour.push_back(contour.front());
            for (size_t i = 1; i < contour.size(); ++i) {
                const Point a = contour[i - 1], b = contour[i];
                if (a.x == b.x && a.y == b.y) continue;
                edges.push_back(
                    {a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
            }
        }
        contour.clear();
    };
    auto P = [scale](float x, float y) { return Point{x * scale, -y * scale}; };
    for (int i = 0; i < count; ++i) {
        const stbtt_vertex& e = v[i];
        const Point to = P(e.x, e.y);
        switch (e.type) {
        case STBTT_vmove:
            addContour();
            contour.push_back(to);
            break;
        case STBTT_vline:
            if (contour.empty()) contour.push_back(to);
            contour.push_back(to);
            break;
        case STBTT_vcurve: {
            if (contour.empty()) contour.push_back(to);
            const Point p0 = contour.back(), p1 = P(e.cx, e.cy);
            const int n = piecesFor(length(p0.x - 2 * p1.x + to.x, p0.y - 2 * p1.y + to.y), 0.25f, flatness);
            for (int k = 1; k < n; ++k) {
                const float t = (float)k / n, s = 1 - t;
                contour.push_back({s * s * p0.x + 2 * s * t * p1.x + t * t * to.x,
                                   s * s * p0.y + 2 * s * t * p1.y + t * t * to.y});
            }
            contour.push_back(to);
            break;
        }
        case STBTT_vcubic: {
            if (contour.empty()) contour.push_back(to);
            const Point p0 = contour.back(), p1 = P(e.cx, e.cy), p2 = P(e.cx1, e.cy1);
            const float m = std::max(length(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                     length(p1.x - 2 * p2.x + to.x, p1.y - 2 * p2.y + to.y));
            const int n = piecesFor(m, 0.75f, flatness);
            for (int k = 1; k < n; ++k) {
                const float t = (float)k / n, s = 1 - t;
                const float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
                contour.push_back(
                    {a * p0.x + b * p1.x + c * p2.x + d * to.x, a * p0.y + b * p1.y + c * p2.y + d * to.y});
            }
            contour.push_back(to);
            break;
        }
        default:
            break;
        }
    }
    addContour();
    return edges;
}

} // namespace

bool glyphHasCubics(const FontData& font, int glyph) {
    if (!font.cff) return false; // TrueType outlines are quadratic
    Shape shape(font, glyph);
    for (int i = 0; i < shape.count; ++i)
        if (shape.v[i].type == STBTT_vcubic) return true;
    return false;
}

GlyphField libraryGlyphField(const FontData& font, int glyph, float scale, int border, uint8_t onEdge,
                             float distScale) {
    GlyphField field;
    if (!font.glyphUsable(glyph) || !(scale > 0.f) || border < 0) return field;
    int bx0, by0, bx1, by1;
    if (!fieldBox(font, glyph, scale, border, bx0, by0, bx1, by1)) return field;
    {
        // The library measures every pixel against every outline point.
        Shape shape(font, glyph);
        const int64_t pixels = (int64_t(bx1) - bx0 + 2 * border) * (int64_t(by1) - by0 + 2 * border);
        if (pixels * shape.count > kMaxFieldWork) return field;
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

// Square groups of pixels whose candidate segments are collected together:
// blocks from all segments, cells of a block from the block's candidates,
// tiles of a cell from the cell's (a three-level grid).
constexpr int kBlock = 32;
constexpr int kCell = 8;
constexpr int kTile = 4;
// Bound on the culling and per-pixel work (segment tests), far above any real
// glyph, so that a damaged outline cannot take seconds.
constexpr int64_t kMaxSegmentTests = int64_t(1) << 28;

// Flattened outline segments a + t·d (0 ≤ t ≤ 1) in field coordinates, one
// array per component so that the loops over them vectorise.
struct Segs {
    std::vector<float> ax, ay, dx, dy, inv; // inv = 1 / |d|²
    size_t size() const { return ax.size(); }
    bool empty() const { return ax.empty(); }
    void clear() { resize(0); }
    void resize(size_t n) { ax.resize(n), ay.resize(n), dx.resize(n), dy.resize(n), inv.resize(n); }
    void push(float x, float y, float ddx, float ddy, float i) {
        ax.push_back(x), ay.push_back(y), dx.push_back(ddx), dy.push_back(ddy), inv.push_back(i);
    }
};

// The segments of `from` that can be the nearest to some point of the
// rectangle with centre (cx, cy) and half-diagonal r, or that come within
// `reach` of it: with D the smallest distance from the centre to any
// segment, a point of the rectangle is nearer than D + r to that segment and
// farther than D(s) − r from segment s, so s matters only when D(s) ≤ D + 2r
// (and D(s) ≤ reach + r). Empty when no point of the rectangle comes within
// `reach` of the outline.
void candidates(const Segs& from, float cx, float cy, float r, float reach, Segs& out,
                std::vector<float>& dist2) {
    const size_t count = from.size();
    out.clear();
    dist2.resize(count);
    const float *ax = from.ax.data(), *ay = from.ay.data(), *dx = from.dx.data(), *dy = from.dy.data(),
                *inv = from.inv.data();
    float* d2 = dist2.data();
    float nearest2 = INFINITY;
    for (size_t i = 0; i < count; ++i) {
        const float qx = ax[i] - cx, qy = ay[i] - cy;
        const float t = std::min(std::max(-(qx * dx[i] + qy * dy[i]) * inv[i], 0.f), 1.f);
        const float ex = qx + t * dx[i], ey = qy + t * dy[i];
        d2[i] = ex * ex + ey * ey;
        nearest2 = std::min(nearest2, d2[i]);
    }
    const float limit = std::min(std::sqrt(nearest2) + 2.f * r, reach + r);
    const float limit2 = limit * limit;
    // Branch-free compaction: every segment is written, the count advances
    // only for the kept ones.
    out.resize(count);
    float *oax = out.ax.data(), *oay = out.ay.data(), *odx = out.dx.data(), *ody = out.dy.data(),
          *oinv = out.inv.data();
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        oax[n] = ax[i], oay[n] = ay[i], odx[n] = dx[i], ody[n] = dy[i], oinv[n] = inv[i];
        n += d2[i] <= limit2 ? 1 : 0;
    }
    out.resize(n);
}

} // namespace

GlyphField outlineGlyphField(const FontData& font, int glyph, float scale, int border, uint8_t onEdge,
                             float distScale) {
    GlyphField field;
    if (!font.glyphUsable(glyph) || !(scale > 0.f) || !(distScale > 0.f) || border < 0) return field;
    // The same box as the library's: the glyph's pixel box plus the border.
    int ix0, iy0, ix1, iy1;
    if (!fieldBox(font, glyph, scale, border, ix0, iy0, ix1, iy1)) return field;
    Shape shape(font, glyph);
    const float flatness = std::clamp(kFlatnessLevels / distScale, kFinestFlatness, kCoarsestFlatness);
    const std::vector<Edge> edges = flatten(shape.v, shape.count, scale, flatness);
    if (edges.size() > kMaxEdges) return field;
    ix0 -= border;
    iy0 -= border;
    ix1 += border;
    iy1 += border;
    const int w = ix1 - ix0, h = iy1 - iy0;
    const int64_t blocks = (int64_t)((w + kBlock - 1) / kBlock) * ((h + kBlock - 1) / kBlock);
    if (blocks * (int64_t)edges.size() > kMaxSegmentTests) return field;

    // Segments in field coordinates: pixel (x, y) has its centre at
    // (x + 0.5, y + 0.5).
    Segs segs;
    for (const Edge& e : edges) {
        const float dx = e.b.x - e.a.x, dy = e.b.y - e.a.y;
        segs.push(e.a.x - (float)ix0, e.a.y - (float)iy0, dx, dy, 1.f / (dx * dx + dy * dy));
    }

    // Inside or outside, by the non-zero winding rule along each row: the
    // crossings of every segment with the rows of pixel centres it spans.
    std::vector<uint32_t> rowStart((size_t)h + 1, 0);
    auto rowsOf = [&](size_t i, int& ya, int& yb) {
        const float y0 = segs.ay[i], y1 = segs.ay[i] + segs.dy[i];
        ya = std::max(0, (int)std::ceil(std::min(y0, y1) - 0.5f) - 1);
        yb = std::min(h - 1, (int)std::ceil(std::max(y0, y1) - 0.5f));
    };
    auto crosses = [&](size_t i, float sy) { return (segs.ay[i] <= sy) != (segs.ay[i] + segs.dy[i] <= sy); };
    for (size_t i = 0; i < segs.size(); ++i) {
        int ya, yb;
        rowsOf(i, ya, yb);
        for (int y = ya; y <= yb; ++y)
            if (crosses(i, (float)y + 0.5f)) ++rowStart[(size_t)y + 1];
    }
    for (int y = 0; y < h; ++y) rowStart[(size_t)y + 1] += rowStart[(size_t)y];
    std::vector<std::pair<float, int>> crossing(rowStart[(size_t)h]);
    {
        std::vector<uint32_t> fill(rowStart.begin(), rowStart.end() - 1);
        for (size_t i = 0; i < segs.size(); ++i) {
            int ya, yb;
            rowsOf(i, ya, yb);
            for (int y = ya; y <= yb; ++y) {
                const float sy = (float)y + 0.5f;
                if (!crosses(i, sy)) continue; // dy is not 0 here
                const float x = segs.ax[i] + (sy - segs.ay[i]) * segs.dx[i] / segs.dy[i];
                crossing[fill[(size_t)y]++] = {x, segs.dy[i] > 0 ? 1 : -1};
            }
        }
    }

    field.width = w;
    field.height = h;
    field.xoff = ix0;
    field.yoff = iy0;
    field.pixels.assign((size_t)w * (size_t)h, 0);

    // Squared distance to the outline per pixel, capped at `reach`: beyond it
    // every value is clamped to 0 or 255.
    const float reach = std::max((float)onEdge, 255.f - (float)onEdge) / distScale + 1.f;
    const float reach2 = reach * reach;
    std::vector<float> best((size_t)w * (size_t)h, reach2);
    // Candidates of a block, of a cell of the block, of a tile of the cell.
    Segs list[3];
    std::vector<float> scratch;
    int64_t tests = 0;
    // Candidates of the pixels x0..x1-1, y0..y1-1 (centres at +0.5) from the
    // parent's list.
    auto collect = [&](int x0, int y0, int x1, int y1, const Segs& from, Segs& out) {
        const float sx = (float)(x1 - x0 - 1), sy = (float)(y1 - y0 - 1);
        candidates(from, 0.5f * (float)(x0 + x1), 0.5f * (float)(y0 + y1),
                   0.5f * std::sqrt(sx * sx + sy * sy), reach, out, scratch);
        tests += (int64_t)from.size();
    };
    // Pixel offsets of the 16 lanes of a tile.
    float laneX[kTile * kTile], laneY[kTile * kTile];
    for (int i = 0; i < kTile * kTile; ++i) {
        laneX[i] = (float)(i % kTile) + 0.5f;
        laneY[i] = (float)(i / kTile) + 0.5f;
    }
    for (int by = 0; by < h; by += kBlock) {
        for (int bx = 0; bx < w; bx += kBlock) {
            const int bx1 = std::min(w, bx + kBlock), by1 = std::min(h, by + kBlock);
            collect(bx, by, bx1, by1, segs, list[0]);
            if (list[0].empty()) continue;
            for (int cy = by; cy < by1; cy += kCell) {
                for (int cx = bx; cx < bx1; cx += kCell) {
                    const int cx1 = std::min(bx1, cx + kCell), cy1 = std::min(by1, cy + kCell);
                    collect(cx, cy, cx1, cy1, list[0], list[1]);
                    if (list[1].empty()) continue;
                    for (int ty = cy; ty < cy1; ty += kTile) {
                        for (int tx = cx; tx < cx1; tx += kTile) {
                            const int tx1 = std::min(cx1, tx + kTile), ty1 = std::min(cy1, ty + kTile);
                            collect(tx, ty, tx1, ty1, list[1], list[2]);
                            tests += (int64_t)list[2].size() * kTile * kTile;
                            if (tests > kMaxSegmentTests) return GlyphField();
                            if (list[2].empty()) continue;
                            // All 16 lanes, whatever the tile's size: a fixed
                            // trip count without branches, which vectorises.
                            float lane[kTile * kTile];
                            for (float& l : lane) l = reach2;
                            const Segs& c = list[2];
                            for (size_t k = 0; k < c.size(); ++k) {
                                const float ox = c.ax[k] - (float)tx, oy = c.ay[k] - (float)ty;
                                const float sdx = c.dx[k], sdy = c.dy[k], sinv = c.inv[k];
                                for (int i = 0; i < kTile * kTile; ++i) {
                                    const float qx = ox - laneX[i], qy = oy - laneY[i];
                                    float t = -(qx * sdx + qy * sdy) * sinv;
                                    t = std::min(std::max(t, 0.f), 1.f);
                                    const float ex = qx + t * sdx, ey = qy + t * sdy;
                                    lane[i] = std::min(lane[i], ex * ex + ey * ey);
                                }
                            }
                            for (int y = ty; y < ty1; ++y)
                                for (int x = tx; x < tx1; ++x)
                                    best[(size_t)y * (size_t)w + (size_t)x] =
                                        lane[(y - ty) * kTile + (x - tx)];
                        }
                    }
                }
            }
        }
    }

    // Values: onEdge + distScale × signed distance, clamped and truncated.
    // The winding number changes at the first pixel centre past each
    // crossing; a running sum over the row gives it per pixel.
    std::vector<int32_t> wind((size_t)w + 1);
    std::vector<float> sign((size_t)w);
    for (int y = 0; y < h; ++y) {
        std::fill(wind.begin(), wind.end(), 0);
        for (uint32_t i = rowStart[(size_t)y]; i < rowStart[(size_t)y + 1]; ++i) {
            // First pixel x with x + 0.5 > crossing.
            const float c = crossing[i].first - 0.5f;
            int x = c < 0.f ? 0 : (c >= (float)w ? w : (int)std::floor(c) + 1);
            wind[(size_t)x] += crossing[i].second;
        }
        int winding = 0;
        for (int x = 0; x < w; ++x) {
            winding += wind[(size_t)x];
            sign[(size_t)x] = winding == 0 ? -distScale : distScale; // outside negative
        }
        const float* d2 = best.data() + (size_t)y * (size_t)w;
        uint8_t* out = field.pixels.data() + (size_t)y * (size_t)w;
        const float base = (float)onEdge;
        for (int x = 0; x < w; ++x) {
            const float val = std::min(std::max(base + sign[(size_t)x] * std::sqrt(d2[x]), 0.f), 255.f);
            out[x] = (uint8_t)val;
        }
    }
    return field;
}

GlyphField glyphField(const FontData& font, int glyph, float scale, int border) {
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
