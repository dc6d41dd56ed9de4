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

// Largest distance from a flattened curve to the true curve, in pixels.
constexpr float kFlatness = 1.f / 16.f;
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
int piecesFor(float m, float degreeFactor) {
    const float n = std::ceil(std::sqrt(degreeFactor * m / kFlatness));
    if (!(n >= 1.f)) return 1;
    return (int)std::min(n, (float)kMaxPiecesPerCurve);
}

float length(float x, float y) {
    return std::sqrt(x * x + y * y);
}

// The outline in pixel space (x right, y down), every contour closed and
// every curve flattened.
std::vector<Edge> flatten(const stbtt_vertex* v, int count, float scale) {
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
            const int n = piecesFor(length(p0.x - 2 * p1.x + to.x, p0.y - 2 * p1.y + to.y), 0.25f);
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
            const int n = piecesFor(m, 0.75f);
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

GlyphField outlineGlyphField(const FontData& font, int glyph, float scale, int border, uint8_t onEdge,
                             float distScale) {
    GlyphField field;
    if (!font.glyphUsable(glyph) || !(scale > 0.f) || !(distScale > 0.f) || border < 0) return field;
    // The same box as the library's: the glyph's pixel box plus the border.
    int ix0, iy0, ix1, iy1;
    if (!fieldBox(font, glyph, scale, border, ix0, iy0, ix1, iy1)) return field;
    Shape shape(font, glyph);
    const std::vector<Edge> edges = flatten(shape.v, shape.count, scale);
    if (edges.size() > kMaxEdges) return field;
    ix0 -= border;
    iy0 -= border;
    ix1 += border;
    iy1 += border;
    const int w = ix1 - ix0, h = iy1 - iy0;
    field.width = w;
    field.height = h;
    field.xoff = ix0;
    field.yoff = iy0;
    if ((int64_t)edges.size() * h > kMaxFieldWork / 64) return GlyphField();
    field.pixels.assign((size_t)w * (size_t)h, 0);

    // Beyond `reach` pixels from the outline every value is clamped to 0 or
    // 255, so only edges that close need to be measured.
    const float reach = std::max((float)onEdge, 255.f - (float)onEdge) / distScale + 1.f;
    std::vector<float> best((size_t)w);
    std::vector<std::pair<float, int>> crossings;
    for (int y = 0; y < h; ++y) {
        const float sy = (float)(iy0 + y) + 0.5f;
        // Winding number along the row, from every edge the row crosses.
        crossings.clear();
        for (const Edge& e : edges) {
            if ((e.a.y <= sy) != (e.b.y <= sy)) {
                const float x = e.a.x + (sy - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
                crossings.push_back({x, e.b.y > e.a.y ? 1 : -1});
            }
        }
        std::sort(crossings.begin(), crossings.end());
        // Smallest squared distance to the outline, per pixel of the row.
        std::fill(best.begin(), best.end(), reach * reach);
        for (const Edge& e : edges) {
            if (e.minY - reach > sy || e.maxY + reach < sy) continue;
            const int xa = std::max(0, (int)std::floor(e.minX - reach - (float)ix0));
            const int xb = std::min(w - 1, (int)std::ceil(e.maxX + reach - (float)ix0));
            const float dx = e.b.x - e.a.x, dy = e.b.y - e.a.y;
            const float inv = 1.f / (dx * dx + dy * dy);
            const float py = e.a.y - sy;
            for (int x = xa; x <= xb; ++x) {
                const float px = e.a.x - ((float)(ix0 + x) + 0.5f);
                float t = -(px * dx + py * dy) * inv;
                t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
                const float qx = px + t * dx, qy = py + t * dy;
                const float d2 = qx * qx + qy * qy;
                if (d2 < best[(size_t)x]) best[(size_t)x] = d2;
            }
        }
        uint8_t* row = field.pixels.data() + (size_t)y * (size_t)w;
        size_t next = 0;
        int winding = 0;
        for (int x = 0; x < w; ++x) {
            const float sx = (float)(ix0 + x) + 0.5f;
            while (next < crossings.size() && crossings[next].first < sx) winding += crossings[next++].second;
            float d = std::sqrt(best[(size_t)x]);
            if (winding == 0) d = -d; // outside
            float val = (float)onEdge + distScale * d;
            val = val < 0.f ? 0.f : (val > 255.f ? 255.f : val);
            row[x] = (uint8_t)val;
        }
    }
    return field;
}

GlyphField glyphField(const FontData& font, int glyph, float scale, int border) {
    const float distScale = 128.f / (float)std::max(border, 1);
    if (glyphHasCubics(font, glyph)) return outlineGlyphField(font, glyph, scale, border, 128, distScale);
    return libraryGlyphField(font, glyph, scale, border, 128, distScale);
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
