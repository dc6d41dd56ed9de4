#include "fonts/face/colour_glyphs.h"

#include "fonts/face/colour_paint.h"

// PNG decoding for bitmap glyphs, private to this file (ktool has its own
// copy of the library for pictures). Its assertions only guard its own
// invariants; with hostile data they must not end the host process.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ASSERT(x) ((void)0)
#define STBI_MAX_DIMENSIONS 4096
#include <stb_image.h>

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kt::fonts {

namespace {

// Layers of one COLR glyph that are drawn; a glyph with more keeps these.
constexpr unsigned kMaxLayers = 256;
// Bitmap glyph boxes are shrunk to at most this many ems wide.
constexpr double kMaxBitmapWidthEm = 3.0;

hb_face_t* faceOf(const FontData& font) {
    return font.shaper ? hb_font_get_face(font.shaper) : nullptr;
}

// The PNG of a bitmap glyph and its size; false when there is none or its
// header does not read as an image of a sane size.
struct Png {
    hb_blob_t* blob = nullptr;
    const uint8_t* data = nullptr;
    unsigned length = 0;
    int width = 0, height = 0;
    Png() = default;
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;
    ~Png() { hb_blob_destroy(blob); }
};

bool glyphPng(const FontData& font, int glyph, Png& png) {
    if (!font.ok || !font.shaper || glyph < 0 || glyph >= font.numGlyphs) return false;
    if (!hb_ot_color_has_png(faceOf(font))) return false;
    png.blob = hb_ot_color_glyph_reference_png(font.shaper, (hb_codepoint_t)glyph);
    png.data = reinterpret_cast<const uint8_t*>(hb_blob_get_data(png.blob, &png.length));
    if (!png.data || png.length == 0 || png.length > (64u << 20)) return false;
    int comp = 0;
    if (!stbi_info_from_memory(png.data, (int)png.length, &png.width, &png.height, &comp)) return false;
    return png.width > 0 && png.height > 0 && png.width <= kMaxColourBitmapSide &&
           png.height <= kMaxColourBitmapSide;
}

// The bitmap's box in font units (y up), kept inside the face's line box:
// shrunk about the origin to the line box's height (and to 3 em wide) when
// larger, then moved up or down into it; false when the metrics give no area.
bool bitmapBox(const FontData& font, int glyph, int& x0, int& y0, int& x1, int& y1) {
    hb_glyph_extents_t e;
    if (!hb_font_get_glyph_extents(font.shaper, (hb_codepoint_t)glyph, &e)) return false;
    double left = e.x_bearing, top = e.y_bearing, right = (double)e.x_bearing + e.width,
           bottom = (double)e.y_bearing + e.height;
    if (right < left) std::swap(left, right);
    if (top < bottom) std::swap(top, bottom);
    const double w = right - left, h = top - bottom, em = font.unitsPerEm;
    if (!(w >= 1) || !(h >= 1)) return false;
    // The line box as the strip sets it for this face.
    double lineTop = font.ascender, lineBottom = font.descender;
    if (lineTop - lineBottom < em / 2) lineTop = 0.8 * em, lineBottom = -0.2 * em;
    const double shrink = std::min({1.0, (lineTop - lineBottom) / h, kMaxBitmapWidthEm * em / w});
    left *= shrink, right *= shrink, top *= shrink, bottom *= shrink;
    const double shift = top > lineTop ? lineTop - top : bottom < lineBottom ? lineBottom - bottom : 0.0;
    top += shift, bottom += shift;
    x0 = (int)std::lround(left);
    x1 = (int)std::lround(right);
    y0 = (int)std::lround(bottom);
    y1 = (int)std::lround(top);
    return x1 > x0 && y1 > y0;
}

// The box of a usable glyph's outline in font units, y up; false for an
// empty or unusable one.
bool outlineBox(const FontData& font, int glyph, int& x0, int& y0, int& x1, int& y1) {
    // The box of the outline as drawn (at the face's named instance).
    return font.glyphBox(glyph, x0, y0, x1, y1) && x0 < x1 && y0 < y1;
}

// The COLR version 0 layer glyphs of `glyph` that have a usable, non-empty
// outline.
std::vector<int> layerGlyphs(const FontData& font, int glyph) {
    std::vector<int> out;
    hb_face_t* face = faceOf(font);
    if (!face || !hb_ot_color_has_layers(face)) return out;
    unsigned count = kMaxLayers;
    hb_ot_color_layer_t layers[kMaxLayers];
    hb_ot_color_glyph_get_layers(face, (hb_codepoint_t)glyph, 0, &count, layers);
    for (unsigned i = 0; i < count && i < kMaxLayers; ++i) {
        const int g = (int)layers[i].glyph;
        int a, b, c, d;
        if (g != glyph && outlineBox(font, g, a, b, c, d) &&
            std::find(out.begin(), out.end(), g) == out.end())
            out.push_back(g);
    }
    return out;
}

bool layersBox(const FontData& font, const std::vector<int>& layers, int& x0, int& y0, int& x1, int& y1) {
    bool any = false;
    for (int g : layers) {
        int a, b, c, d;
        if (!outlineBox(font, g, a, b, c, d)) continue;
        x0 = any ? std::min(x0, a) : a;
        y0 = any ? std::min(y0, b) : b;
        x1 = any ? std::max(x1, c) : c;
        y1 = any ? std::max(y1, d) : d;
        any = true;
    }
    return any;
}

// Squared distances to the nearest pixel where f is 0, along one line
// (Felzenszwalb and Huttenlocher's lower envelope of parabolas).
void distanceLine(const double* f, int n, double* d, int* v, double* z) {
    int k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (int q = 1; q < n; ++q) {
        // Values are finite (1e20 stands for "no target"), so s is never
        // below z[0] and the walk back stops at the first parabola.
        double s = ((f[q] + (double)q * q) - (f[v[k]] + (double)v[k] * v[k])) / (2.0 * q - 2.0 * v[k]);
        while (k > 0 && s <= z[k]) {
            --k;
            s = ((f[q] + (double)q * q) - (f[v[k]] + (double)v[k] * v[k])) / (2.0 * q - 2.0 * v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < q) ++k;
        d[q] = (double)(q - v[k]) * (q - v[k]) + f[v[k]];
    }
}

// Squared distance of every pixel to the nearest pixel with `target` set.
std::vector<double> distanceField(const std::vector<uint8_t>& target, int w, int h) {
    const double far = 1e20;
    std::vector<double> grid((size_t)w * h);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = target[i] ? 0 : far;
    const int n = std::max(w, h);
    std::vector<double> f((size_t)n), d((size_t)n), z((size_t)n + 1);
    std::vector<int> v((size_t)n);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) f[(size_t)y] = grid[(size_t)y * w + x];
        distanceLine(f.data(), h, d.data(), v.data(), z.data());
        for (int y = 0; y < h; ++y) grid[(size_t)y * w + x] = d[(size_t)y];
    }
    for (int y = 0; y < h; ++y) {
        double* row = grid.data() + (size_t)y * w;
        std::copy(row, row + w, f.begin());
        distanceLine(f.data(), w, d.data(), v.data(), z.data());
        std::copy(d.begin(), d.begin() + w, row);
    }
    return grid;
}

// Resampling weights along one axis: target pixel t covers image
// coordinates [start + t × step, start + (t + 1) × step). Shrinking (step
// of one image pixel or more) averages the image pixels under that
// footprint, each weighted by its overlap; enlarging interpolates linearly
// between the two image pixels around the footprint's centre. Image pixels
// past the edges are transparent (they get no weight).
struct AxisWeights {
    std::vector<int> first;   // per target pixel, the first image pixel
    std::vector<int> count;   // and how many follow
    std::vector<float> taps;  // their weights, `count` per target pixel
    std::vector<size_t> from; // index of each target pixel's first weight
};

AxisWeights axisWeights(int targets, int pixels, double start, double step) {
    AxisWeights w;
    w.first.resize((size_t)targets);
    w.count.resize((size_t)targets);
    w.from.resize((size_t)targets);
    for (int t = 0; t < targets; ++t) {
        w.from[(size_t)t] = w.taps.size();
        int first = 0, count = 0;
        if (step >= 1.0) {
            const double a = start + t * step, b = a + step;
            const int i0 = std::max(0, (int)std::floor(a)), i1 = std::min(pixels, (int)std::ceil(b));
            first = i0;
            for (int i = i0; i < i1; ++i) {
                const double overlap = std::min(b, (double)i + 1) - std::max(a, (double)i);
                w.taps.push_back((float)(std::max(overlap, 0.0) / step));
                ++count;
            }
        } else {
            const double c = start + (t + 0.5) * step - 0.5;
            const int i = (int)std::floor(c);
            const float f = (float)(c - i);
            first = std::max(i, 0);
            for (int k = i; k <= i + 1; ++k) {
                if (k < 0 || k >= pixels) continue;
                w.taps.push_back(k == i ? 1.f - f : f);
                ++count;
            }
        }
        w.first[(size_t)t] = first;
        w.count[(size_t)t] = count;
    }
    return w;
}

// The straight-alpha RGBA image `iw` × `ih` placed over the raster so that
// its top-left corner lands at (left, top) and it spans `spanX` × `spanY`
// raster pixels; resampled separably (rows, then columns) in premultiplied
// colour.
void resampleInto(const uint8_t* image, int iw, int ih, double left, double top, double spanX, double spanY,
                  ColourRaster& r) {
    const double sx = iw / spanX, sy = ih / spanY; // image pixels per raster pixel
    const AxisWeights wx = axisWeights(r.width, iw, (r.x0 - left) * sx, sx);
    const AxisWeights wy = axisWeights(r.height, ih, (r.y0 - top) * sy, sy);
    // Rows that some raster row reads.
    int rowLo = ih, rowHi = 0;
    for (int y = 0; y < r.height; ++y)
        if (wy.count[(size_t)y] > 0) {
            rowLo = std::min(rowLo, wy.first[(size_t)y]);
            rowHi = std::max(rowHi, wy.first[(size_t)y] + wy.count[(size_t)y]);
        }
    if (rowLo >= rowHi) return;
    // Each image row resampled along x, premultiplied.
    std::vector<float> rows((size_t)(rowHi - rowLo) * (size_t)r.width * 4, 0.f);
    for (int iy = rowLo; iy < rowHi; ++iy) {
        const uint8_t* src = image + (size_t)iy * (size_t)iw * 4;
        float* dst = rows.data() + (size_t)(iy - rowLo) * (size_t)r.width * 4;
        for (int x = 0; x < r.width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* tap = wx.taps.data() + wx.from[(size_t)x];
            for (int k = 0; k < wx.count[(size_t)x]; ++k) {
                const uint8_t* p = src + (size_t)(wx.first[(size_t)x] + k) * 4;
                const float a = p[3] * (1.f / 255.f), wa = tap[k] * a * (1.f / 255.f);
                acc[0] += wa * p[0];
                acc[1] += wa * p[1];
                acc[2] += wa * p[2];
                acc[3] += tap[k] * a;
            }
            std::copy(acc, acc + 4, dst + (size_t)x * 4);
        }
    }
    for (int y = 0; y < r.height; ++y) {
        float* dst = r.rgba.data() + (size_t)y * (size_t)r.width * 4;
        const float* tap = wy.taps.data() + wy.from[(size_t)y];
        for (int k = 0; k < wy.count[(size_t)y]; ++k) {
            const float* src = rows.data() + (size_t)(wy.first[(size_t)y] + k - rowLo) * (size_t)r.width * 4;
            for (int i = 0; i < r.width * 4; ++i) dst[i] += tap[k] * src[i];
        }
    }
    for (float& v : r.rgba) v = std::min(std::max(v, 0.f), 1.f);
}

// The bitmap glyph over its box at `scale`; false when it cannot be read.
bool bitmapRaster(const FontData& font, int glyph, float scale, int border, ColourRaster& r) {
    Png png;
    int bx0, by0, bx1, by1;
    if (!glyphPng(font, glyph, png) || !bitmapBox(font, glyph, bx0, by0, bx1, by1)) return false;
    if (!colourRasterOver(bx0, by0, bx1, by1, scale, border, r)) return false;
    int iw = 0, ih = 0, comp = 0;
    uint8_t* rgba = stbi_load_from_memory(png.data, (int)png.length, &iw, &ih, &comp, 4);
    if (!rgba) return false;
    // The bitmap's box in pixels relative to the pen and baseline (y down).
    resampleInto(rgba, iw, ih, (double)bx0 * scale, (double)(-by1) * scale, (double)(bx1 - bx0) * scale,
                 (double)(by1 - by0) * scale, r);
    stbi_image_free(rgba);
    return true;
}

// The field of a raster's alpha, with the strip's encoding: the distance to
// the nearest pixel on the other side of the half-coverage line, and next to
// that line the coverage itself.
GlyphField alphaField(const ColourRaster& r, int border) {
    GlyphField field;
    if (r.empty()) return field;
    const int w = r.width, h = r.height;
    std::vector<uint8_t> inside((size_t)w * h, 0), outside((size_t)w * h, 0);
    for (size_t i = 0; i < inside.size(); ++i) {
        inside[i] = r.rgba[i * 4 + 3] >= 0.5f;
        outside[i] = !inside[i];
    }
    const std::vector<double> toInside = distanceField(inside, w, h),
                              toOutside = distanceField(outside, w, h);
    field.width = w;
    field.height = h;
    field.xoff = r.x0;
    field.yoff = r.y0;
    field.pixels.resize((size_t)w * h);
    const float perPixel = 128.f / (float)std::max(border, 1);
    for (size_t i = 0; i < field.pixels.size(); ++i) {
        // Centre-to-centre distance to the other side, less half a pixel;
        // next to the edge the coverage places it within the pixel.
        float d = inside[i] ? (float)std::sqrt(toOutside[i]) - 0.5f : 0.5f - (float)std::sqrt(toInside[i]);
        if (std::fabs(d) <= 0.5f) d = r.rgba[i * 4 + 3] - 0.5f;
        const float v = std::min(std::max(128.f + d * perPixel, 0.f), 255.f);
        field.pixels[i] = (uint8_t)v;
    }
    return field;
}

ColourGlyphImage imageOf(const ColourRaster& r) {
    ColourGlyphImage image;
    if (r.empty()) return image;
    image.width = r.width;
    image.height = r.height;
    image.xoff = r.x0;
    image.yoff = r.y0;
    image.rgba.resize(r.rgba.size());
    for (size_t i = 0; i < r.rgba.size(); i += 4) {
        const float a = r.rgba[i + 3];
        for (int c = 0; c < 4; ++c) {
            // Premultiplied: no colour channel above alpha.
            const float v = c < 3 ? std::min(r.rgba[i + c], a) : a;
            image.rgba[i + c] = (uint8_t)std::lround(v * 255.f);
        }
    }
    return image;
}

GlyphField layersField(const FontData& font, const std::vector<int>& layers, float scale, int border) {
    GlyphField field;
    int bx0, by0, bx1, by1, x0, y0, x1, y1;
    if (!layersBox(font, layers, bx0, by0, bx1, by1)) return field;
    pixelBox(bx0, by0, bx1, by1, scale, x0, y0, x1, y1);
    if (x1 <= x0 || y1 <= y0) return field;
    field.width = x1 - x0 + 2 * border;
    field.height = y1 - y0 + 2 * border;
    field.xoff = x0 - border;
    field.yoff = y0 - border;
    field.pixels.assign((size_t)field.width * field.height, 0);
    for (int g : layers) {
        const GlyphField f =
            outlineGlyphField(font, g, scale, border, 128, 128.f / (float)std::max(border, 1));
        const int dx = f.xoff - field.xoff, dy = f.yoff - field.yoff;
        for (int y = 0; y < f.height; ++y) {
            const int ty = y + dy;
            if (ty < 0 || ty >= field.height) continue;
            for (int x = 0; x < f.width; ++x) {
                const int tx = x + dx;
                if (tx < 0 || tx >= field.width) continue;
                uint8_t& t = field.pixels[(size_t)ty * field.width + tx];
                t = std::max(t, f.pixels[(size_t)y * f.width + x]);
            }
        }
    }
    return field;
}

} // namespace

bool bitmapOnlyFace(const FontData& font) {
    return font.ok && font.bitmapOnly;
}

bool colourGlyph(const FontData& font, int glyph) {
    int x0, y0, x1, y1;
    return colourGlyphBox(font, glyph, x0, y0, x1, y1);
}

namespace {

bool findColourGlyphBox(const FontData& font, int glyph, int& x0, int& y0, int& x1, int& y1) {
    switch (colrKind(font, glyph)) {
    case ColrKind::kPaint:
        return colrPaintBox(font, glyph, x0, y0, x1, y1);
    case ColrKind::kLayers: {
        const std::vector<int> layers = layerGlyphs(font, glyph);
        if (!layers.empty()) return layersBox(font, layers, x0, y0, x1, y1);
        break;
    }
    case ColrKind::kNone:
        break;
    }
    Png png;
    return glyphPng(font, glyph, png) && bitmapBox(font, glyph, x0, y0, x1, y1);
}

} // namespace

bool colourGlyphBox(const FontData& font, int glyph, int& x0, int& y0, int& x1, int& y1) {
    if (!font.ok || !font.shaper || glyph <= 0 || glyph >= font.numGlyphs) return false;
    // A paint graph's bounds, or a bitmap's header, are read once per glyph.
    auto cached = font.colourBoxCache.find(glyph);
    if (cached == font.colourBoxCache.end()) {
        std::array<int, 5> box{0, 0, 0, 0, 0};
        if (findColourGlyphBox(font, glyph, box[0], box[1], box[2], box[3])) box[4] = 1;
        if (font.colourBoxCache.size() >= FontData::kMaxBoxCacheEntries) font.colourBoxCache.clear();
        cached = font.colourBoxCache.emplace(glyph, box).first;
    }
    const std::array<int, 5>& b = cached->second;
    if (!b[4]) return false;
    x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
    return true;
}

namespace {

// The glyph in its colours over its box at `scale` plus `border`; false
// when it is not a colour glyph (or is too large to draw).
bool colourRaster(const FontData& font, int glyph, float scale, int border, int palette, uint32_t foreground,
                  ColourRaster& r) {
    if (!font.ok || !font.shaper || glyph <= 0 || glyph >= font.numGlyphs || !(scale > 0) || border < 0)
        return false;
    const ColrKind kind = colrKind(font, glyph);
    if (kind == ColrKind::kNone) return bitmapRaster(font, glyph, scale, border, r);
    int x0, y0, x1, y1;
    return colourGlyphBox(font, glyph, x0, y0, x1, y1) &&
           colourRasterOver(x0, y0, x1, y1, scale, border, r) &&
           drawColr(font, glyph, scale, palette, foreground, r);
}

} // namespace

GlyphField colourGlyphField(const FontData& font, int glyph, float scale, int border) {
    if (!font.ok || !font.shaper || glyph <= 0 || glyph >= font.numGlyphs || !(scale > 0))
        return GlyphField{};
    // Version 0 layers: the exact fields of their outlines, merged. Anything
    // else: the field of what the colours cover.
    if (colrKind(font, glyph) == ColrKind::kLayers) {
        const std::vector<int> layers = layerGlyphs(font, glyph);
        if (!layers.empty()) return layersField(font, layers, scale, border);
    }
    ColourRaster r;
    if (!colourRaster(font, glyph, scale, border, 0, kColourForegroundWhite, r)) return GlyphField{};
    return alphaField(r, border);
}

ColourGlyphImage colourGlyphImage(const FontData& font, int glyph, float scale, int border, int palette,
                                  uint32_t foreground) {
    ColourRaster r;
    if (!colourRaster(font, glyph, scale, border, palette, foreground, r)) return ColourGlyphImage{};
    return imageOf(r);
}

} // namespace kt::fonts
