// The text strip: a line of text rendered on the CPU into a one-channel
// signed-distance field, folded into row bands when wider than 4096 pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct StripRequest {
    std::string text;          // UTF-8
    std::string family;        // catalogue family name, or empty
    int32_t fontStyle = 0;     // "Font Style" index
    float size = 96.f;         // em size in strip pixels
    float letterSpacing = 0.f; // extra advance per letter, in ems
    float spread = 0.22f;      // SDF spread as a fraction of the size
    // Where a face with a weight axis is drawn along it: 0 at the face's own
    // coordinate, 1 at the axis' maximum, -1 at its minimum (a face without
    // the axis is drawn as it is).
    float weight = 0.f;
};

namespace kt::fonts {

// A glyph placed in a strip.
struct PlacedGlyph {
    int32_t id = 0;        // glyph id in its font
    float x = 0, y = 0;    // where its origin lands, in strip pixels (pen position plus offset)
    uint32_t cluster = 0;  // index of the first code point of its cluster in the set text
    bool fallback = false; // drawn from a fallback font, not the face the text was set in
    bool colour = false;   // drawn in its own colours (Strip::colour), not into the field
    uint16_t face = 0;     // index into Strip::faces
};

// A face that drew glyphs of a strip, as the user knows it.
struct StripFace {
    std::string family, style; // empty for a face the catalogue does not list
    std::string path;
    int32_t index = 0;
};

// Immutable once built; shared between the worker and the GL thread.
struct Strip {
    bool ok = false;
    int32_t stripW = 0, stripH = 0; // strip size in strip pixels
    int32_t texW = 0, texH = 0;     // texture size in texels
    int32_t seg = 0;                // strip columns per row band
    int32_t rows = 1;               // row bands
    int32_t margin = 0;             // extra columns each band carries on both sides
    std::vector<uint8_t> pixels;    // texW x texH bytes, top row first
    // The colour glyphs (emoji) in their own colours, in the same layout as
    // `pixels`: texW x texH texels of premultiplied RGBA, top row first.
    // Empty when the text has none; their places in `pixels` stay empty.
    std::vector<uint8_t> colour;
    float pad = 0;      // SDF spread in strip pixels (whole number)
    float baseline = 0; // pad + ascent
    float ascent = 0;   // above the baseline, positive
    float descent = 0;  // below the baseline, negative
    float period = 0;   // advance of the whole text, >= 1
    float originX = 0;  // x of the pen origin
    // Letter cells for the per-letter styles, left to right: the pen
    // position of each cell (a letter with its marks, a ligature, a space),
    // measured from `originX`, then `period`.
    std::vector<float> cells;
    std::vector<PlacedGlyph> glyphs; // the shaped line, left to right
    uint8_t paragraphLevel = 0;      // 1 when the line reads right to left
    float size = 0;                  // em size built at (below the request when the texture limit forced it)
    // Face the text was set in (for tools and diagnostics): the chosen one,
    // or its substitute when it could not be loaded (`problem` says why).
    std::string facePath;
    int32_t faceIndex = 0;
    std::string faceFamily, faceStyle;
    // Every face that drew a glyph: the face above first, then the fallback
    // fonts in the order of their first use.
    std::vector<StripFace> faces;
    // Why the chosen face did not set the text ("" when it did).
    std::string problem;
    // Characters no face draws, each once (logged once per text).
    std::vector<uint32_t> missing;
    // The weight axis of the face the text was set in, in the axis' units:
    // its range, the face's own coordinate and the one drawn (all 0 and
    // `weightAxis` false for a face without the axis).
    bool weightAxis = false;
    float weightMin = 0, weightMax = 0, weightDefault = 0, weightAt = 0;
    // Strip pixels from the edge to the middle of the narrowest counter (a
    // hole enclosed by a letter, such as the eye of "e"): how far the edges
    // may move outwards before a counter closes. 0 when no letter has one.
    float counterDepth = 0;
    // Strip pixels from the edge to the middle of the thinnest letter's
    // thickest stroke: how far the edges may move inwards before a letter
    // vanishes. 0 when nothing is drawn.
    float inkDepth = 0;
};

// Builds a strip; never fails outright: `ok` is false when no usable font
// was found. Holds the process-wide strip-builder lock for its whole run.
// `maxTextureSize` bounds the texture (the strip is built at a smaller em
// size when the folded texture would be taller).
std::shared_ptr<const Strip> buildStrip(const StripRequest& request, int32_t maxTextureSize = 16384);

struct FontFace;
// The same for one face (of the catalogue, or any font file), with the lock
// taken here: when the face cannot be loaded, the text is set in a
// substitute face and `problem` says why.
std::shared_ptr<const Strip> buildStripInFace(const FontFace& face, const StripRequest& request,
                                              int32_t maxTextureSize = 16384);

struct FontData;
// The same for a face already loaded (the family in the request is not
// looked at), with the strip-builder lock held by the caller: the font
// fuzzer sets text in damaged faces this way. The face fields stay empty.
std::shared_ptr<const Strip> buildStripInFont(const std::shared_ptr<const FontData>& font,
                                              const StripRequest& request, int32_t maxTextureSize = 16384);

// --- layout pieces, exposed for the tools and tests -------------------------

// Largest colour image a strip gets; past it (a long text of large colour
// glyphs) they are drawn into the field as shapes instead, and it is logged.
constexpr size_t kMaxColourImageBytes = size_t(64) << 20;

// Widest texture row band; a wider strip is folded.
constexpr int32_t kFoldWidth = 4096;
// Letters kept from a text; the rest is dropped.
constexpr size_t kMaxStripLetters = 2000;
// The ranges a request's numbers are kept in: the em size, the letter
// spacing (beyond a few ems it has no use, and a hostile value would push
// the pen past what the layout's numbers hold) and the SDF spread.
constexpr float kMinStripSize = 8.f, kMaxStripSize = 256.f;
constexpr float kMaxLetterSpacing = 4.f;
constexpr float kMinSpread = 0.06f, kMaxSpread = 0.5f;

// The coordinate of a request's weight (-1..1, see StripRequest) on an axis
// from `min` to `max` where the face lies at `at`: linear from the face's
// coordinate to either end.
float weightCoordinate(float min, float at, float max, float weight);

// SDF spread in strip pixels: ceil(spread × size) with the spread clamped to
// 0.06..0.5 (not a number counts as 0.06), at least 6.
int32_t stripPad(float size, float spread);

// Texture layout of a strip of stripW × stripH pixels (see Strip). The band
// width is 4096, or the texture limit when that is smaller; `fits` is false
// when the texture would exceed `maxTextureSize` in either direction.
struct BandLayout {
    int32_t texW = 0, texH = 0, seg = 0, rows = 1, margin = 0;
    bool fits = false;
};
BandLayout bandLayout(int32_t stripW, int32_t stripH, int32_t pad, int32_t maxTextureSize = 16384);

// Code points a text is set as: decoded, marks composed, at most 2000, an
// empty text as one space, control characters as spaces. Cell clusters and
// PlacedGlyph::cluster index this list.
std::vector<uint32_t> stripCodePoints(const std::string& text);

// One level of a strip texture's mip chain.
struct MipLevel {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels; // width × height, top row first
};
// Levels 1, 2 … of the mip chain of a width × height one-byte image, down to
// 1 × 1: each level is max(1, half) as large as the one above (rounded down,
// as GL sizes its levels), each texel the rounded mean of the 2 × 2 texels
// above it (texels past an odd edge are not read).
std::vector<MipLevel> mipLevels(const uint8_t* pixels, int32_t width, int32_t height);
// The same for an image of premultiplied RGBA texels (4 bytes each): each
// channel the rounded mean of the 2 × 2 texels above it.
std::vector<MipLevel> mipLevelsRgba(const uint8_t* pixels, int32_t width, int32_t height);

// Colour glyph pictures are kept for the next builds (by face, glyph,
// scale and border, up to 32 MiB, the oldest going first), so that a text
// edited around its emoji does not decode and resample them again. Clears
// them (benchmarks of cold builds); call with the strip-builder lock held.
void clearColourGlyphPictures();

// Number of strips built in this process (diagnostics and tests).
uint64_t stripBuildCount();

} // namespace kt::fonts
