// Drawing of COLR colour glyphs in their own colours: version 0 layers
// (outlines filled with CPAL colours, bottom to top) and version 1 paint
// graphs: solid fills, linear, radial and sweep gradients with their extend
// modes, transforms (translate, scale, rotate, skew, about a centre, and
// any affine one), nested glyphs with their clip boxes and every composite
// mode, each as the OpenType COLR table defines it. Outline coverage comes
// from FreeType's anti-aliasing rasteriser; palettes and version 0 layers
// are read through HarfBuzz. The version 1 graph is read here: Debian's
// FreeType (2.12) is built with its COLR version 1 reader switched off (its
// FT_Get_Color_Glyph_Paint finds no glyph), and HarfBuzz 6 has none.
//
// A paint graph comes from the font file and may be hostile: every read is
// checked against the table's length, and the walk is bounded in depth, in
// paints visited, in colour stops per gradient, in the pixels it touches and
// in the memory its intermediate layers hold; a graph that loops through
// PaintColrGlyph or the layer list ends at the depth bound. Whatever lies
// past a bound is not drawn. The variable formats are drawn as their
// default (no variation deltas applied).
//
// Call everything here with the strip-builder lock held.
#pragma once

#include "fonts/face/font_data.h"

#include <cstdint>
#include <vector>

namespace kt::fonts {

// A colour glyph drawn over its pixel box plus a border: premultiplied
// RGBA, 0..1, top row first.
struct ColourRaster {
    int x0 = 0, y0 = 0; // top-left pixel relative to the pen and baseline
    int width = 0, height = 0;
    std::vector<float> rgba;
    bool empty() const { return width <= 0 || height <= 0; }
};

// Largest raster drawn for one colour glyph (a glyph at the strip's largest
// size is a few hundred pixels on a side).
constexpr int kMaxColourRasterSide = 2048;
constexpr int64_t kMaxColourRasterPixels = int64_t(1) << 18;

// An empty (transparent) raster over the pixel box of the font-unit box at
// `scale`, plus `border` on each side; false when the box is empty or the
// raster would pass the bounds above.
bool colourRasterOver(int bx0, int by0, int bx1, int by1, float scale, int border, ColourRaster& out);

enum class ColrKind {
    kNone,   // no COLR data
    kLayers, // version 0 layers
    kPaint,  // a version 1 paint graph
};

// The kind of COLR data of a glyph (version 1 first, as the table says).
ColrKind colrKind(const FontData& font, int glyph);

// The box in font units (y up) of what a version 1 glyph paints: its clip
// box when it has one, else the bounds of the outlines its graph fills,
// transformed; false when it paints nothing bounded.
bool colrPaintBox(const FontData& font, int glyph, int& x0, int& y0, int& x1, int& y1);

// Draws the glyph's COLR data (version 1 graph, else version 0 layers) over
// `r`, at `scale` pixels per font unit, with the colours of palette
// `palette` (palette 0 when the face has no such palette) and `foreground`
// (0xRRGGBBAA, straight alpha) where the font asks for the text colour.
// False when the glyph has no COLR data.
bool drawColr(const FontData& font, int glyph, float scale, int palette, uint32_t foreground,
              ColourRaster& r);

} // namespace kt::fonts
