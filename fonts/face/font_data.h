// Loaded font faces for the strip builder: the font file in memory, the glyph
// library's record for one face, the shaper's font at the face's named
// instance, a small cache of recently used faces and the choice of the font
// and glyph that draw a code point.
//
// Outlines, advances and shaping come from HarfBuzz (the shaper), at the
// instance's coordinates, for every face; HarfBuzz checks the tables it
// reads and bounds its own work. The glyph library still reads the
// character map and pair kerning of the faces it can read (not CFF2), and
// its checks below still decide which glyphs are drawn at all.
//
// stb_truetype trusts every offset in a font file ("no security guarantee" in
// its own header). Loading therefore checks what the library will follow
// before the face is accepted: the table directory and the tables it uses lie
// inside the file, the character map is the best Unicode map it can read,
// every TrueType glyph's outline starts inside the file and its composite
// components form no cycle and no explosion of points, the CFF indexes lie
// inside the CFF table (the library itself reads them through a window of
// 512 MiB), the GPOS pair tables fit their table, and a CFF glyph's
// charstring program (whose subroutine calls can nest ten deep, each calling
// many times) ends within a work budget before the library runs it. Reads
// that the library makes through 16-bit offsets from a checked start stay within a zeroed guard
// zone kept behind the file bytes. A face that fails a check loads with `ok`
// false; a glyph that fails is drawn as empty.
#pragma once

#include <stb_truetype.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct hb_font_t;

namespace kt::fonts {

// A font file in memory: its bytes followed by a zeroed guard zone. Read once
// and never changed; every loaded face of the file (the faces of a
// collection) shares it, and each face keeps it alive while the face lives.
struct FontBytes {
    std::vector<uint8_t> data; // the file's `fileSize` bytes, then the guard zone
    uint64_t fileSize = 0;
};
using FontBytesPtr = std::shared_ptr<const FontBytes>;

// A piece of a glyph's outline in font units, y up: a move starts a
// contour, lines and quadratic or cubic curves (control points c, c1)
// continue it to (x, y), and every contour closes back to its start.
struct OutlineVertex {
    enum Type : uint8_t { kMove, kLine, kQuad, kCubic };
    Type type = kMove;
    float x = 0, y = 0, cx = 0, cy = 0, cx1 = 0, cy1 = 0;
};

// FreeType's view of a face (fonts/face/colour_paint.cpp).
struct ColourFace;

// One loaded face; immutable once loaded and shared by reference counting.
// Glyph-library calls on it happen under the strip-builder lock.
struct FontData {
    FontData() = default;
    FontData(const FontData&) = delete; // `info` and `shaper` point into `bytes`
    FontData& operator=(const FontData&) = delete;
    ~FontData();

    std::string key;  // path + "#" + face index (the named instance included)
    std::string path; // the font file (empty for faces built from bytes)
    // The file's last-write time (seconds) and size when it was read; -1 and
    // 0 when it could not be looked at. A cached face, and every glyph field
    // computed from it, is used only while the file still shows both.
    int64_t fileMtime = -1;
    uint64_t fileSize = 0;
    FontBytesPtr bytes;    // the file (null when the face is not `ok`)
    stbtt_fontinfo info{}; // the glyph library's record for the face (see `libraryRecord`)
    // The shaper's font over the same bytes (HarfBuzz, at one unit per font
    // unit, at the face's named instance); set when `ok`. It also draws the
    // outlines, at the instance's coordinates, for every face.
    hb_font_t* shaper = nullptr;
    bool ok = false; // the file was read and the face accepted
    // False for faces the glyph library cannot read (CFF2 outlines): their
    // character map comes from the shaper, and they have no pair kerning
    // outside shaping.
    bool libraryRecord = false;
    int instance = 0; // the named instance drawn (the `fvar` instance + 1), 0 for the default
    // A face without outlines (no glyf, CFF or CFF2) whose glyphs draw from
    // colour bitmaps (CBDT with CBLC, or sbix): the glyph library's record
    // reads its character map and metrics only, and no glyph is usable as an
    // outline.
    bool bitmapOnly = false;

    // Metrics in font units (valid when `ok`).
    int unitsPerEm = 0;
    int ascender = 0, descender = 0; // hhea, descender negative
    int numGlyphs = 0;
    bool cff = false; // CFF or CFF2 outlines (cubic curves)

    // Pixels per font unit for an em of `size` pixels.
    float scaleFor(float size) const { return size / (float)unitsPerEm; }
    // Glyph of a code point, 0 when the face maps none (or maps it past the
    // glyph count, which the outline functions would not accept).
    int glyphFor(uint32_t codePoint) const;
    // Advance width in font units.
    int advance(int glyph) const;
    // Pair adjustment in font units (GPOS, else `kern`).
    int kerning(int left, int right) const;
    // False for a glyph whose outline failed the load checks; it is drawn
    // as empty.
    bool glyphUsable(int glyph) const;
    // Integer pixel box at `scale` (pixelBox of glyphBox), y downwards from
    // the baseline; all zero for an empty or unusable glyph.
    void bitmapBox(int glyph, float scale, int& x0, int& y0, int& x1, int& y1) const;
    // The glyph's outline at the face's instance, drawn by the shaper; false
    // (and no vertices) for an unusable glyph or an outline past
    // kMaxOutlineVertices.
    bool outline(int glyph, std::vector<OutlineVertex>& out) const;
    // The box of the outline's points in whole font units, y up (control
    // points included, as the `glyf` header's box); false for an empty or
    // unusable glyph.
    bool glyphBox(int glyph, int& x0, int& y0, int& x1, int& y1) const;
    static constexpr size_t kMaxOutlineVertices = 1 << 17;

    // Per glyph (TrueType): 1 when its outline passed the checks.
    std::vector<uint8_t> usable;
    // Per glyph (CFF), filled on first use under the strip-builder lock:
    // 0 not yet checked, 1 its charstring program ends within the work
    // budget, 2 it does not.
    mutable std::vector<uint8_t> cffChecked;
    // Pair adjustments asked for so far, filled under the strip-builder lock
    // (at most kMaxKernCacheEntries).
    mutable std::unordered_map<uint64_t, int> kernCache;
    static constexpr size_t kMaxKernCacheEntries = 1 << 16;
    // Outline boxes asked for so far (x0, y0, x1, y1, 1 when not empty),
    // filled under the strip-builder lock (at most kMaxBoxCacheEntries).
    mutable std::unordered_map<int, std::array<int, 5>> boxCache;
    static constexpr size_t kMaxBoxCacheEntries = 1 << 14;
    // FreeType's rasteriser for the face's colour glyphs, opened on first
    // use under the strip-builder lock; null when it would not open.
    mutable std::shared_ptr<ColourFace> colourFace;
    mutable bool colourFaceTried = false;
    // Colour glyph boxes asked for so far (x0, y0, x1, y1, 1 for a colour
    // glyph), filled under the strip-builder lock (at most
    // kMaxBoxCacheEntries).
    mutable std::unordered_map<int, std::array<int, 5>> colourBoxCache;
};

using FontDataPtr = std::shared_ptr<const FontData>;

// The integer pixel box that a box in font units (x0, y0, x1, y1, y up)
// covers at `scale` pixels per unit, y downwards from the baseline: the
// box's corners scaled and rounded outwards. Every glyph box (outline,
// colour layers, bitmap) is turned into pixels here, so layout and fields
// agree to the pixel.
void pixelBox(int bx0, int by0, int bx1, int by1, float scale, int& x0, int& y0, int& x1, int& y1);

// The process-wide strip-builder lock. It serialises strip builds and guards
// the font-data cache and the glyph-field cache; hold it around every call
// below and around glyph-library calls on a FontData.
std::mutex& stripBuilderMutex();

// Bound on the bytes of the files that the face cache holds, each file
// counted once however many of its faces are cached. A CJK collection is 20
// to 30 MB: six faces of six such files would keep 160 MB in the host.
constexpr uint64_t kFontDataCacheBytes = 64ull << 20;

// The cached face with the same key, or the face read from the file, cached
// (the oldest entries make room: at most six stay, and their files' bytes
// stay within kFontDataCacheBytes unless the new face's file alone exceeds
// it) and returned. Never fails: a face
// that cannot be used comes back with `ok` false, and stays cached as failed.
// A file whose size or last-write time changed since it was cached (replaced
// on disk while the host runs) is read again: every cached face of that file
// and their glyph fields are dropped first. Faces of one file share one copy
// of its bytes while any of them lives.
FontDataPtr loadFontData(const std::string& path, int32_t index);

// Builds a face from file bytes without touching the cache (fuzzing, tests).
FontDataPtr fontDataFromBytes(const std::string& key, std::vector<uint8_t> fileBytes, int32_t index);

// Keys of the cached faces, oldest first (diagnostics and tests).
std::vector<std::string> fontDataCacheKeys();

// Font files that `loadFontData` read and live faces (cached or still used by
// a build) hold, each counted once however many of its faces are loaded.
struct FontBytesStats {
    size_t files = 0;
    uint64_t bytes = 0; // file bytes plus guard zones
};
FontBytesStats fontBytesStats();

} // namespace kt::fonts
