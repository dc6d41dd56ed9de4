// Colour glyphs (emoji and the like) drawn as silhouettes: the strip is one
// channel, so a colour glyph becomes the shape its colours cover.
//
//  - COLR: the layer glyphs' outlines merged into one shape (the larger
//    field value wins wherever layers overlap): version 0 layers, or for
//    version 1 the glyphs its paint graph clips its fills to (PaintGlyph,
//    through PaintColrLayers, PaintColrGlyph and PaintComposite). Layers
//    under a transform are left out; a glyph with none left is drawn from
//    its base glyph's own outline.
//  - CBDT/CBLC and sbix bitmaps (PNG): a distance field computed from the
//    bitmap's alpha, resampled to the strip's size, in the box the bitmap's
//    metrics give. A bitmap taller than 1.5 em or wider than 3 em is shrunk
//    about the glyph origin to fit, so it never outgrows the strip.
//
// A face with bitmaps but no outlines at all (Noto Color Emoji, Apple Color
// Emoji's older builds) is loaded by the face loader with its metrics and
// character map only (FontData::bitmapOnly); its glyphs draw from their
// bitmaps.
#pragma once

#include "fonts/face/font_data.h"
#include "fonts/face/sdf.h"

#include <cstdint>
#include <vector>

namespace kt::fonts {

// Largest side of a bitmap glyph's image that is decoded.
constexpr int kMaxColourBitmapSide = 2048;

// True for a face without outlines that draws from its bitmaps.
bool bitmapOnlyFace(const FontData& font);

// True when the glyph is drawn from colour data: COLR v0 layers with at
// least one usable outline, or a bitmap whose PNG header reads. Call with
// the strip-builder lock held.
bool colourGlyph(const FontData& font, int glyph);

// Box of a colour glyph in font units, y up (the union of its layers' boxes,
// or its bitmap's box, shrunk as above); false when it is not one.
bool colourGlyphBox(const FontData& font, int glyph, int& x0, int& y0, int& x1, int& y1);

// A colour glyph drawn in its own colours, over the same pixel box as its
// field (colourGlyphField with the same scale and border).
struct ColourGlyphImage {
    int32_t width = 0, height = 0; // 0 when the glyph has no colour data or it cannot be read
    int32_t xoff = 0, yoff = 0;    // top-left pixel relative to the pen and baseline, as GlyphField
    std::vector<uint8_t> rgba;     // width × height × 4, premultiplied, top row first
};

// Straight-alpha colour 0xRRGGBBAA that COLR paints take where the font asks
// for the text's own colour (palette entry 0xFFFF): opaque white, so that a
// shader that multiplies the image by the text colour gives those parts
// exactly the text colour.
constexpr uint32_t kColourForegroundWhite = 0xFFFFFFFFu;

// The glyph in its own colours at `scale`, with `border` pixels of
// transparent margin: a bitmap (PNG) resampled to the box (averaged over
// each pixel's footprint when shrinking, bilinear when enlarging), COLR
// layers filled with the colours of CPAL palette `palette` (palette 0 when
// the face has no such palette). Empty when the glyph is not a colour glyph.
// Call with the strip-builder lock held.
ColourGlyphImage colourGlyphImage(const FontData& font, int glyph, float scale, int border, int palette = 0,
                                  uint32_t foreground = kColourForegroundWhite);

// The glyph's field over its box's integer pixel box at `scale` plus
// `border` pixels, with the strip's encoding (128 on the edge, 128 ÷
// `border` per pixel). Empty when the colour data cannot be read.
GlyphField colourGlyphField(const FontData& font, int glyph, float scale, int border);

} // namespace kt::fonts
