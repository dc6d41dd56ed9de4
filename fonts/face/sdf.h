// Signed distance fields of single glyphs, and the process-wide cache of
// recently computed fields.
//
// A field covers the glyph's integer pixel box plus `border` pixels on each
// side; a byte holds clamp(onEdge + distance × distScale, 0, 255), rounded
// toward zero, with the distance in pixels measured from the pixel's centre
// to the edge of the glyph's filled area, positive inside. The outline is
// the face's (FontData::outline, at its named instance).
//
// The fields are computed here, not by stb_truetype's stbtt_GetGlyphSDF:
// that function measures every pixel against every outline point (slow at
// strip sizes) and skips cubic curve segments, so a CFF-outline glyph (.otf
// files, most CJK collections) reads as outside everywhere. `outlineGlyphField`
// flattens the outline's curves (quadratic and cubic) to lines within half a
// level of the field and measures exact distances to those lines, but only
// where they can be nearest: each segment updates the pixels that project
// onto it and lie close enough for an unclamped value, each vertex those in
// the wedge past both of its segments. Inside or outside follows the
// non-zero winding rule, as in the library, from each row's crossings with
// the outline. Where contours overlap (variable fonts keep overlapping
// contours, and contours that cross themselves), the segments are cut where
// they cross and the pieces inside the filled area are not measured.
#pragma once

#include "fonts/face/font_data.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kt::fonts {

struct GlyphField {
    int32_t width = 0, height = 0; // 0 for an empty glyph
    int32_t xoff = 0, yoff = 0;    // top-left pixel relative to the pen and baseline
    std::vector<uint8_t> pixels;   // width × height, top row first
};

// True when the glyph's outline has cubic curve segments.
bool glyphHasCubics(const FontData& font, int glyph);

// The library's field (empty glyphs and unusable glyphs give an empty field),
// kept for comparison.
GlyphField libraryGlyphField(const FontData& font, int glyph, float scale, int border, uint8_t onEdge,
                             float distScale);

// The field computed here over the outline (lines, quadratic and cubic
// curves), over the same box as the library's, with the same on-edge value
// and distance scale.
GlyphField outlineGlyphField(const FontData& font, int glyph, float scale, int border, uint8_t onEdge,
                             float distScale);

// The field the strip uses: `outlineGlyphField` with on-edge value 128 and
// 128 ÷ `border` per pixel.
GlyphField glyphField(const FontData& font, int glyph, float scale, int border);

// --- the process-wide field cache (guarded by the strip-builder lock) -----------

// `glyphField` through the cache: a field already computed for the same
// face (key, file time and size), glyph, scale and border is shared instead
// of computed again.
std::shared_ptr<const GlyphField> cachedGlyphField(const FontData& font, int glyph, float scale, int border);

struct GlyphCacheStats {
    uint64_t hits = 0, misses = 0;
    size_t entries = 0;
    size_t bytes = 0; // pixel bytes plus a fixed overhead per entry
    size_t limit = 0;
};
GlyphCacheStats glyphCacheStats();
// Bound on the cache's bytes (64 MiB by default); 0 turns the cache off.
// The least recently used fields go first.
void setGlyphCacheLimit(size_t bytes);
void clearGlyphCache();
// Drops every field of the face with this key, whatever its file's time and
// size (the face loader calls it when the file changed on disk).
void dropGlyphFields(const std::string& fontKey);
constexpr size_t kDefaultGlyphCacheBytes = 64u << 20;

} // namespace kt::fonts
