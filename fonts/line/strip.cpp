#include "fonts/line/strip.h"

#include "fonts/catalogue/catalogue.h"
#include "fonts/face/colour_glyphs.h"
#include "fonts/line/compose.h"
#include "fonts/line/fallback.h"
#include "fonts/face/font_data.h"
#include "fonts/face/sdf.h"
#include "fonts/line/shape.h"
#include "support/files.h"
#include "support/log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

namespace kt::fonts {

namespace {

std::atomic<uint64_t> builds{0};

float clampSize(float size) {
    if (std::isnan(size)) return kMinStripSize;
    return std::min(std::max(size, kMinStripSize), kMaxStripSize);
}

float clampSpacing(float spacing) {
    if (!std::isfinite(spacing)) return 0.f;
    return std::min(std::max(spacing, -kMaxLetterSpacing), kMaxLetterSpacing);
}

// A distinct (font, glyph) of the text with what the layout needs of it in
// font units, so that trying another em size costs no glyph-library calls.
struct GlyphInfo {
    const FontData* font = nullptr;
    int glyph = 0;
    bool hasBox = false;
    bool colour = false;                    // drawn from colour data (COLR, CBDT, sbix)
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0; // outline box, font units, y up
};

// A shaped glyph of the line, left to right, in font units of its font.
struct Placed {
    int info = 0; // index into the glyph list
    int32_t advance = 0, xOffset = 0, yOffset = 0;
    bool cellStart = false; // first glyph of a letter cell
    bool cellEnd = false;   // last glyph of its cell: the letter spacing follows it
    bool drawn = true;      // false for spaces
};

struct Layout {
    float size = 0, pad = 0, ascent = 0, descent = 0, baseline = 0, period = 0, originX = 0;
    std::vector<float> xs;     // each glyph's origin: pen position plus offset, from originX
    std::vector<float> scales; // each glyph's pixels per font unit
    std::vector<float> cells;  // pen position of each cell
    int64_t stripW = 0, stripH = 0;
    BandLayout bands;
};

// The integer pixel box of a glyph, from its box in font units (all zero
// without one).
void pixelBox(const GlyphInfo& g, float scale, int& x0, int& y0, int& x1, int& y1) {
    x0 = y0 = x1 = y1 = 0;
    if (g.hasBox) kt::fonts::pixelBox(g.bx0, g.by0, g.bx1, g.by1, scale, x0, y0, x1, y1);
}

Layout layoutAt(float size, const StripRequest& req, const FontData& chosen,
                const std::vector<GlyphInfo>& glyphs, const std::vector<Placed>& placed,
                int32_t maxTextureSize) {
    Layout L;
    L.size = size;
    const float scale = chosen.scaleFor(size);
    L.ascent = (float)chosen.ascender * scale;
    L.descent = (float)chosen.descender * scale;
    if (L.ascent - L.descent < size / 2) {
        L.ascent = 0.8f * size;
        L.descent = -0.2f * size;
    }
    L.pad = (float)stripPad(size, req.spread);
    const float spacing = clampSpacing(req.letterSpacing) * size;

    const size_t n = placed.size();
    L.xs.resize(n);
    L.scales.resize(n);
    for (size_t i = 0; i < n; ++i) L.scales[i] = glyphs[(size_t)placed[i].info].font->scaleFor(size);
    float pen = 0;
    for (size_t i = 0; i < n; ++i) {
        const Placed& p = placed[i];
        if (p.cellStart) L.cells.push_back(pen);
        L.xs[i] = pen + (float)p.xOffset * L.scales[i];
        pen += (float)p.advance * L.scales[i];
        if (p.cellEnd) pen += spacing;
    }
    if (L.cells.empty()) L.cells.push_back(0.f);
    L.period = std::max(pen, 1.f);

    // Ink box: along x it sets the strip's width; along y (down from the
    // baseline) it widens the face's line box where shaped glyphs reach past
    // it (Tibetan stacks, Vietnamese stacked marks), by at most half the
    // face's line height on each side: a pathological stack of marks is
    // clipped rather than shrinking the text in its row to nothing. Text
    // inside the face's line box keeps the face's line box.
    bool inked = false;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (size_t i = 0; i < n; ++i) {
        int x0, y0, x1, y1;
        pixelBox(glyphs[(size_t)placed[i].info], L.scales[i], x0, y0, x1, y1);
        if (x0 == x1 || y0 == y1) continue;
        const float a = (float)x0 + L.xs[i], b = (float)x1 + L.xs[i];
        const float dy = -(float)placed[i].yOffset * L.scales[i];
        const float top = (float)y0 + dy, bottom = (float)y1 + dy;
        minX = inked ? std::min(minX, a) : a;
        maxX = inked ? std::max(maxX, b) : b;
        minY = inked ? std::min(minY, top) : top;
        maxY = inked ? std::max(maxY, bottom) : bottom;
        inked = true;
    }
    if (!inked) minX = 0, maxX = L.period;
    const float room = 0.5f * (L.ascent - L.descent);
    // One pixel more where ink reaches past the line box: glyph fields land
    // on whole pixels.
    if (inked && -minY > L.ascent) L.ascent = std::min(std::ceil(-minY) + 1.f, L.ascent + room);
    if (inked && -maxY < L.descent) L.descent = std::max(-std::ceil(maxY) - 1.f, L.descent - room);
    L.originX = minX < 0 ? L.pad - minX : L.pad;
    // In double: a hostile spacing or a huge text must not overflow the
    // integers; such a layout simply does not fit.
    const double w = std::ceil((double)std::max(maxX, L.period) + L.originX + L.pad);
    const double h = std::ceil((double)L.ascent - L.descent + 2.0 * L.pad);
    L.stripW = (int64_t)std::min(std::max(w, 4.0), 1e12);
    L.stripH = (int64_t)std::min(std::max(h, 4.0), 1e12);
    L.baseline = L.pad + L.ascent;
    if (L.stripW <= INT32_MAX / 2 && L.stripH <= INT32_MAX / 2)
        L.bands = bandLayout((int32_t)L.stripW, (int32_t)L.stripH, (int32_t)L.pad, maxTextureSize);
    return L;
}

std::shared_ptr<const Strip> failed() {
    return std::make_shared<const Strip>();
}

// The texel buffer of the last strip that went away, kept for the next build:
// fresh memory costs a page fault per page on first touch, several times the
// cost of filling it, and a strip's texels reach 64 MiB.
struct SparePixels {
    std::mutex mutex;
    std::vector<uint8_t> pixels;
};
SparePixels& spare() {
    static SparePixels* s = new SparePixels(); // used from any thread until exit: never destroyed
    return *s;
}

// A buffer of n bytes, the spare one when its size suits; what it holds is
// left as it is (the strip builder writes every byte).
std::vector<uint8_t> texelBuffer(size_t n) {
    std::vector<uint8_t> v;
    {
        SparePixels& s = spare();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Not a buffer much larger than needed: the strip may live long.
        if (s.pixels.capacity() >= n && s.pixels.capacity() <= 2 * n + (1u << 20)) v = std::move(s.pixels);
    }
    v.resize(n);
    return v;
}

// Sixteen bytes at a time, in steps the compiler turns into single vector
// loads, stores and byte maxima (the two pointers never overlap).
inline void copy16(uint8_t* dst, const uint8_t* src) {
    std::memcpy(dst, src, 16);
}
inline void max16(uint8_t* __restrict dst, const uint8_t* __restrict src) {
    for (int k = 0; k < 16; ++k) dst[k] = std::max(dst[k], src[k]);
}

// Writes a texture's rows left to right without clearing them first: each
// row keeps how far it is written; a field's bytes before that point are
// merged (the larger value stays, so overlapping shapes merge), the rest is
// copied, and a gap before it is cleared.
//
// The rows of a small field are short, so their bytes are moved in whole
// steps of sixteen, without a call: the merged part first, whose last step
// may reach into the part still to be copied (bytes the field overwrites
// next), then the copied part, whose last step ends at the field's end and
// may overlap the step before it.
class RowWriter {
public:
    RowWriter(uint8_t* pixels, int32_t width, int32_t height)
        : pixels_(pixels), width_(width), written_((size_t)height, 0) {}

    // `len` bytes at column `col` of texture row `row`, inside the row.
    void put(size_t row, int32_t col, const uint8_t* src, int32_t len) {
        uint8_t* line = pixels_ + row * (size_t)width_ + col;
        int32_t& done = written_[row];
        // The field's first `merged` bytes lie over bytes already written.
        int32_t merged = done - col;
        if (merged < 0) {
            std::memset(line + merged, 0, (size_t)-merged);
            merged = 0;
        }
        if (merged >= len)
            merged = len;
        else
            done = col + len;
        const int32_t copied = len - merged;
        if (copied < 16) {
            // Too short a copy for a whole step after the merged part.
            for (int32_t x = 0; x < merged; ++x) line[x] = std::max(line[x], src[x]);
            std::memcpy(line + merged, src + merged, (size_t)copied);
            return;
        }
        int32_t x = 0;
        for (; x < merged; x += 16) max16(line + x, src + x);
        for (x = merged; x + 16 < len; x += 16) copy16(line + x, src + x);
        copy16(line + len - 16, src + len - 16);
    }

    // Clears what no field wrote.
    void finish() {
        for (size_t row = 0; row < written_.size(); ++row)
            std::memset(pixels_ + row * (size_t)width_ + written_[row], 0, (size_t)(width_ - written_[row]));
    }

private:
    uint8_t* pixels_;
    int32_t width_;
    std::vector<int32_t> written_;
};

// Places a picture of width x height pixels, whose top-left pixel lands at
// strip column `left` and row `top`, into a strip's row bands (seg strip
// columns a band, `margin` more on either side, texW texture columns): for
// each band and each picture row inside the strip, calls
// span(textureRow, textureColumn, pictureRow, pictureColumn, count) with the
// run of columns that lies inside the picture, the band and the strip.
template <typename Span>
void forEachBandSpan(int left, int top, int width, int height, int32_t texW, int32_t stripW, int32_t stripH,
                     int32_t seg, int32_t rows, int32_t margin, Span&& span) {
    const int ya = std::max(0, -top), yb = std::min(height, stripH - top);
    // Bands whose columns can meet the picture's columns.
    const int32_t r0 = std::max(0, (left + margin - texW) / seg - 1);
    const int32_t r1 = std::min(rows - 1, (left + width + margin) / seg + 1);
    for (int32_t r = r0; r <= r1; ++r) {
        const int32_t first = r * seg - margin; // strip column of texture column 0
        const int sa = std::max({left, first, 0});
        const int sb = std::min({left + width, first + texW, stripW});
        if (sa >= sb) continue;
        for (int y = ya; y < yb; ++y)
            span((size_t)r * (size_t)stripH + (size_t)(top + y), sa - first, y, sa - left, sb - sa);
    }
}

// Draws colour glyph pictures into a strip's colour image (premultiplied
// RGBA in the texture layout), each over what is there, at the places the
// glyphs' fields would take.
struct ColourWriter {
    uint8_t* image = nullptr;
    int32_t texW = 0, stripW = 0, stripH = 0, seg = 1, rows = 1, margin = 0;

    // False when the picture is empty (its colours could not be read).
    bool draw(const ColourGlyphImage& pic, float penX, float baseY) const {
        if (pic.width <= 0 || pic.height <= 0 ||
            pic.rgba.size() != (size_t)pic.width * (size_t)pic.height * 4)
            return false;
        const int left = (int)std::floor(penX + 0.5f) + pic.xoff;
        const int top = (int)std::floor(baseY + 0.5f) + pic.yoff;
        forEachBandSpan(left, top, pic.width, pic.height, texW, stripW, stripH, seg, rows, margin,
                        [&](size_t row, int column, int y, int x0, int count) {
                            uint8_t* d = image + (row * (size_t)texW + (size_t)column) * 4;
                            const uint8_t* s =
                                pic.rgba.data() + ((size_t)y * (size_t)pic.width + (size_t)x0) * 4;
                            for (int x = 0; x < count; ++x, d += 4, s += 4) {
                                const unsigned keep = 255u - s[3];
                                for (int c = 0; c < 4; ++c)
                                    d[c] = (uint8_t)(s[c] + (d[c] * keep + 127u) / 255u);
                            }
                        });
        return true;
    }
};

// Colour glyph pictures of earlier builds (under the strip-builder lock).
struct PictureCache {
    using Key = std::tuple<std::string, int, float, int>;
    std::map<Key, std::pair<std::shared_ptr<const ColourGlyphImage>, uint64_t>> pictures; // with last use
    size_t bytes = 0;
    uint64_t uses = 0;
};
constexpr size_t kPictureCacheBytes = size_t(32) << 20;
PictureCache& pictureCache() {
    static PictureCache* c = new PictureCache(); // used by the worker until exit: never destroyed
    return *c;
}

std::shared_ptr<const ColourGlyphImage> cachedPicture(const FontData& font, int glyph, float scale,
                                                      int border) {
    PictureCache& c = pictureCache();
    const PictureCache::Key key{font.key, glyph, scale, border};
    auto it = c.pictures.find(key);
    if (it != c.pictures.end()) {
        it->second.second = ++c.uses;
        return it->second.first;
    }
    auto pic = std::make_shared<const ColourGlyphImage>(colourGlyphImage(font, glyph, scale, border));
    c.bytes += pic->rgba.size();
    c.pictures.emplace(key, std::make_pair(pic, ++c.uses));
    while (c.bytes > kPictureCacheBytes && c.pictures.size() > 1) {
        auto oldest = c.pictures.begin();
        for (auto i = c.pictures.begin(); i != c.pictures.end(); ++i)
            if (i->second.second < oldest->second.second) oldest = i;
        c.bytes -= oldest->second.first->rgba.size();
        c.pictures.erase(oldest);
    }
    return pic;
}

// Deleter of built strips: their texels become the spare buffer.
void recycleStrip(Strip* strip) {
    if (strip->pixels.capacity() >= (1u << 20)) {
        SparePixels& s = spare();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (strip->pixels.capacity() > s.pixels.capacity()) s.pixels = std::move(strip->pixels);
    }
    delete strip;
}

// Letter cells of a shaped line: the glyphs of one cluster (a letter with
// its marks, a ligature) make one cell; a cluster without advance (a
// control, a lone mark the shaper set apart) joins the cell before it.
void markCells(const std::vector<ShapedGlyph>& shaped, std::vector<Placed>& placed) {
    const size_t n = shaped.size();
    for (size_t i = 0; i < n;) {
        size_t e = i;
        int64_t width = 0;
        while (e < n && shaped[e].cluster == shaped[i].cluster) width += shaped[e++].advance;
        if (i == 0 || width != 0) {
            if (i > 0) placed[i - 1].cellEnd = true;
            placed[i].cellStart = true;
        }
        i = e;
    }
    if (n > 0) placed[n - 1].cellEnd = true;
}

// Sets the text in a loaded face (the strip-builder lock held); null when the
// face is unusable or the text fits no texture even at the smallest size.
// `name` names the face for the strip's face list.
std::shared_ptr<Strip> setStrip(const FontDataPtr& font, const FaceName& name, const StripRequest& request,
                                int32_t maxTextureSize);
// The same in `font`, drawn at its place along the weight axis of the face
// it came from (`axis`), at the clamped em size.
std::shared_ptr<Strip> setStripAt(const FontDataPtr& font, const WeightAxis& axis, const FaceName& name,
                                  const StripRequest& request, float size, int32_t maxTextureSize);

// Sets the text in `face`, or in a substitute face when it cannot be loaded
// (never a blank layer: the log says once why the face was passed over).
std::shared_ptr<const Strip> setStripInFace(const FontFace& face, const StripRequest& request,
                                            int32_t maxTextureSize) {
    FaceName name{face.family, face.style, face.path, face.index};
    FontDataPtr font = loadFontData(face.path, face.index);
    std::string problem;
    if (!font->ok) {
        const std::string reason = faceProblem(face.path, face.index), failedName = name.display();
        reportUnusableFace(font->key, failedName, reason);
        font = substituteFace(font->key, name);
        if (!font) return failed();
        problem = "'" + failedName + "' cannot be drawn (" + reason + "); set in '" + name.display() + "'";
    }
    std::shared_ptr<Strip> out = setStrip(font, name, request, maxTextureSize);
    if (!out) return failed();
    out->facePath = name.path;
    out->faceIndex = name.index;
    out->faceFamily = name.family;
    out->faceStyle = name.style;
    out->problem = problem;
    return out;
}

// Strip pixels from the edge to the middle of the shallowest hole of a
// glyph's field: regions outside the glyph (below 128) that do not reach the
// field's border. Holes less than a pixel deep (specks where contours almost
// touch) are left out. 0 when the glyph has none.
float counterDepth(const GlyphField& f, float pad) {
    const int w = f.width, h = f.height;
    if (w < 3 || h < 3) return 0.f;
    const uint8_t* v = f.pixels.data();
    std::vector<uint8_t> seen((size_t)w * (size_t)h, 0);
    std::vector<int> stack;
    auto push = [&](int i) {
        if (!seen[(size_t)i] && v[i] < 128) {
            seen[(size_t)i] = 1;
            stack.push_back(i);
        }
    };
    // Fills the outside region of `stack`'s pixels; returns its lowest value.
    auto fill = [&]() {
        uint8_t lowest = 255;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            lowest = std::min(lowest, v[i]);
            const int x = i % w, y = i / w;
            if (x > 0) push(i - 1);
            if (x + 1 < w) push(i + 1);
            if (y > 0) push(i - w);
            if (y + 1 < h) push(i + w);
        }
        return lowest;
    };
    for (int x = 0; x < w; ++x) push(x), push((h - 1) * w + x);
    for (int y = 0; y < h; ++y) push(y * w), push(y * w + w - 1);
    fill();
    float best = 0.f;
    const float perLevel = pad / 128.f;
    for (int i = 0; i < w * h; ++i) {
        if (seen[(size_t)i] || v[i] >= 128) continue;
        push(i);
        const float depth = (float)(128 - fill()) * perLevel;
        if (depth >= 1.f && (best == 0.f || depth < best)) best = depth;
    }
    return best;
}

} // namespace

float weightCoordinate(float min, float at, float max, float weight) {
    if (!std::isfinite(weight)) return at;
    const float w = std::clamp(weight, -1.f, 1.f);
    const float c = w >= 0 ? at + w * (max - at) : at + w * (at - min);
    return std::clamp(c, std::min(min, max), std::max(min, max));
}

int32_t stripPad(float size, float spread) {
    float s = std::isnan(spread) ? kMinSpread : std::min(std::max(spread, kMinSpread), kMaxSpread);
    return std::max(6, (int32_t)std::ceil(s * size));
}

BandLayout bandLayout(int32_t stripW, int32_t stripH, int32_t pad, int32_t maxTextureSize) {
    BandLayout b;
    const int32_t foldW = std::min(kFoldWidth, maxTextureSize);
    if (stripW <= foldW) {
        b.texW = b.seg = stripW;
        b.texH = stripH;
        b.rows = 1;
        b.margin = 0;
    } else {
        b.texW = foldW;
        b.margin = pad + 4;
        b.seg = foldW - 2 * b.margin;
        if (b.seg < 1) return b; // bands too narrow for the spread
        const int64_t rows = ((int64_t)stripW + b.seg - 1) / b.seg;
        const int64_t texH = rows * stripH;
        if (texH > INT32_MAX) return b;
        b.rows = (int32_t)rows;
        b.texH = (int32_t)texH;
    }
    b.fits = b.texW >= 1 && b.texH >= 1 && b.texW <= maxTextureSize && b.texH <= maxTextureSize;
    return b;
}

std::vector<uint32_t> stripCodePoints(const std::string& text) {
    std::vector<uint32_t> cps = composeMarks(decodeUtf8(text));
    if (cps.size() > kMaxStripLetters) cps.resize(kMaxStripLetters);
    if (cps.empty()) cps.push_back(0x20);
    for (uint32_t& c : cps)
        if (c <= 0x1F || c == 0x7F) c = 0x20;
    return cps;
}

namespace {
// The mip chain of an image of `C` bytes a texel: each level max(1, half)
// the size of the one above, each byte the rounded mean of the same byte of
// the 2 x 2 texels above it.
template <size_t C> std::vector<MipLevel> mipChain(const uint8_t* pixels, int32_t width, int32_t height) {
    std::vector<MipLevel> levels;
    if (!pixels || width < 1 || height < 1) return levels;
    const uint8_t* src = pixels;
    int32_t sw = width, sh = height;
    while (sw > 1 || sh > 1) {
        MipLevel m;
        m.width = std::max(1, sw / 2);
        m.height = std::max(1, sh / 2);
        m.pixels.resize((size_t)m.width * (size_t)m.height * C);
        // A side of 1 is not halved: its one texel is read twice.
        const size_t dx = sw > 1 ? C : 0, dy = sh > 1 ? (size_t)sw * C : 0;
        for (int32_t y = 0; y < m.height; ++y) {
            const uint8_t* a = src + (size_t)(sh > 1 ? 2 * y : y) * (size_t)sw * C;
            const uint8_t* b = a + dy;
            uint8_t* d = m.pixels.data() + (size_t)y * (size_t)m.width * C;
            if (sw > 1) {
                // The common case, with constant strides, which vectorises.
                for (size_t x = 0; x < (size_t)m.width; ++x)
                    for (size_t c = 0; c < C; ++c)
                        d[x * C + c] = (uint8_t)((a[2 * x * C + c] + a[(2 * x + 1) * C + c] +
                                                  b[2 * x * C + c] + b[(2 * x + 1) * C + c] + 2) >>
                                                 2);
                continue;
            }
            for (size_t x = 0; x < (size_t)m.width * C; ++x)
                d[x] = (uint8_t)((a[x] + a[x + dx] + b[x] + b[x + dx] + 2) >> 2);
        }
        levels.push_back(std::move(m));
        src = levels.back().pixels.data();
        sw = levels.back().width;
        sh = levels.back().height;
    }
    return levels;
}
} // namespace

std::vector<MipLevel> mipLevels(const uint8_t* pixels, int32_t width, int32_t height) {
    return mipChain<1>(pixels, width, height);
}

std::vector<MipLevel> mipLevelsRgba(const uint8_t* pixels, int32_t width, int32_t height) {
    return mipChain<4>(pixels, width, height);
}

void clearColourGlyphPictures() {
    PictureCache& c = pictureCache();
    c.pictures.clear();
    c.bytes = 0;
}

uint64_t stripBuildCount() {
    return builds.load();
}

std::shared_ptr<const Strip> buildStrip(const StripRequest& request, int32_t maxTextureSize) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    builds.fetch_add(1);

    // The face.
    int32_t fi = findFamily(request.family);
    if (fi < 0) {
        for (const char* name : {"Arial", "Helvetica", "DejaVu Sans", "Segoe UI"}) {
            fi = findFamily(name);
            if (fi >= 0) break;
        }
    }
    const std::vector<FontFamily>& all = families();
    if (fi < 0) {
        if (all.empty()) return failed();
        fi = 0;
    }
    const FontFace* face = bestFace(all[(size_t)fi], request.fontStyle);
    if (!face) return failed();
    FontFace named = *face;
    named.family = all[(size_t)fi].name;
    return setStripInFace(named, request, maxTextureSize);
}

std::shared_ptr<const Strip> buildStripInFace(const FontFace& face, const StripRequest& request,
                                              int32_t maxTextureSize) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    builds.fetch_add(1);
    return setStripInFace(face, request, maxTextureSize);
}

std::shared_ptr<const Strip> buildStripInFont(const FontDataPtr& font, const StripRequest& request,
                                              int32_t maxTextureSize) {
    FaceName name;
    if (font) name.path = font->key;
    std::shared_ptr<const Strip> out = setStrip(font, name, request, maxTextureSize);
    return out ? out : failed();
}

namespace {

std::shared_ptr<Strip> setStrip(const FontDataPtr& font, const FaceName& name, const StripRequest& request,
                                int32_t maxTextureSize) {
    if (!font || !font->ok) return nullptr;
    const float size = clampSize(request.size);
    // A face with a weight axis is set at the requested place along it.
    const WeightAxis& axis = font->weight;
    const FontDataPtr face =
        axis.present && request.weight != 0.f
            ? faceAtWeight(font, weightCoordinate(axis.min, axis.at, axis.max, request.weight))
            : font;
    return setStripAt(face, axis, name, request, size, maxTextureSize);
}

std::shared_ptr<Strip> setStripAt(const FontDataPtr& font, const WeightAxis& axis, const FaceName& name,
                                  const StripRequest& request, float size, int32_t maxTextureSize) {

    // The shaped line and the distinct glyphs it uses.
    const std::vector<uint32_t> cps = stripCodePoints(request.text);
    FallbackFonts fallback(cps, request.fontStyle);
    fallback.name(font.get(), name);
    const ShapedLine line = shapeLine(cps, font, fallback);
    if (line.glyphs.empty()) return nullptr;
    reportMissingCharacters(request.text, line.missing);
    std::vector<GlyphInfo> glyphs;
    std::map<std::pair<const FontData*, int>, int> glyphIndex;
    const size_t n = line.glyphs.size();
    std::vector<Placed> placed(n);
    for (size_t i = 0; i < n; ++i) {
        const ShapedGlyph& sg = line.glyphs[i];
        auto key = std::make_pair(sg.font, sg.glyph);
        auto it = glyphIndex.find(key);
        if (it == glyphIndex.end()) {
            GlyphInfo g;
            g.font = sg.font;
            g.glyph = sg.glyph;
            // A colour glyph's box is its layers' or its bitmap's.
            if (colourGlyphBox(*sg.font, sg.glyph, g.bx0, g.by0, g.bx1, g.by1))
                g.hasBox = g.colour = true;
            else
                g.hasBox = sg.font->glyphBox(sg.glyph, g.bx0, g.by0, g.bx1, g.by1);
            it = glyphIndex.emplace(key, (int)glyphs.size()).first;
            glyphs.push_back(g);
        }
        Placed& p = placed[i];
        p.info = it->second;
        p.advance = sg.advance;
        p.xOffset = sg.xOffset;
        p.yOffset = sg.yOffset;
        // A space is never drawn, even where the face draws its missing
        // glyph for it.
        p.drawn = !(cps[sg.cluster] == 0x20 && (sg.glyph == 0 || sg.glyph == sg.font->glyphFor(0x20)));
    }
    markCells(line.glyphs, placed);

    // Layout at the requested size; when the folded texture would exceed the
    // GL limit, the largest em size whose texture fits (found by bisection
    // to 1/64 pixel). The text is never cut.
    Layout L = layoutAt(size, request, *font, glyphs, placed, maxTextureSize);
    if (!L.bands.fits) {
        Layout lo = layoutAt(kMinStripSize, request, *font, glyphs, placed, maxTextureSize);
        if (!lo.bands.fits) return nullptr;
        float a = kMinStripSize, b = size;
        while (b - a > 1.f / 64.f) {
            const float mid = 0.5f * (a + b);
            Layout m = layoutAt(mid, request, *font, glyphs, placed, maxTextureSize);
            if (m.bands.fits) {
                a = mid;
                lo = std::move(m);
            } else {
                b = mid;
            }
        }
        L = std::move(lo);
    }

    const int32_t stripW = (int32_t)L.stripW, stripH = (int32_t)L.stripH;
    const int32_t pad = (int32_t)L.pad;

    std::shared_ptr<Strip> out(new Strip(), recycleStrip);
    out->stripW = stripW;
    out->stripH = stripH;
    out->texW = L.bands.texW;
    out->texH = L.bands.texH;
    out->seg = L.bands.seg;
    out->rows = L.bands.rows;
    out->margin = L.bands.margin;
    out->missing = line.missing;

    // Distance fields: each distinct glyph once, drawn at all its places;
    // overlapping glyphs keep the larger value, so their shapes merge. The
    // fields go straight into the texture layout: band r, texture column x
    // holds strip column r × seg − margin + x, so a field near a band edge is
    // drawn into both bands that hold its columns.
    out->pixels = texelBuffer((size_t)out->texW * (size_t)out->texH);
    std::vector<std::shared_ptr<const GlyphField>> fields(glyphs.size());
    const int32_t seg = out->seg, rows = out->rows, texW = out->texW, margin = out->margin;
    RowWriter writer(out->pixels.data(), texW, out->texH);
    // Colour glyphs go into the colour image in their own colours (and
    // nowhere into the field), when the text has any and the image is not
    // too large; a colour glyph whose colours cannot be read is drawn as a
    // shape into the field.
    const bool anyColour = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) {
        return p.drawn && glyphs[(size_t)p.info].colour;
    });
    const size_t colourBytes = (size_t)out->texW * (size_t)out->texH * 4;
    ColourWriter colour;
    if (anyColour && colourBytes <= kMaxColourImageBytes) {
        out->colour.assign(colourBytes, 0);
        colour = ColourWriter{out->colour.data(), texW, stripW, stripH, seg, rows, margin};
    } else if (anyColour) {
        logMessage("Quarnix strip: colour glyphs drawn as shapes (their image would take %u MiB)",
                   (unsigned)(colourBytes >> 20));
    }
    std::vector<std::shared_ptr<const ColourGlyphImage>> images(glyphs.size());
    std::vector<bool> imageTried(glyphs.size(), false), inColour(n, false);
    // Left to right, so that most bytes are copied rather than merged.
    for (size_t i = 0; i < n; ++i) {
        if (!placed[i].drawn || L.scales[i] == 0.f) continue;
        const size_t gi = (size_t)placed[i].info;
        const GlyphInfo& g = glyphs[gi];
        int x0, y0, x1, y1;
        pixelBox(g, L.scales[i], x0, y0, x1, y1);
        if (x0 == x1 || y0 == y1) continue;
        const float penX = L.originX + L.xs[i], baseY = L.baseline - (float)placed[i].yOffset * L.scales[i];
        if (g.colour && colour.image) {
            // Each distinct glyph's picture once (at its first place's scale).
            if (!imageTried[gi]) {
                images[gi] = cachedPicture(*g.font, g.glyph, L.scales[i], pad);
                imageTried[gi] = true;
            }
            if (colour.draw(*images[gi], penX, baseY)) {
                inColour[i] = true;
                continue;
            }
        }
        // Each distinct glyph's field once (at its first place's scale).
        if (!fields[gi]) {
            fields[gi] = cachedGlyphField(*g.font, g.glyph, L.scales[i], pad);
            const GlyphField& f = *fields[gi];
            const float depth = counterDepth(f, (float)pad);
            if (depth > 0.f && (out->counterDepth == 0.f || depth < out->counterDepth))
                out->counterDepth = depth;
            if (!f.pixels.empty()) {
                const uint8_t top = *std::max_element(f.pixels.begin(), f.pixels.end());
                const float ink = (float)(top - 128) * (float)pad / 128.f;
                if (ink > 0.f && (out->inkDepth == 0.f || ink < out->inkDepth)) out->inkDepth = ink;
            }
        }
        const GlyphField& field = *fields[gi];
        if (field.width <= 0 || field.height <= 0) continue;
        const int left = (int)std::floor(penX + 0.5f) + field.xoff;
        const int top = (int)std::floor(baseY + 0.5f) + field.yoff;
        forEachBandSpan(left, top, field.width, field.height, texW, stripW, stripH, seg, rows, margin,
                        [&](size_t row, int column, int y, int x0, int count) {
                            writer.put(row, column,
                                       field.pixels.data() + (size_t)y * (size_t)field.width + (size_t)x0,
                                       count);
                        });
    }
    writer.finish();
    out->pad = L.pad;
    out->baseline = L.baseline;
    out->ascent = L.ascent;
    out->descent = L.descent;
    out->period = L.period;
    out->originX = L.originX;
    out->size = L.size;
    out->cells = std::move(L.cells);
    out->cells.push_back(L.period);
    out->paragraphLevel = line.paragraphLevel;
    if (axis.present) {
        out->weightAxis = true;
        out->weightMin = axis.min;
        out->weightMax = axis.max;
        out->weightDefault = axis.at;
        out->weightAt = font->weight.at;
    }
    out->glyphs.resize(n);
    // The faces that drew, the text's face first.
    std::vector<const FontData*> faceOf;
    auto faceIndex = [&](const FontData* f) -> uint16_t {
        auto it = std::find(faceOf.begin(), faceOf.end(), f);
        if (it != faceOf.end()) return (uint16_t)(it - faceOf.begin());
        faceOf.push_back(f);
        const FaceName fn = fallback.nameOf(f);
        out->faces.push_back(StripFace{fn.family, fn.style, fn.path, fn.index});
        return (uint16_t)(faceOf.size() - 1);
    };
    faceIndex(font.get());
    for (size_t i = 0; i < n; ++i) {
        PlacedGlyph& g = out->glyphs[i];
        g.id = line.glyphs[i].glyph;
        g.x = L.originX + L.xs[i];
        g.y = L.baseline - (float)placed[i].yOffset * L.scales[i];
        g.cluster = line.glyphs[i].cluster;
        g.fallback = line.glyphs[i].fallback;
        g.colour = inColour[i];
        g.face = faceIndex(line.glyphs[i].font);
    }
    out->ok = true;
    return out;
}

} // namespace

} // namespace kt::fonts
