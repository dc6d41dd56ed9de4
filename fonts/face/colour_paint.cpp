/*
 * Draws a glyph's COLR colour graphics into a float RGBA raster whose pixels are premultiplied.
 * ColrTable reads the table with length-checked big-endian reads and turns each paint record into
 * a flat Paint. Painter walks the paint graph from a base glyph's root, recursing into children.
 * Each step yields a Layer, a pixel rectangle that is stacked with over, cut by glyph or clip-box
 * coverage from FreeType's anti-aliasing rasteriser, or blended pixel by pixel in compositeLayers.
 * Budgets held in one Painter (depth, paint count, pixel work, live layer bytes) cut short large
 * or cyclic graphs. drawColr expects a raster already sized and zeroed, as colourRasterOver leaves
 * it; colrKind tells the version 1 paint path from version 0 layers, and colrPaintBox gives a
 * glyph's bounds in font units.
 */
#include "fonts/face/colour_paint.h"

#include "fonts/face/big_endian.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>

namespace kt::fonts {

// FreeType's library, opened on first use, for its anti-aliasing
// rasteriser. Each face has its own, so that a face dropped on any thread
// closes without touching another face's state.
struct ColourFace {
    // Null until FT_Init_FreeType succeeds, and the destructor frees it only then; copying is
    // deleted so the library is closed exactly once.
    FT_Library library = nullptr;
    ColourFace() = default;
    ColourFace(const ColourFace&) = delete;
    ColourFace& operator=(const ColourFace&) = delete;
    ~ColourFace() {
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

// Bounds of one paint graph walk.
constexpr int kMaxDepth = 32;
// Counts paint records visited by one Painter; paint and paintBounds both add to the same counter,
// so a graph that shares children is still bounded.
constexpr int kMaxPaints = 4096;
constexpr int kMaxStops = 64;
// Pixels touched across layer allocation, mask rasterising and over, summed for the whole walk.
constexpr int64_t kMaxPixelWork = int64_t(1) << 26;
// Bytes of layer pixels alive at one time, tracked through Layer::live; a layer that would pass it
// is not allocated and is treated as nothing drawn.
constexpr size_t kMaxLiveBytes = size_t(48) << 20;
// Version 0 layers drawn per glyph.
constexpr unsigned kMaxLayers = 256;
// Outlines FreeType's rasteriser takes (16-bit point counts) and the
// coordinates given to it (pixels).
constexpr size_t kMaxRasterPoints = 32000;
// Coordinates are clamped to this many pixels before the 26.6 conversion, so 16384 * 64 = 1048576
// stays well inside FT_Pos.
constexpr double kMaxCoordinate = 16384.0;

// Creates the font's FreeType library on the first call and caches it in the font. colourFaceTried
// is set before the attempt, so a failed FT_Init_FreeType is not retried and later calls return
// null, which makes glyphMask and boxMask draw nothing.
FT_Library rasteriser(const FontData& font) {
    if (!font.ok) return nullptr;
    if (!font.colourFaceTried) {
        font.colourFaceTried = true;
        auto cf = std::make_shared<ColourFace>();
        if (FT_Init_FreeType(&cf->library) == 0) font.colourFace = std::move(cf);
    }
    return font.colourFace ? font.colourFace->library : nullptr;
}

// Composite modes, numbered as in the COLR table.
enum class Composite : uint8_t {
    // Values start at 0 and must keep this order: paint() casts the stored byte straight to this
    // type after comparing it with kHslLuminosity, and composite() selects the HSL modes by range.
    kClear,
    kSrc,
    kDest,
    kSrcOver,
    kDestOver,
    kSrcIn,
    kDestIn,
    kSrcOut,
    kDestOut,
    kSrcAtop,
    kDestAtop,
    kXor,
    kPlus,
    kScreen,
    kOverlay,
    kDarken,
    kLighten,
    kColorDodge,
    kColorBurn,
    kHardLight,
    kSoftLight,
    kDifference,
    kExclusion,
    kMultiply,
    kHslHue,
    kHslSaturation,
    kHslColor,
    kHslLuminosity,
};

// How a colour line extends past its stops, numbered as in the COLR table.
enum class Extend : uint8_t { kPad, kRepeat, kReflect };

// x' = xx x + xy y + dx, y' = yx x + yy y + dy.
struct Affine {
    // Row-major 2x3 matrix; the identity by default.
    double xx = 1, xy = 0, dx = 0, yx = 0, yy = 1, dy = 0;
    // This transform after `o` (o applied first).
    Affine after(const Affine& o) const {
        // Composition, so that applying the result equals o.apply then this->apply. Example:
        // translate(3, 0).after(scale by 2) maps x = 1 to 2, then to 5.
        return {xx * o.xx + xy * o.yx, xx * o.xy + xy * o.yy, xx * o.dx + xy * o.dy + dx,
                yx * o.xx + yy * o.yx, yx * o.xy + yy * o.yy, yx * o.dx + yy * o.dy + dy};
    }
    void apply(double x, double y, double& ox, double& oy) const {
        ox = xx * x + xy * y + dx;
        oy = yx * x + yy * y + dy;
    }
    // Inverse by the adjugate over the determinant. A determinant that is non-finite or under
    // 1e-12 in size returns false and leaves `out` as it was; gradient then draws nothing.
    // Example: a uniform scale by 2 inverts to 0.5.
    bool invert(Affine& out) const {
        const double det = xx * yy - xy * yx;
        if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
        out.xx = yy / det;
        out.xy = -xy / det;
        out.yx = -yx / det;
        out.yy = xx / det;
        out.dx = -(out.xx * dx + out.xy * dy);
        out.dy = -(out.yx * dx + out.yy * dy);
        return true;
    }
    // Checked before each paint step so that NaN or infinity from a font's matrices never reaches
    // the rasteriser or the pixel loops.
    bool finite() const {
        return std::isfinite(xx) && std::isfinite(xy) && std::isfinite(dx) && std::isfinite(yx) &&
               std::isfinite(yy) && std::isfinite(dy);
    }
};

Affine translate(double x, double y) {
    return {1, 0, x, 0, 1, y};
}
// `a` about the point (cx, cy).
Affine around(const Affine& a, double cx, double cy) {
    // Moves (cx, cy) to the origin, applies `a`, and moves back, so (cx, cy) itself stays fixed.
    return translate(cx, cy).after(a).after(translate(-cx, -cy));
}

// Half-open pixel rectangle: x1 and y1 are excluded. intersect may return an inverted rectangle,
// which empty() reports and area() counts as 0.
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int64_t area() const { return empty() ? 0 : int64_t(x1 - x0) * (y1 - y0); }
    Rect intersect(const Rect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    Rect unite(const Rect& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        // Empty operands are skipped, so an empty rectangle at the origin never drags the union
        // out to (0, 0).
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
};

// Box in floating point, for bounds.
struct Box {
    // `set` tells "no points yet" apart from a zero-size box at the origin; add and intersect both
    // depend on it.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool set = false;
    void add(double x, double y) {
        if (!set) {
            x0 = x1 = x, y0 = y1 = y, set = true;
            return;
        }
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    void add(const Box& b) {
        if (b.set) add(b.x0, b.y0), add(b.x1, b.y1);
    }
    // An affine map turns the box into a parallelogram; the box around its four mapped corners
    // bounds it. Bit 0 of k picks x0 or x1, bit 1 picks y0 or y1.
    Box transformed(const Affine& m) const {
        Box out;
        if (!set) return out;
        double x, y;
        for (int k = 0; k < 4; ++k) {
            m.apply(k & 1 ? x1 : x0, k & 2 ? y1 : y0, x, y);
            out.add(x, y);
        }
        return out;
    }
    Box intersect(const Box& o) const {
        if (!set || !o.set) return Box{};
        Box out{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1), true};
        // Boxes that do not overlap, or only touch, give an unset box rather than an inverted one.
        if (out.x1 <= out.x0 || out.y1 <= out.y0) return Box{};
        return out;
    }
};

// Premultiplied RGBA.
struct Colour {
    float r = 0, g = 0, b = 0, a = 0;
};

// Example: half-transparent red (1, 0, 0, 0.5) becomes (0.5, 0, 0, 0.5).
Colour premultiply(float r, float g, float b, float a) {
    return {r * a, g * a, b * a, a};
}

// A paint's result: premultiplied pixels over `rect` (raster coordinates),
// transparent outside it. Its bytes count against the walk's memory bound.
struct Layer {
    // rect holds the covered pixels; px holds four floats per pixel, row by row, so px.size() is
    // area * 4 while the layer is allocated.
    Rect rect;
    std::vector<float> px;
    // Points at the owning Painter's live-byte counter; only the Layer that currently holds the
    // pixels holds the pointer.
    size_t* live = nullptr;
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    // The moved-from layer loses its counter pointer so that its destructor does not subtract the
    // same bytes a second time.
    Layer(Layer&& o) noexcept : rect(o.rect), px(std::move(o.px)), live(o.live) {
        o.live = nullptr;
        o.rect = Rect{};
    }
    Layer& operator=(Layer&& o) noexcept {
        if (this != &o) {
            // Returns this layer's bytes to the counter before taking over o's pixels.
            release();
            rect = o.rect;
            px = std::move(o.px);
            live = o.live;
            o.live = nullptr;
            o.rect = Rect{};
        }
        return *this;
    }
    ~Layer() { release(); }
    void release() {
        // Subtracts before clearing, while px.size() still gives the bytes that were counted;
        // shrink_to_fit then frees the memory.
        if (live) *live -= px.size() * sizeof(float);
        live = nullptr;
        px.clear();
        px.shrink_to_fit();
        rect = Rect{};
    }
    bool empty() const { return rect.empty() || px.empty(); }
    float* at(int x, int y) {
        // Precondition: (x, y) lies inside rect and px is allocated. Example: rect (10, 20)-(14,
        // 22) and at(12, 21) give offset ((1 * 4) + 2) * 4 = 24.
        return px.data() + ((size_t)(y - rect.y0) * (size_t)(rect.x1 - rect.x0) + (x - rect.x0)) * 4;
    }
    const float* at(int x, int y) const {
        return px.data() + ((size_t)(y - rect.y0) * (size_t)(rect.x1 - rect.x0) + (x - rect.x0)) * 4;
    }
};

// --- outline coverage ------------------------------------------------------------

struct SpanTarget {
    float* mask;
    int width, height; // of the mask; FreeType's rows count upwards
};

// Callback for FreeType's direct rendering. FreeType's y counts up from the mask's bottom edge, so
// with height 10, y = 0 is row 9; rows and columns outside the mask are skipped, and coverage
// 0..255 is added and capped at 1.
void spans(int y, int count, const FT_Span* span, void* user) {
    SpanTarget& t = *static_cast<SpanTarget*>(user);
    const int row = t.height - 1 - y;
    if (row < 0 || row >= t.height) return;
    float* line = t.mask + (size_t)row * (size_t)t.width;
    for (int i = 0; i < count; ++i) {
        const int x0 = std::max(0, (int)span[i].x), x1 = std::min(t.width, (int)span[i].x + (int)span[i].len);
        const float c = span[i].coverage / 255.f;
        for (int x = x0; x < x1; ++x) line[x] = std::min(1.f, line[x] + c);
    }
}

// Coverage (0..1) of an outline given in font units and mapped by `m` to
// raster pixels (y down), over `rect`; the non-zero rule. `mask` gets
// rect's area; false when there is nothing to draw.
bool coverage(FT_Library library, const std::vector<OutlineVertex>& v, const Affine& m, const Rect& rect,
              std::vector<float>& mask) {
    // Builds an FT_Outline from the vertices and renders it straight into `mask` through spans.
    if (v.empty() || rect.empty()) return false;
    const int w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> ends;
    points.reserve(v.size() * 2);
    auto add = [&](double x, double y, char tag) {
        double px, py;
        m.apply(x, y, px, py);
        // Points are made relative to the rect's corner and clamped to kMaxCoordinate, so a
        // far-off control point cannot overflow the fixed-point conversion.
        px = std::min(std::max(px - rect.x0, -kMaxCoordinate), kMaxCoordinate);
        py = std::min(std::max(py - rect.y0, -kMaxCoordinate), kMaxCoordinate);
        // FreeType's rows count upwards from the mask's bottom edge.
        points.push_back({(FT_Pos)std::lround(px * 64.0), (FT_Pos)std::lround((h - py) * 64.0)});
        tags.push_back(tag);
    };
    for (const OutlineVertex& e : v) {
        if (e.type == OutlineVertex::kMove) {
            // A move starts a new contour, so the previous contour ends at the last point pushed.
            if (!points.empty()) ends.push_back((short)(points.size() - 1));
            add(e.x, e.y, FT_CURVE_TAG_ON);
        } else if (e.type == OutlineVertex::kLine) {
            add(e.x, e.y, FT_CURVE_TAG_ON);
        } else if (e.type == OutlineVertex::kQuad) {
            add(e.cx, e.cy, FT_CURVE_TAG_CONIC);
            add(e.x, e.y, FT_CURVE_TAG_ON);
        } else {
            add(e.cx, e.cy, FT_CURVE_TAG_CUBIC);
            add(e.cx1, e.cy1, FT_CURVE_TAG_CUBIC);
            add(e.x, e.y, FT_CURVE_TAG_ON);
        }
        // FreeType's point and contour counts are shorts, so the outline is dropped before the
        // casts could wrap.
        if (points.size() > kMaxRasterPoints) return false;
    }
    // An outline that does not start with a move has no valid first contour, so it is not drawn.
    if (points.empty() || v.front().type != OutlineVertex::kMove) return false;
    ends.push_back((short)(points.size() - 1));
    FT_Outline outline{};
    outline.n_contours = (short)ends.size();
    outline.n_points = (short)points.size();
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = ends.data();
    outline.flags = FT_OUTLINE_NONE;
    // One zeroed float per pixel of the rect; spans only add to it.
    mask.assign((size_t)w * (size_t)h, 0.f);
    SpanTarget target{mask.data(), w, h};
    FT_Raster_Params params{};
    params.source = &outline;
    // AA with DIRECT sends grey spans to the callback instead of writing a bitmap; CLIP limits
    // them to the mask.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = spans;
    params.user = &target;
    params.clip_box = {0, 0, w, h};
    // True only when FreeType reports success.
    return FT_Outline_Render(library, &outline, &params) == 0;
}

// The device box of an outline under `m`.
Box outlineBox(const std::vector<OutlineVertex>& v, const Affine& m) {
    // Control points are included; a curve lies inside the hull of its control points, so the box
    // may be larger than the ink but never smaller.
    Box b;
    double x, y;
    for (const OutlineVertex& e : v) {
        m.apply(e.x, e.y, x, y);
        b.add(x, y);
        // Quads and cubics add their first control point; only cubics have a second.
        if (e.type >= OutlineVertex::kQuad) m.apply(e.cx, e.cy, x, y), b.add(x, y);
        if (e.type == OutlineVertex::kCubic) m.apply(e.cx1, e.cy1, x, y), b.add(x, y);
    }
    return b;
}

// Rounds outwards so that partly covered pixels are kept, and clamps first so the int casts cannot
// overflow. Example: x from 2.3 to 5.1 gives columns 2 to 6.
Rect pixelsOf(const Box& b) {
    if (!b.set) return Rect{};
    const double lo = -kMaxCoordinate, hi = kMaxCoordinate;
    auto clampd = [&](double v) { return std::min(std::max(v, lo), hi); };
    return {(int)std::floor(clampd(b.x0)), (int)std::floor(clampd(b.y0)), (int)std::ceil(clampd(b.x1)),
            (int)std::ceil(clampd(b.y1))};
}

// --- colour lines ------------------------------------------------------------------

struct Stop {
    float offset;
    Colour colour;
};

// Colour at `t` of stops sorted by offset, `extend` applied over the
// interval the stops span.
Colour colourAt(const std::vector<Stop>& stops, Extend extend, double t) {
    // Precondition: stops is not empty and is sorted by offset; gradient makes sure of both. A
    // non-finite t gives transparent.
    const double a = stops.front().offset, b = stops.back().offset, span = b - a;
    if (!std::isfinite(t)) return Colour{};
    // Repeat and reflect fold t back into [a, b]. Example with stops from 0 to 1: under repeat t =
    // 1.25 gives 0.25; under reflect 1.25 gives 0.75 and -0.25 gives 0.25. Pad, or stops sharing
    // one offset, leave t as it is and the two tests below clamp it.
    if (span > 1e-9 && extend != Extend::kPad) {
        double u = (t - a) / span;
        if (extend == Extend::kRepeat) {
            u -= std::floor(u);
        } else {
            u = std::fmod(std::fabs(u), 2.0);
            if (u > 1) u = 2 - u;
        }
        t = a + u * span;
    }
    if (t <= a) return stops.front().colour;
    if (t >= b) return stops.back().colour;
    // Finds the first stop at or past t; k starts at 1 because t is already known to be past the
    // first stop.
    size_t k = 1;
    while (k < stops.size() && stops[k].offset < t) ++k;
    const Stop& s0 = stops[k - 1];
    const Stop& s1 = stops[std::min(k, stops.size() - 1)];
    const double d = s1.offset - s0.offset;
    // Two stops at one offset give f = 1, so the later stop's colour applies there: a hard step.
    const float f = d > 1e-9 ? (float)((t - s0.offset) / d) : 1.f;
    // Premultiplied interpolation.
    return {s0.colour.r + (s1.colour.r - s0.colour.r) * f, s0.colour.g + (s1.colour.g - s0.colour.g) * f,
            s0.colour.b + (s1.colour.b - s0.colour.b) * f, s0.colour.a + (s1.colour.a - s0.colour.a) * f};
}

// --- composite modes ---------------------------------------------------------------

float blendChannel(Composite mode, float cb, float cs) {
    switch (mode) {
    case Composite::kScreen:
        return cb + cs - cb * cs;
    case Composite::kOverlay:
        return cb <= 0.5f ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);
    case Composite::kDarken:
        return std::min(cb, cs);
    case Composite::kLighten:
        return std::max(cb, cs);
    case Composite::kColorDodge:
        if (cb <= 0) return 0;
        if (cs >= 1) return 1;
        return std::min(1.f, cb / (1 - cs));
    case Composite::kColorBurn:
        if (cb >= 1) return 1;
        if (cs <= 0) return 0;
        return 1 - std::min(1.f, (1 - cb) / cs);
    case Composite::kHardLight:
        return cs <= 0.5f ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);
    case Composite::kSoftLight: {
        if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
        const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
        return cb + (2 * cs - 1) * (d - cb);
    }
    case Composite::kDifference:
        return std::fabs(cb - cs);
    case Composite::kExclusion:
        return cb + cs - 2 * cb * cs;
    case Composite::kMultiply:
        return cb * cs;
    default:
        return cs;
    }
}

// Luminosity as a weighted sum of red, green and blue.
float lum(const float c[3]) {
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

// Pulls channels that fall below 0 or above 1 back towards the luminosity, so the colour stays in
// range with its luminosity kept.
void clipColour(float c[3]) {
    const float l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (n < 0 && l - n > 1e-9f) c[i] = l + (c[i] - l) * l / (l - n);
        if (x > 1 && x - l > 1e-9f) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
    }
}

// Moves every channel by the same amount to reach luminosity l, then clips back into range.
void setLum(float c[3], float l) {
    const float d = l - lum(c);
    for (int i = 0; i < 3; ++i) c[i] += d;
    clipColour(c);
}

float sat(const float c[3]) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// Rescales the colour so that max - min equals s: the largest channel becomes s, the smallest 0,
// the middle one keeps its share of the span. A grey input, whose channels are all equal, becomes
// black.
void setSat(float c[3], float s) {
    int mx = 0, mn = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[mx]) mx = i;
        if (c[i] < c[mn]) mn = i;
    }
    if (mx == mn) {
        c[0] = c[1] = c[2] = 0;
        return;
    }
    // The three indices add up to 0 + 1 + 2 = 3, so this is the one that is neither largest nor
    // smallest.
    const int mid = 3 - mx - mn;
    if (c[mx] > c[mn]) {
        c[mid] = (c[mid] - c[mn]) * s / (c[mx] - c[mn]);
        c[mx] = s;
    } else {
        c[mid] = c[mx] = 0;
    }
    c[mn] = 0;
}

// Source `s` over backdrop `b` (both premultiplied) in `mode`.
void composite(Composite mode, const float* s, const float* b, float* out) {
    const float as = s[3], ab = b[3];
    float fa = 0, fb = 0;
    switch (mode) {
    case Composite::kClear:
        fa = 0, fb = 0;
        break;
    case Composite::kSrc:
        fa = 1, fb = 0;
        break;
    case Composite::kDest:
        fa = 0, fb = 1;
        break;
    case Composite::kSrcOver:
        fa = 1, fb = 1 - as;
        break;
    case Composite::kDestOver:
        fa = 1 - ab, fb = 1;
        break;
    case Composite::kSrcIn:
        fa = ab, fb = 0;
        break;
    case Composite::kDestIn:
        fa = 0, fb = as;
        break;
    case Composite::kSrcOut:
        fa = 1 - ab, fb = 0;
        break;
    case Composite::kDestOut:
        fa = 0, fb = 1 - as;
        break;
    case Composite::kSrcAtop:
        fa = ab, fb = 1 - as;
        break;
    case Composite::kDestAtop:
        fa = 1 - ab, fb = as;
        break;
    case Composite::kXor:
        fa = 1 - ab, fb = 1 - as;
        break;
    case Composite::kPlus:
        // Plus adds channels and caps each at 1.
        for (int i = 0; i < 4; ++i) out[i] = std::min(1.f, s[i] + b[i]);
        return;
    default: {
        // Blend modes: the blended colour where both are present, each
        // alone where only it is.
        const float ao = as + ab - as * ab;
        // The blend formulas work on unpremultiplied colour, so each side is divided by its alpha;
        // a transparent side counts as black.
        float cs[3], cb[3], mix[3];
        for (int i = 0; i < 3; ++i) {
            cs[i] = as > 0 ? s[i] / as : 0;
            cb[i] = ab > 0 ? b[i] / ab : 0;
        }
        if (mode >= Composite::kHslHue && mode <= Composite::kHslLuminosity) {
            if (mode == Composite::kHslHue) {
                std::copy(cs, cs + 3, mix);
                setSat(mix, sat(cb));
                setLum(mix, lum(cb));
            } else if (mode == Composite::kHslSaturation) {
                std::copy(cb, cb + 3, mix);
                setSat(mix, sat(cs));
                setLum(mix, lum(cb));
            } else if (mode == Composite::kHslColor) {
                std::copy(cs, cs + 3, mix);
                setLum(mix, lum(cb));
            } else {
                std::copy(cb, cb + 3, mix);
                setLum(mix, lum(cs));
            }
        } else {
            for (int i = 0; i < 3; ++i) mix[i] = blendChannel(mode, cb[i], cs[i]);
        }
        for (int i = 0; i < 3; ++i)
            out[i] = std::min(std::max(s[i] * (1 - ab) + b[i] * (1 - as) + as * ab * mix[i], 0.f), 1.f);
        out[3] = ao;
        return;
    }
    }
    for (int i = 0; i < 4; ++i) out[i] = std::min(1.f, s[i] * fa + b[i] * fb);
}

// Copies row by row at the same raster coordinates; precondition: dst.rect contains src.rect and
// dst is allocated.
void copyInto(Layer& dst, const Layer& src) {
    for (int y = src.rect.y0; y < src.rect.y1; ++y)
        std::copy(src.at(src.rect.x0, y), src.at(src.rect.x0, y) + (size_t)(src.rect.x1 - src.rect.x0) * 4,
                  dst.at(src.rect.x0, y));
}

// --- the COLR version 1 table ------------------------------------------------------

// A paint table, read and normalised: every transform format becomes
// kTransform with its matrix, the Var formats are read as their plain
// forms (no variation deltas).
struct Paint {
    // One kind per drawing operation, whichever of several stored formats it came from.
    enum Kind {
        kNone,
        kLayers,
        kSolid,
        kLinear,
        kRadial,
        kSweep,
        kGlyph,
        kColrGlyph,
        kTransform,
        kComposite
    };
    Kind kind = kNone;
    // Offsets are absolute within the COLR table, ready for ColrTable::paint.
    uint64_t child = 0, backdrop = 0; // absolute offsets of sub-paints
    uint32_t numLayers = 0, firstLayer = 0;
    unsigned glyph = 0;
    unsigned paletteIndex = 0;
    float alpha = 1;
    uint64_t colourLine = 0; // absolute offset
    bool varColourLine = false;
    // Linear: three points p0, p1, p2. Radial: centre x, centre y, radius for each of two circles.
    // Sweep: centre x, centre y, start and end angle.
    double v[6] = {0, 0, 0, 0, 0, 0}; // gradient geometry (font units; sweep angles in half turns)
    Affine transform;
    Composite mode = Composite::kSrcOver;
};

// The COLR table of a face, every read checked against its length.
class ColrTable {
public:
    // Reads the header only when the table exists, is at least 34 bytes long and has version 1 or
    // above; otherwise every count stays 0, v1() is false and every lookup fails. The blob is held
    // for the object's lifetime, since d_ points into it.
    explicit ColrTable(hb_face_t* face) {
        blob_ = hb_face_reference_table(face, HB_TAG('C', 'O', 'L', 'R'));
        unsigned length = 0;
        d_ = reinterpret_cast<const uint8_t*>(hb_blob_get_data(blob_, &length));
        n_ = length;
        if (!d_ || n_ < 34 || be16(d_) < 1) return;
        baseList_ = be32(d_ + 14);
        layerList_ = be32(d_ + 18);
        clipList_ = be32(d_ + 22);
        if (baseList_ && has(baseList_, 4)) {
            baseCount_ = be32(d_ + baseList_);
            // Base glyph records are 6 bytes each; a count that would run past the table turns the
            // whole list off instead of letting it be read partly.
            if (!has(baseList_ + 4, 6ull * baseCount_)) baseCount_ = 0;
        }
        if (layerList_ && has(layerList_, 4)) {
            layerCount_ = be32(d_ + layerList_);
            // Layer list entries are 32-bit offsets, checked the same way.
            if (!has(layerList_ + 4, 4ull * layerCount_)) layerCount_ = 0;
        }
    }
    ColrTable(const ColrTable&) = delete;
    ColrTable& operator=(const ColrTable&) = delete;
    ~ColrTable() { hb_blob_destroy(blob_); }

    // True only when the base glyph list holds at least one record.
    bool v1() const { return baseCount_ > 0; }

    // The root paint of a base glyph (binary search of the sorted records).
    bool basePaint(unsigned glyph, uint64_t& at) const {
        // Binary search that relies on records sorted by glyph id; each record's paint offset is
        // relative to the start of the list.
        uint32_t lo = 0, hi = baseCount_;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint64_t rec = baseList_ + 4 + 6ull * mid;
            const unsigned g = be16(d_ + rec);
            if (g == glyph) {
                at = baseList_ + (uint64_t)be32(d_ + rec + 2);
                // Only the paint's first byte is checked here; paint() checks the full size for
                // its format.
                return has(at, 1);
            }
            if (g < glyph)
                lo = mid + 1;
            else
                hi = mid;
        }
        return false;
    }

    // The paint of layer `index` of the layer list.
    bool layer(uint64_t index, uint64_t& at) const {
        if (index >= layerCount_) return false;
        // Layer offsets are relative to the layer list; the index was bounded by the count checked
        // in the constructor.
        at = layerList_ + (uint64_t)be32(d_ + layerList_ + 4 + 4 * index);
        return has(at, 1);
    }

    // The clip box of a base glyph, font units (y up).
    bool clipBox(unsigned glyph, Box& out) const {
        // Only clip list format 1 is read; its count follows the format byte, and each record
        // takes 7 bytes: first glyph, last glyph, 24-bit box offset.
        if (!clipList_ || !has(clipList_, 5) || d_[clipList_] != 1) return false;
        const uint32_t count = be32(d_ + clipList_ + 1);
        if (!has(clipList_ + 5, 7ull * count)) return false;
        // Clips are sorted by glyph range.
        uint32_t lo = 0, hi = count;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint64_t rec = clipList_ + 5 + 7ull * mid;
            const unsigned first = be16(d_ + rec), last = be16(d_ + rec + 2);
            if (glyph < first) {
                hi = mid;
            } else if (glyph > last) {
                lo = mid + 1;
            } else {
                const uint64_t box = clipList_ + u24(rec + 4);
                // Box formats 1 and 2 are both read as their four plain coordinates.
                if (!has(box, 9) || (d_[box] != 1 && d_[box] != 2)) return false;
                out = Box{};
                out.add(be16s(d_ + box + 1), be16s(d_ + box + 3));
                out.add(be16s(d_ + box + 5), be16s(d_ + box + 7));
                // A box with no area counts as no clip box.
                return out.x1 > out.x0 && out.y1 > out.y0;
            }
        }
        return false;
    }

    // The paint table at `at`, normalised; kNone for an unknown format or
    // one that reaches past the table.
    Paint paint(uint64_t at) const {
        Paint p;
        if (!has(at, 1)) return p;
        const unsigned format = d_[at];
        // sub turns a 24-bit offset stored in the paint into an absolute one; f2 reads a signed
        // value in units of 1/16384 (raw 8192 gives 0.5); fw reads a signed 16-bit font-unit
        // value.
        auto sub = [&](uint64_t field) { return at + u24(at + field); };
        auto f2 = [&](uint64_t field) { return be16s(d_ + at + field) / 16384.0; };
        auto fw = [&](uint64_t field) { return (double)be16s(d_ + at + field); };
        auto fixed = [&](uint64_t field) { return (int32_t)be32(d_ + at + field) / 65536.0; };
        // Sizes of the plain formats (their Var forms add a 32-bit index).
        static const uint8_t kSize[33] = {0, 6,  5, 0, 16, 0,  16, 0, 12, 0,  6, 3, 7, 0,  8, 0, 8,
                                          0, 12, 0, 6, 0,  10, 0,  6, 0,  10, 0, 8, 0, 12, 0, 8};
        // Any format outside 1..32 gives kNone.
        if (format < 1 || format > 32) return p;
        // Var formats are the odd numbers other than 1, 11 and 32 (10 is even anyway); each shares
        // its fields with the format one below. Example: format 5 is read as 4, a linear gradient,
        // with a colour line of variable stops.
        const bool var = format != 1 && format != 10 && format != 11 && format != 32 && format % 2 == 1;
        const unsigned plain = var ? format - 1 : format;
        // kSize is indexed by the plain format; the 4 extra bytes cover the variation index that
        // Var forms append, though it is not read.
        if (!has(at, kSize[plain] + (var ? 4u : 0u))) return p;
        switch (plain) {
        case 1:
            p.kind = Paint::kLayers;
            // The layer count is one byte, so at most 255 layers are read from one such paint.
            p.numLayers = d_[at + 1];
            p.firstLayer = be32(d_ + at + 2);
            break;
        case 2:
            p.kind = Paint::kSolid;
            p.paletteIndex = be16(d_ + at + 1);
            p.alpha = (float)f2(3);
            break;
        case 4:
        case 6:
            p.kind = plain == 4 ? Paint::kLinear : Paint::kRadial;
            p.colourLine = sub(1);
            p.varColourLine = var;
            for (int i = 0; i < 6; ++i) p.v[i] = fw(4 + 2 * i); // radii are unsigned
            // For radial gradients the radii are re-read unsigned, so raw 0xFFFF is 65535 and not
            // -1.
            if (plain == 6) p.v[2] = be16(d_ + at + 8), p.v[5] = be16(d_ + at + 14);
            break;
        case 8:
            p.kind = Paint::kSweep;
            p.colourLine = sub(1);
            p.varColourLine = var;
            // Angles are stored less one half turn.
            p.v[0] = fw(4), p.v[1] = fw(6), p.v[2] = f2(8) + 1, p.v[3] = f2(10) + 1;
            break;
        case 10:
            p.kind = Paint::kGlyph;
            p.child = sub(1);
            p.glyph = be16(d_ + at + 4);
            break;
        case 11:
            p.kind = Paint::kColrGlyph;
            p.glyph = be16(d_ + at + 1);
            break;
        case 12: {
            const uint64_t m = sub(4);
            if (!has(m, 24)) return p;
            auto fx = [&](int k) { return (int32_t)be32(d_ + m + 4 * k) / 65536.0; };
            p.kind = Paint::kTransform;
            p.child = sub(1);
            // Stored as xx, yx, xy, yy, dx, dy.
            p.transform = Affine{fx(0), fx(2), fx(4), fx(1), fx(3), fx(5)};
            break;
        }
        case 14:
            p.kind = Paint::kTransform;
            p.child = sub(1);
            p.transform = translate(fw(4), fw(6));
            break;
        case 16:
        case 18:
        case 20:
        case 22: {
            // 16 scales, 18 scales about a centre, 20 scales uniformly, 22 scales uniformly about
            // a centre; the centre comes after one scale value or after two.
            const bool uniform = plain >= 20, centred = plain == 18 || plain == 22;
            const double sx = f2(4), sy = uniform ? sx : f2(6);
            const uint64_t c = uniform ? 6 : 8;
            p.kind = Paint::kTransform;
            p.child = sub(1);
            p.transform = around(Affine{sx, 0, 0, 0, sy, 0}, centred ? fw(c) : 0, centred ? fw(c + 2) : 0);
            break;
        }
        case 24:
        case 26: {
            // Counter-clockwise (y up), in half turns.
            const double a = f2(4) * M_PI, c = std::cos(a), s = std::sin(a);
            p.kind = Paint::kTransform;
            p.child = sub(1);
            p.transform = around(Affine{c, -s, 0, s, c, 0}, plain == 26 ? fw(6) : 0, plain == 26 ? fw(8) : 0);
            break;
        }
        case 28:
        case 30: {
            // A positive x angle leans the y axis towards -x, a positive y
            // angle turns the x axis towards +y (both counter-clockwise).
            const double ax = f2(4) * M_PI, ay = f2(6) * M_PI;
            p.kind = Paint::kTransform;
            p.child = sub(1);
            p.transform = around(Affine{1, -std::tan(ax), 0, std::tan(ay), 1, 0}, plain == 30 ? fw(8) : 0,
                                 plain == 30 ? fw(10) : 0);
            break;
        }
        case 32:
            // A mode byte past the last known mode gives kNone instead of an out-of-range enum.
            if (d_[at + 4] > (unsigned)Composite::kHslLuminosity) return p;
            p.kind = Paint::kComposite;
            p.child = sub(1);
            p.mode = (Composite)d_[at + 4];
            p.backdrop = sub(5);
            break;
        default:
            return p;
        }
        (void)fixed;
        return p;
    }

    // The colour line at `at`: its extend mode and up to kMaxStops stops
    // (offset, palette index, alpha).
    bool colourLine(uint64_t at, bool var, Extend& extend, std::vector<std::array<double, 3>>& stops) const {
        // An extend byte other than 1 or 2 means pad. Each stop is an offset in 1/16384 units, a
        // palette index and an alpha in 1/16384 units; Var stops are 10 bytes against 6.
        if (!has(at, 3)) return false;
        const unsigned e = d_[at];
        extend = e == 1 ? Extend::kRepeat : e == 2 ? Extend::kReflect : Extend::kPad;
        const unsigned count = be16(d_ + at + 1), size = var ? 10 : 6;
        // Reading stops after kMaxStops stops or at the first stop that runs past the table; the
        // line is usable when at least one stop was read.
        for (unsigned i = 0; i < count && (int)i < kMaxStops; ++i) {
            const uint64_t s = at + 3 + (uint64_t)size * i;
            if (!has(s, size)) break;
            stops.push_back({be16s(d_ + s) / 16384.0, (double)be16(d_ + s + 2), be16s(d_ + s + 4) / 16384.0});
        }
        return !stops.empty();
    }

private:
    // Written as count <= n_ - at after at <= n_ so that a large offset cannot wrap the sum
    // around.
    bool has(uint64_t at, uint64_t count) const { return d_ && at <= n_ && count <= n_ - at; }
    uint32_t u24(uint64_t at) const {
        return (uint32_t(d_[at]) << 16) | (uint32_t(d_[at + 1]) << 8) | d_[at + 2];
    }

    hb_blob_t* blob_ = nullptr;
    const uint8_t* d_ = nullptr;
    uint64_t n_ = 0;
    uint64_t baseList_ = 0, layerList_ = 0, clipList_ = 0;
    uint32_t baseCount_ = 0, layerCount_ = 0;
};

// --- the paint graph ------------------------------------------------------------------

class Painter {
public:
    // bounds_ is the whole raster, (0, 0) to (width, height). The foreground is packed as red,
    // green, blue, alpha from the top byte down; a palette number out of range falls back to
    // palette 0, and a face with no palettes leaves palette_ empty.
    Painter(const FontData& font, const ColrTable& colr, FT_Library library, int palette, uint32_t foreground,
            int width, int height)
        : font_(font), colr_(colr), library_(library), bounds_{0, 0, width, height} {
        fg_ = premultiply(((foreground >> 24) & 255) / 255.f, ((foreground >> 16) & 255) / 255.f,
                          ((foreground >> 8) & 255) / 255.f, (foreground & 255) / 255.f);
        hb_face_t* face = hb_font_get_face(font.shaper);
        const unsigned palettes = hb_ot_color_palette_get_count(face);
        if (palettes == 0) return;
        const unsigned chosen = palette >= 0 && (unsigned)palette < palettes ? (unsigned)palette : 0;
        // The first call returns the total entry count for sizing; the second fills the buffer and
        // sets n to the number written.
        std::vector<hb_color_t> hb(hb_ot_color_palette_get_colors(face, chosen, 0, nullptr, nullptr));
        unsigned n = (unsigned)hb.size();
        hb_ot_color_palette_get_colors(face, chosen, 0, &n, hb.data());
        for (unsigned i = 0; i < n; ++i)
            palette_.push_back(premultiply(hb_color_get_red(hb[i]) / 255.f, hb_color_get_green(hb[i]) / 255.f,
                                           hb_color_get_blue(hb[i]) / 255.f,
                                           hb_color_get_alpha(hb[i]) / 255.f));
    }

    // A palette entry (0xFFFF: the foreground) at `alpha`; entries past the
    // palette are transparent.
    Colour colour(unsigned index, float alpha) const {
        // Example: palette entry (0.5, 0, 0, 0.5) at alpha 0.5 gives (0.25, 0, 0, 0.25). Alpha is
        // clamped to 0..1 first.
        Colour c;
        if (index == 0xFFFF)
            c = fg_;
        else if (index < palette_.size())
            c = palette_[index];
        alpha = std::min(std::max(alpha, 0.f), 1.f);
        return {c.r * alpha, c.g * alpha, c.b * alpha, c.a * alpha};
    }

    Rect bounds() const { return bounds_; }

    // A transparent layer over `rect`, or an empty one past the bounds.
    Layer layer(const Rect& rect) {
        // The rect is clipped to the raster. Work is counted even when the layer is then refused,
        // and a refused layer comes back empty, which every caller treats as nothing drawn.
        Layer l;
        const Rect r = rect.intersect(bounds_);
        if (r.empty()) return l;
        const size_t bytes = (size_t)r.area() * 4 * sizeof(float);
        work_ += r.area();
        if (live_ + bytes > kMaxLiveBytes || work_ > kMaxPixelWork) return l;
        l.px.assign((size_t)r.area() * 4, 0.f);
        l.rect = r;
        l.live = &live_;
        live_ += bytes;
        return l;
    }

    // `src` over `dst` (which grows to hold both).
    void over(Layer& dst, Layer&& src) {
        // An empty dst just takes src over, so no pixels are copied.
        if (src.empty()) return;
        if (dst.empty()) {
            dst = std::move(src);
            return;
        }
        // When src reaches outside dst, dst is copied into a layer over the union of both; if that
        // layer is refused, src is dropped and dst is left as it was.
        if (!(src.rect.x0 >= dst.rect.x0 && src.rect.y0 >= dst.rect.y0 && src.rect.x1 <= dst.rect.x1 &&
              src.rect.y1 <= dst.rect.y1)) {
            Layer grown = layer(dst.rect.unite(src.rect));
            if (grown.empty()) return;
            copyInto(grown, dst);
            dst = std::move(grown);
        }
        work_ += src.rect.area();
        for (int y = src.rect.y0; y < src.rect.y1; ++y) {
            const float* s = src.at(src.rect.x0, y);
            float* d = dst.at(src.rect.x0, y);
            for (int x = src.rect.x0; x < src.rect.x1; ++x, s += 4, d += 4) {
                const float k = 1 - s[3];
                // Source-over on premultiplied pixels: d = s + d * (1 - source alpha).
                for (int i = 0; i < 4; ++i) d[i] = s[i] + d[i] * k;
            }
        }
    }

    // Coverage of a glyph's outline under `m`, over the part of `region` it
    // reaches; false when it reaches none.
    bool glyphMask(int glyph, const Affine& m, const Rect& region, Rect& rect, std::vector<float>& mask) {
        // On success `rect` is the outline's pixel box cut to region and raster, and `mask` holds
        // one coverage value per pixel of it.
        std::vector<OutlineVertex> v;
        if (!library_ || !font_.outline(glyph, v)) return false;
        rect = pixelsOf(outlineBox(v, m)).intersect(region).intersect(bounds_);
        if (rect.empty()) return false;
        work_ += rect.area();
        if (work_ > kMaxPixelWork) return false;
        return coverage(library_, v, m, rect, mask);
    }

    // Coverage of a font-unit box under `m` (a parallelogram).
    bool boxMask(const Box& box, const Affine& m, const Rect& region, Rect& rect, std::vector<float>& mask) {
        // The box's four corners as one closed contour; under `m` it can be a rotated or skewed
        // parallelogram, which the rasteriser fills as it is.
        const std::vector<OutlineVertex> v = {{OutlineVertex::kMove, (float)box.x0, (float)box.y0},
                                              {OutlineVertex::kLine, (float)box.x1, (float)box.y0},
                                              {OutlineVertex::kLine, (float)box.x1, (float)box.y1},
                                              {OutlineVertex::kLine, (float)box.x0, (float)box.y1}};
        if (!library_) return false;
        rect = pixelsOf(outlineBox(v, m)).intersect(region).intersect(bounds_);
        if (rect.empty()) return false;
        work_ += rect.area();
        return coverage(library_, v, m, rect, mask);
    }

    // `l` times the mask over `rect`; the result lies within `rect`.
    Layer masked(Layer&& l, const Rect& rect, const std::vector<float>& mask) {
        // The result keeps only pixels both in l and in rect; the mask is indexed relative to
        // rect, whose width is mw.
        if (l.empty()) return Layer{};
        const Rect r = l.rect.intersect(rect);
        Layer out = layer(r);
        if (out.empty()) return out;
        const int mw = rect.x1 - rect.x0;
        for (int y = r.y0; y < r.y1; ++y) {
            const float* s = l.at(r.x0, y);
            float* d = out.at(r.x0, y);
            const float* k = mask.data() + (size_t)(y - rect.y0) * mw + (r.x0 - rect.x0);
            for (int x = r.x0; x < r.x1; ++x, s += 4, d += 4, ++k)
                for (int i = 0; i < 4; ++i) d[i] = s[i] * *k;
        }
        return out;
    }

    // A glyph's outline filled with one colour (a version 0 layer).
    Layer filledGlyph(int glyph, const Colour& c, const Affine& m) {
        // rect is already cut to the raster, so layer(rect) keeps it whole and mask lines up with
        // fill pixel for pixel.
        Rect rect;
        std::vector<float> mask;
        if (!glyphMask(glyph, m, bounds_, rect, mask)) return Layer{};
        Layer fill = layer(rect);
        if (fill.empty()) return fill;
        for (size_t k = 0; k < fill.px.size(); k += 4) {
            const float cover = mask[k / 4];
            fill.px[k] = c.r * cover, fill.px[k + 1] = c.g * cover, fill.px[k + 2] = c.b * cover,
            fill.px[k + 3] = c.a * cover;
        }
        return fill;
    }

    // The paint at `at` under `m` (font units to raster pixels), over
    // `region`.
    Layer paint(uint64_t at, const Affine& m, const Rect& region, int depth) {
        // Every call counts towards kMaxPaints, even one that then draws nothing; a cycle in the
        // graph ends at the depth or paint limit.
        if (depth > kMaxDepth || ++paints_ > kMaxPaints || region.empty() || work_ > kMaxPixelWork ||
            !m.finite())
            return Layer{};
        const Paint p = colr_.paint(at);
        switch (p.kind) {
        case Paint::kLayers: {
            Layer acc;
            // Layers are stacked bottom first; a layer index past the list ends the stack.
            for (uint32_t i = 0; i < p.numLayers && paints_ < kMaxPaints; ++i) {
                uint64_t child;
                if (!colr_.layer((uint64_t)p.firstLayer + i, child)) break;
                over(acc, paint(child, m, region, depth + 1));
            }
            return acc;
        }
        case Paint::kSolid: {
            const Colour c = colour(p.paletteIndex, p.alpha);
            // A solid fills the whole region; only an enclosing glyph or clip cuts it down.
            Layer l = layer(region);
            for (size_t i = 0; i < l.px.size(); i += 4)
                l.px[i] = c.r, l.px[i + 1] = c.g, l.px[i + 2] = c.b, l.px[i + 3] = c.a;
            return l;
        }
        case Paint::kLinear:
        case Paint::kRadial:
        case Paint::kSweep:
            return gradient(p, m, region);
        case Paint::kGlyph: {
            Rect rect;
            std::vector<float> mask;
            if (!glyphMask((int)p.glyph, m, region, rect, mask)) return Layer{};
            // The child is painted only over the glyph's pixel box, then multiplied by the glyph's
            // coverage.
            return masked(paint(p.child, m, rect, depth + 1), rect, mask);
        }
        case Paint::kColrGlyph:
            return colrGlyph(p.glyph, m, region, depth + 1);
        case Paint::kTransform:
            // The new transform acts first, in font units, and m then takes the result to pixels.
            return paint(p.child, m.after(p.transform), region, depth + 1);
        case Paint::kComposite: {
            // The backdrop is painted before the source; both draw over the same region.
            Layer backdrop = paint(p.backdrop, m, region, depth + 1);
            Layer source = paint(p.child, m, region, depth + 1);
            return compositeLayers(p.mode, std::move(source), std::move(backdrop));
        }
        case Paint::kNone:
            break;
        }
        return Layer{};
    }

    // A base glyph's graph, inside its clip box when it has one.
    Layer colrGlyph(unsigned glyph, const Affine& m, const Rect& region, int depth) {
        uint64_t root;
        // Depth is checked here as well, because this path is reached straight from drawColr as
        // well as from paint.
        if (depth > kMaxDepth || !colr_.basePaint(glyph, root)) return Layer{};
        Box clip;
        if (!colr_.clipBox(glyph, clip)) return paint(root, m, region, depth + 1);
        Rect rect;
        std::vector<float> mask;
        // With a clip box the graph is painted only over the box's pixels and cut by its coverage,
        // so unbounded fills stay inside it.
        if (!boxMask(clip, m, region, rect, mask)) return Layer{};
        return masked(paint(root, m, rect, depth + 1), rect, mask);
    }

    Layer compositeLayers(Composite mode, Layer&& source, Layer&& backdrop) {
        // Clear, dest, src and source-over need no per-pixel loop; dest and src return one side
        // and free the other.
        if (mode == Composite::kClear) return Layer{};
        if (mode == Composite::kDest) return std::move(backdrop);
        if (mode == Composite::kSrc) return std::move(source);
        if (mode == Composite::kSrcOver) {
            over(backdrop, std::move(source));
            return std::move(backdrop);
        }
        // Other modes cover the union of both layers; a point missing from either side reads as
        // transparent.
        Layer out = layer(source.rect.unite(backdrop.rect));
        if (out.empty()) return out;
        const float zero[4] = {0, 0, 0, 0};
        auto inside = [](const Layer& l, int x, int y) {
            return !l.empty() && x >= l.rect.x0 && x < l.rect.x1 && y >= l.rect.y0 && y < l.rect.y1;
        };
        for (int y = out.rect.y0; y < out.rect.y1; ++y)
            for (int x = out.rect.x0; x < out.rect.x1; ++x) {
                const float* s = inside(source, x, y) ? source.at(x, y) : zero;
                const float* b = inside(backdrop, x, y) ? backdrop.at(x, y) : zero;
                composite(mode, s, b, out.at(x, y));
            }
        return out;
    }

    // A gradient over `region`: each pixel's centre mapped back into the
    // gradient's space.
    Layer gradient(const Paint& p, const Affine& m, const Rect& region) {
        Affine inv;
        if (!m.invert(inv)) return Layer{};
        Extend extend = Extend::kPad;
        std::vector<std::array<double, 3>> raw;
        if (!colr_.colourLine(p.colourLine, p.varColourLine, extend, raw)) return Layer{};
        std::vector<Stop> stops;
        // Stops are given their colours before sorting; stable_sort keeps stops with equal offsets
        // in table order, which makes hard colour steps.
        for (const auto& s : raw) stops.push_back({(float)s[0], colour((unsigned)s[1], (float)s[2])});
        std::stable_sort(stops.begin(), stops.end(),
                         [](const Stop& a, const Stop& b) { return a.offset < b.offset; });
        // t at a point of gradient space, false where the gradient is not
        // defined.
        std::function<bool(double, double, double&)> param;
        if (p.kind == Paint::kLinear) {
            const double x0 = p.v[0], y0 = p.v[1], x1 = p.v[2], y1 = p.v[3], x2 = p.v[4], y2 = p.v[5];
            // p1 projected onto the normal of p0→p2: lines of one colour run
            // parallel to p0→p2.
            const double nx = -(y2 - y0), ny = x2 - x0, nn = nx * nx + ny * ny;
            // p0 and p2 at one point leave no direction, and p1 on the line p0-p2 leaves zero
            // length; either way nothing is drawn.
            if (nn < 1e-12) return Layer{};
            // Example: p0 (0, 0), p1 (100, 0), p2 (0, 100) give n = (-100, 0), k = -1 and v =
            // (100, 0), so a point at x = 50 has t = 50 * 100 / 10000 = 0.5.
            const double k = ((x1 - x0) * nx + (y1 - y0) * ny) / nn;
            const double vx = k * nx, vy = k * ny, vv = vx * vx + vy * vy;
            if (vv < 1e-12) return Layer{};
            param = [=](double x, double y, double& t) {
                t = ((x - x0) * vx + (y - y0) * vy) / vv;
                return true;
            };
        } else if (p.kind == Paint::kRadial) {
            const double cx0 = p.v[0], cy0 = p.v[1], r0 = p.v[2], cx1 = p.v[3], cy1 = p.v[4], r1 = p.v[5];
            const double cdx = cx1 - cx0, cdy = cy1 - cy0, dr = r1 - r0;
            // A point lies on the circle of parameter t when |p - c(t)| = r(t); this gives a t^2 -
            // 2 b t + c = 0, with b and c set per point below.
            const double a = cdx * cdx + cdy * cdy - dr * dr;
            // The largest t whose circle (centre and radius interpolated,
            // radius not negative) passes through the point.
            param = [=](double x, double y, double& t) {
                const double px = x - cx0, py = y - cy0;
                const double b = px * cdx + py * cdy + r0 * dr, c = px * px + py * py - r0 * r0;
                // When a is about 0 the equation is linear, t = c / (2 b); a b of about 0 as well
                // leaves the point undefined.
                if (std::fabs(a) < 1e-9) {
                    if (std::fabs(b) < 1e-12) return false;
                    t = c / (2 * b);
                    return r0 + t * dr >= 0;
                }
                const double disc = b * b - a * c;
                if (disc < 0) return false;
                const double sq = std::sqrt(disc), t1 = (b + sq) / a, t2 = (b - sq) / a;
                const double hi = std::max(t1, t2), lo = std::min(t1, t2);
                // The larger root is tried first, so later circles cover earlier ones; a root
                // whose radius would be negative is refused.
                if (r0 + hi * dr >= 0) {
                    t = hi;
                    return true;
                }
                if (r0 + lo * dr >= 0) {
                    t = lo;
                    return true;
                }
                return false;
            };
        } else {
            // Half turns to degrees; an empty sweep draws nothing.
            const double cx = p.v[0], cy = p.v[1], start = p.v[2] * 180.0, end = p.v[3] * 180.0;
            if (std::fabs(end - start) < 1e-9) return Layer{};
            // Counter-clockwise from the x axis, 0 to 360 degrees.
            param = [=](double x, double y, double& t) {
                // Gradient space has y up, so atan2 gives counter-clockwise angles. Example: start
                // 0 and end 360 put a point straight above the centre at 90 degrees, t = 0.25.
                double angle = std::atan2(y - cy, x - cx) * 180.0 / M_PI;
                if (angle < 0) angle += 360.0;
                t = (angle - start) / (end - start);
                return true;
            };
        }
        Layer l = layer(region);
        for (int y = l.rect.y0; y < l.rect.y1 && !l.empty(); ++y) {
            float* d = l.at(l.rect.x0, y);
            for (int x = l.rect.x0; x < l.rect.x1; ++x, d += 4) {
                double u, v, t;
                // The pixel centre is mapped back into font units, so the gradient's size does not
                // depend on the scale.
                inv.apply(x + 0.5, y + 0.5, u, v);
                // Pixels where the gradient is undefined stay transparent.
                if (!param(u, v, t)) continue;
                const Colour c = colourAt(stops, extend, t);
                d[0] = c.r, d[1] = c.g, d[2] = c.b, d[3] = c.a;
            }
        }
        return l;
    }

    // Bounds (after `m`) of what the paint at `at` draws; `unbounded` when
    // some fill is not inside any glyph or clip.
    Box paintBounds(uint64_t at, const Affine& m, int depth, bool& unbounded) {
        // Same walk and budgets as paint, but boxes instead of pixels; solids and gradients add no
        // box and only raise `unbounded`.
        Box out;
        if (depth > kMaxDepth || ++paints_ > kMaxPaints || !m.finite()) return out;
        const Paint p = colr_.paint(at);
        switch (p.kind) {
        case Paint::kLayers:
            for (uint32_t i = 0; i < p.numLayers && paints_ < kMaxPaints; ++i) {
                uint64_t child;
                if (!colr_.layer((uint64_t)p.firstLayer + i, child)) break;
                out.add(paintBounds(child, m, depth + 1, unbounded));
            }
            return out;
        case Paint::kSolid:
        case Paint::kLinear:
        case Paint::kRadial:
        case Paint::kSweep:
            unbounded = true;
            return out;
        case Paint::kGlyph: {
            // What the fill paints is cut to the glyph.
            std::vector<OutlineVertex> v;
            // The glyph's outline box bounds whatever its child paints, so the child is not
            // walked.
            if (font_.outline((int)p.glyph, v)) out = outlineBox(v, m);
            return out;
        }
        case Paint::kColrGlyph: {
            uint64_t root;
            if (!colr_.basePaint(p.glyph, root)) return out;
            Box clip;
            if (colr_.clipBox(p.glyph, clip)) {
                // A clip box bounds everything below it: an unbounded inner fill gives the whole
                // box, otherwise the inner bounds are cut to it, and `unbounded` is not raised for
                // the caller.
                bool inner = false;
                const Box b = paintBounds(root, m, depth + 1, inner);
                const Box c = clip.transformed(m);
                return inner ? c : b.intersect(c);
            }
            return paintBounds(root, m, depth + 1, unbounded);
        }
        case Paint::kTransform:
            return paintBounds(p.child, m.after(p.transform), depth + 1, unbounded);
        case Paint::kComposite:
            out.add(paintBounds(p.backdrop, m, depth + 1, unbounded));
            out.add(paintBounds(p.child, m, depth + 1, unbounded));
            return out;
        case Paint::kNone:
            break;
        }
        return out;
    }

private:
    const FontData& font_;
    const ColrTable& colr_;
    FT_Library library_;
    Rect bounds_;
    Colour fg_;
    std::vector<Colour> palette_;
    // paints_, work_ and live_ hold the budgets for one walk; every step of that walk shares them.
    int paints_ = 0;
    int64_t work_ = 0;
    size_t live_ = 0;
};

// Font units to raster pixels (y down) at `scale`.
Affine rasterMapping(float scale, const ColourRaster& r) {
    // Font units (y up) to raster pixels (y down), shifted so the raster's corner r.x0, r.y0
    // becomes (0, 0). Example: scale 0.5, r.x0 = -2, r.y0 = -10 take (100, 20) to (52, 0).
    return {scale, 0, -(double)r.x0, 0, -(double)scale, -(double)r.y0};
}

} // namespace

bool colourRasterOver(int bx0, int by0, int bx1, int by1, float scale, int border, ColourRaster& out) {
    int x0, y0, x1, y1;
    // pixelBox turns the font-unit box at this scale into pixel bounds.
    pixelBox(bx0, by0, bx1, by1, scale, x0, y0, x1, y1);
    // The border is added on each side; 64-bit sums keep large inputs from wrapping before the
    // limits are checked. Example: pixels 10 to 30 wide with border 2 give width 24 and x0 = 8.
    const int64_t w = int64_t(x1) - x0 + 2 * int64_t(border), h = int64_t(y1) - y0 + 2 * int64_t(border);
    if (x1 <= x0 || y1 <= y0 || border < 0 || w > kMaxColourRasterSide || h > kMaxColourRasterSide ||
        w * h > kMaxColourRasterPixels)
        return false;
    out.x0 = x0 - border;
    out.y0 = y0 - border;
    out.width = (int)w;
    out.height = (int)h;
    // Zeroed so that pixels no layer reaches stay transparent.
    out.rgba.assign((size_t)w * (size_t)h * 4, 0.f);
    return true;
}

ColrKind colrKind(const FontData& font, int glyph) {
    // Glyph 0 and ids past the font are never colour glyphs.
    if (!font.ok || !font.shaper || glyph <= 0 || glyph >= font.numGlyphs) return ColrKind::kNone;
    hb_face_t* face = hb_font_get_face(font.shaper);
    const ColrTable colr(face);
    uint64_t root;
    // A version 1 paint is preferred when the glyph has one, even if version 0 layers exist too.
    if (colr.v1() && colr.basePaint((unsigned)glyph, root)) return ColrKind::kPaint;
    if (hb_ot_color_has_layers(face) &&
        hb_ot_color_glyph_get_layers(face, (hb_codepoint_t)glyph, 0, nullptr, nullptr) > 0)
        return ColrKind::kLayers;
    return ColrKind::kNone;
}

bool colrPaintBox(const FontData& font, int glyph, int& x0, int& y0, int& x1, int& y1) {
    if (!font.ok || !font.shaper) return false;
    const ColrTable colr(hb_font_get_face(font.shaper));
    uint64_t root;
    if (!colr.basePaint((unsigned)glyph, root)) return false;
    Box box;
    // Without a clip box the bounds come from walking the graph; the painter has no rasteriser and
    // a 1x1 raster because only paintBounds is used.
    if (!colr.clipBox((unsigned)glyph, box)) {
        Painter painter(font, colr, nullptr, 0, 0xFFFFFFFFu, 1, 1);
        bool unbounded = false;
        box = painter.paintBounds(root, Affine{}, 0, unbounded);
    }
    if (!box.set) return false;
    // A glyph reaching 16 em from its origin is no glyph a line can hold.
    const double limit = 16.0 * font.unitsPerEm;
    if (!(box.x0 > -limit && box.y0 > -limit && box.x1 < limit && box.y1 < limit)) return false;
    x0 = (int)std::floor(box.x0);
    y0 = (int)std::floor(box.y0);
    x1 = (int)std::ceil(box.x1);
    y1 = (int)std::ceil(box.y1);
    return x1 > x0 && y1 > y0;
}

bool drawColr(const FontData& font, int glyph, float scale, int palette, uint32_t foreground,
              ColourRaster& r) {
    // The raster must already be sized, for example by colourRasterOver, and the scale positive; a
    // NaN scale fails the test too.
    if (r.empty() || !(scale > 0) || !font.ok || !font.shaper) return false;
    hb_face_t* face = hb_font_get_face(font.shaper);
    const ColrTable colr(face);
    Painter painter(font, colr, rasteriser(font), palette, foreground, r.width, r.height);
    const Affine m = rasterMapping(scale, r);
    Layer result;
    uint64_t root;
    if (colr.v1() && colr.basePaint((unsigned)glyph, root)) {
        // Painting over the whole raster; an empty result still returns true, leaving the raster
        // transparent.
        result = painter.colrGlyph((unsigned)glyph, m, painter.bounds(), 0);
    } else {
        // Version 0: each layer's outline filled with its palette colour,
        // bottom layer first.
        hb_ot_color_layer_t layers[kMaxLayers];
        unsigned count = kMaxLayers;
        // count goes in as the array's capacity and comes back as the number of layers written.
        hb_ot_color_glyph_get_layers(face, (hb_codepoint_t)glyph, 0, &count, layers);
        if (count == 0) return false;
        for (unsigned i = 0; i < count && i < kMaxLayers; ++i)
            painter.over(result, painter.filledGlyph((int)layers[i].glyph,
                                                     painter.colour(layers[i].color_index, 1.f), m));
    }
    // result.rect lies inside the raster because layer() clips every rect to bounds_, so these row
    // copies stay in range.
    for (int y = result.rect.y0; y < result.rect.y1 && !result.empty(); ++y)
        std::copy(result.at(result.rect.x0, y),
                  result.at(result.rect.x0, y) + (size_t)(result.rect.x1 - result.rect.x0) * 4,
                  r.rgba.data() + ((size_t)y * r.width + result.rect.x0) * 4);
    return true;
}

} // namespace kt::fonts
