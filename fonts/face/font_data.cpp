#include "fonts/face/font_data.h"
#include "fonts/face/big_endian.h"

// The glyph library's implementation lives in this file (font_data.h brought
// in its declarations). Its internal assertions only flag formats it does not
// handle; with hostile font data they must not end the host process, so they
// are compiled out.
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

#include <hb-ot.h>
#include <hb.h>

#include "fonts/catalogue/catalogue.h"
#include "fonts/face/sdf.h"
#include "support/files.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace kt::fonts {

namespace {

constexpr uint64_t kMaxFontFile = 64ull << 20; // 64 MiB
constexpr size_t kCacheEntries = 6;
// Zeroed bytes kept behind the file. Every structure the glyph library reads
// through 16-bit counts and offsets from a start that was checked to lie in
// the file ends less than 1 MiB after that start (the largest: a format-4
// character map with 32767 segments, a simple glyph with 65535 points).
constexpr size_t kGuardBytes = 1u << 20;
// Composite glyphs: nesting depth the library recurses through, and the
// largest outline (in points) a glyph may expand to.
constexpr int kMaxCompositeDepth = 12;
constexpr uint64_t kMaxGlyphPoints = 1u << 18;

struct Table {
    uint32_t offset = 0, length = 0;
    bool present() const { return offset != 0; }
};

// The file as the checks see it: `size` real bytes, followed by the guard.
struct Reader {
    const uint8_t* data;
    uint64_t size;
    bool has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
};

// First table record with `tag`, as the glyph library looks tables up.
bool findTable(const Reader& r, uint32_t fontStart, const char* tag, Table& out) {
    const uint32_t count = be16(r.data + fontStart + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = r.data + fontStart + 12 + 16 * i;
        if (rec[0] == (uint8_t)tag[0] && rec[1] == (uint8_t)tag[1] && rec[2] == (uint8_t)tag[2] &&
            rec[3] == (uint8_t)tag[3]) {
            out.offset = be32(rec + 8);
            out.length = be32(rec + 12);
            return true;
        }
    }
    return false;
}

// The character map the face is read through: of the Unicode encoding
// records (Windows Unicode BMP or full repertoire, or any Unicode-platform
// record), the subtable in the best format the library reads, the later
// record winning a tie as in the library's own choice. The library itself
// takes the last such record whatever its format; in many system fonts that
// is the variation-sequence table (format 14), which maps no character, so
// its choice is replaced by this one. Returns the subtable's offset, 0 when
// the face has no readable Unicode map.
uint32_t chooseCharacterMap(const Reader& r, const Table& cmap) {
    if (cmap.length < 4) return 0;
    const uint32_t n = be16(r.data + cmap.offset + 2);
    if (4 + 8ull * n > cmap.length) return 0;
    // Full repertoire first, then the BMP map, then the rest.
    auto rank = [](uint32_t format) {
        switch (format) {
        case 12:
            return 5;
        case 4:
            return 4;
        case 13:
            return 3; // many-to-one: last-resort fonts
        case 6:
            return 2;
        case 0:
            return 1;
        default:
            return 0; // formats the library cannot read (it would assert)
        }
    };
    uint64_t best = 0;
    int bestRank = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = r.data + cmap.offset + 4 + 8 * i;
        const uint32_t platform = be16(rec), encoding = be16(rec + 2);
        if (!((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0)) continue;
        const uint64_t map = uint64_t(cmap.offset) + be32(rec + 4);
        if (!r.has(map, 16)) continue;
        const uint32_t format = be16(r.data + map);
        // Formats 0, 4 and 6 have 16-bit sizes: the guard zone covers what
        // lies past the file. Format 12 and 13 groups must lie inside it.
        if ((format == 12 || format == 13) && !r.has(map + 16, 12ull * be32(r.data + map + 12))) continue;
        const int k = rank(format);
        if (k > 0 && k >= bestRank) {
            best = map;
            bestRank = k;
        }
    }
    return best <= UINT32_MAX ? (uint32_t)best : 0;
}

// --- TrueType outlines ---------------------------------------------------------

struct GlyfCheck {
    const Reader& r;
    Table glyf, loca;
    int locaFormat;
    int numGlyphs;
    std::vector<uint8_t> state;   // 0 unknown, 1 visiting, 2 good, 3 bad
    std::vector<uint64_t> points; // expanded outline size of good glyphs

    // Start and end of a glyph's data, as the library computes them.
    bool range(int g, uint64_t& start, uint64_t& end) const {
        const uint8_t* l = r.data + loca.offset;
        if (locaFormat == 0) {
            start = glyf.offset + 2ull * be16(l + 2 * g);
            end = glyf.offset + 2ull * be16(l + 2 * g + 2);
        } else {
            start = glyf.offset + (uint64_t)be32(l + 4 * g);
            end = glyf.offset + (uint64_t)be32(l + 4 * g + 4);
        }
        return true;
    }

    // True when the library may read glyph g's outline.
    bool check(int g, int depth) {
        if (g < 0 || g >= numGlyphs) return true; // the library returns no outline
        if (state[g] == 2) return true;
        if (state[g] == 3 || state[g] == 1 || depth > kMaxCompositeDepth) return false;
        state[g] = 1;
        const bool good = checkBody(g, depth);
        state[g] = good ? 2 : 3;
        return good;
    }

    bool checkBody(int g, int depth) {
        uint64_t start, end;
        range(g, start, end);
        points[g] = 0;
        if (start == end) return true; // empty glyph
        if (!r.has(start, 10)) return false;
        const int32_t contours = be16s(r.data + start);
        if (contours > 0) {
            // End points must rise, so the library's vertex bound holds.
            if (!r.has(start + 10, 2ull * contours)) return false;
            uint32_t last = 0;
            for (int32_t c = 0; c < contours; ++c) {
                const uint32_t e = be16(r.data + start + 10 + 2 * c);
                if (c > 0 && e <= last) return false;
                last = e;
            }
            points[g] = uint64_t(last) + 1 + 2ull * contours;
            return true;
        }
        if (contours == 0) return true;
        // Composite: walk the components the way the library does.
        uint64_t p = start + 10, total = 0;
        for (;;) {
            if (!r.has(p, 4)) return false;
            const uint32_t flags = be16(r.data + p);
            const int component = (int)be16(r.data + p + 2);
            p += 4;
            if (!(flags & 2)) return false; // point matching: the library cannot place it
            p += (flags & 1) ? 4 : 2;
            if (flags & (1 << 3))
                p += 2;
            else if (flags & (1 << 6))
                p += 4;
            else if (flags & (1 << 7))
                p += 8;
            if (!check(component, depth + 1)) return false;
            if (component < numGlyphs) total += points[component];
            if (total > kMaxGlyphPoints) return false;
            if (!(flags & (1 << 5))) break;
        }
        points[g] = total;
        return true;
    }
};

// --- CFF -------------------------------------------------------------------------

// A CFF INDEX at `pos` lies inside the table of `len` bytes; `end` is set to
// the first byte after it.
bool cffIndex(const uint8_t* cff, uint64_t len, uint64_t pos, uint64_t& end) {
    if (pos + 2 > len) return false;
    const uint32_t count = be16(cff + pos);
    if (count == 0) {
        end = pos + 2;
        return true;
    }
    if (pos + 3 > len) return false;
    const uint32_t offSize = cff[pos + 2];
    if (offSize < 1 || offSize > 4) return false;
    const uint64_t offsets = pos + 3;
    if (offsets + uint64_t(offSize) * (count + 1) > len) return false;
    uint32_t last = 0;
    for (uint32_t k = 0; k < offSize; ++k) last = (last << 8) | cff[offsets + uint64_t(offSize) * count + k];
    if (last < 1) return false;
    end = offsets + uint64_t(offSize) * (count + 1) + last - 1;
    return end <= len;
}

// Follows the path the library's set-up takes through the CFF table, so that
// none of its reads through its 512 MiB window leaves the table.
bool checkCff(const uint8_t* cff, uint64_t len) {
    if (len < 4) return false;
    uint64_t pos = cff[2], end = 0;
    uint64_t topIndex;
    if (!cffIndex(cff, len, pos, end)) return false; // names
    topIndex = end;
    if (!cffIndex(cff, len, topIndex, end) || be16(cff + topIndex) == 0) return false;
    if (!cffIndex(cff, len, end, end)) return false; // strings
    if (!cffIndex(cff, len, end, end)) return false; // global subroutines

    stbtt__buf whole = stbtt__new_buf(cff, (size_t)len);
    stbtt__buf b = whole;
    stbtt__buf_seek(&b, (int)topIndex);
    stbtt__buf top = stbtt__cff_index_get(stbtt__cff_get_index(&b), 0);
    stbtt_uint32 charStrings = 0, fdArray = 0, fdSelect = 0, priv[2] = {0, 0};
    stbtt__dict_get_ints(&top, 17, 1, &charStrings);
    stbtt__dict_get_ints(&top, 0x100 | 36, 1, &fdArray);
    stbtt__dict_get_ints(&top, 0x100 | 37, 1, &fdSelect);
    stbtt__dict_get_ints(&top, 18, 2, priv);
    if (charStrings == 0 || !cffIndex(cff, len, charStrings, end)) return false;
    if (priv[0] && priv[1]) {
        if (uint64_t(priv[1]) + priv[0] > len) return false;
        stbtt__buf pdict = stbtt__buf_range(&whole, (int)priv[1], (int)priv[0]);
        stbtt_uint32 subrs = 0;
        stbtt__dict_get_ints(&pdict, 19, 1, &subrs);
        if (subrs && !cffIndex(cff, len, uint64_t(priv[1]) + subrs, end)) return false;
    }
    if (fdArray) {
        if (!fdSelect || fdSelect >= len) return false;
        if (!cffIndex(cff, len, fdArray, end)) return false;
    }
    return true;
}

// Every window the library keeps into the CFF table ends at the table's end.
void clampCffWindows(stbtt_fontinfo& info, const uint8_t* cff, uint64_t len) {
    auto clamp = [&](stbtt__buf& b) {
        if (!b.data || b.size <= 0) return;
        const uint64_t start = uint64_t(b.data - cff);
        if (start >= len) {
            b = stbtt__new_buf(nullptr, 0);
            return;
        }
        if (uint64_t(b.size) > len - start) b.size = (int)(len - start);
        if (b.cursor > b.size) b.cursor = b.size;
    };
    clamp(info.cff);
    clamp(info.charstrings);
    clamp(info.gsubrs);
    clamp(info.subrs);
    clamp(info.fontdicts);
    clamp(info.fdselect);
}

// Walks a glyph's Type 2 charstring program along the exact path the
// library's interpreter takes (the same stack, hint counting, subroutine
// choice and error exits), without drawing, and counts the operations. A
// program of a few hundred bytes whose subroutines call each other ten deep
// could otherwise keep the interpreter busy for longer than the universe.
constexpr long kCharstringBudget = 1000000;

bool charstringWithinBudget(const stbtt_fontinfo& info, int glyph) {
    int inHeader = 1, maskbits = 0, depth = 0, sp = 0, hasSubrs = 0;
    float s[48];
    stbtt__buf stack[10], subrs = info.subrs;
    stbtt__buf b = stbtt__cff_index_get(info.charstrings, glyph);
    long work = 0;
    while (b.cursor < b.size) {
        if (++work > kCharstringBudget) return false;
        int clear = 1, i = 0;
        const int b0 = stbtt__buf_get8(&b);
        switch (b0) {
        case 0x13:
        case 0x14:
            if (inHeader) maskbits += sp / 2;
            inHeader = 0;
            stbtt__buf_skip(&b, (maskbits + 7) / 8);
            break;
        case 0x01:
        case 0x03:
        case 0x12:
        case 0x17:
            maskbits += sp / 2;
            break;
        case 0x15:
            inHeader = 0;
            if (sp < 2) return true;
            break;
        case 0x04:
        case 0x16:
            inHeader = 0;
            if (sp < 1) return true;
            break;
        case 0x05:
            if (sp < 2) return true;
            break;
        case 0x06:
        case 0x07:
            if (sp < 1) return true;
            break;
        case 0x1E:
        case 0x1F:
        case 0x1A:
        case 0x1B:
            if (sp < 4) return true;
            break;
        case 0x08:
            if (sp < 6) return true;
            break;
        case 0x18:
            if (sp < 8) return true;
            for (; i + 5 < sp - 2; i += 6) {
            }
            if (i + 1 >= sp) return true;
            break;
        case 0x19:
            if (sp < 8) return true;
            for (; i + 1 < sp - 6; i += 2) {
            }
            if (i + 5 >= sp) return true;
            break;
        case 0x0A:
            if (!hasSubrs) {
                if (info.fdselect.size) subrs = stbtt__cid_get_glyph_subrs(&info, glyph);
                hasSubrs = 1;
            }
            [[fallthrough]];
        case 0x1D: {
            if (sp < 1) return true;
            const int v = (int)s[--sp];
            if (depth >= 10) return true;
            stack[depth++] = b;
            b = stbtt__get_subr(b0 == 0x0A ? subrs : info.gsubrs, v);
            if (b.size == 0) return true;
            b.cursor = 0;
            clear = 0;
            break;
        }
        case 0x0B:
            if (depth <= 0) return true;
            b = stack[--depth];
            clear = 0;
            break;
        case 0x0E:
            return true;
        case 0x0C: {
            const int b1 = stbtt__buf_get8(&b);
            const int need = b1 == 0x22 ? 7 : b1 == 0x23 ? 13 : b1 == 0x24 ? 9 : b1 == 0x25 ? 11 : -1;
            if (need < 0 || sp < need) return true;
            break;
        }
        default:
            if (b0 != 255 && b0 != 28 && b0 < 32) return true;
            float f;
            if (b0 == 255) {
                f = (float)(stbtt_int32)stbtt__buf_get32(&b) / 0x10000;
            } else {
                stbtt__buf_skip(&b, -1);
                f = (float)(stbtt_int16)stbtt__cff_int(&b);
            }
            if (sp >= 48) return true;
            s[sp++] = f;
            clear = 0;
            break;
        }
        if (clear) sp = 0;
    }
    return true;
}

// --- GPOS pair adjustment ----------------------------------------------------------

bool checkGpos(const Reader& r, const Table& t) {
    const uint8_t* g = r.data + t.offset;
    const uint64_t len = t.length;
    auto has = [&](uint64_t o, uint64_t n) { return o <= len && n <= len - o; };
    if (!has(0, 10)) return false;
    const uint64_t list = be16(g + 8);
    if (!has(list, 2)) return false;
    const uint32_t lookups = be16(g + list);
    if (!has(list + 2, 2ull * lookups)) return false;
    for (uint32_t i = 0; i < lookups; ++i) {
        const uint64_t lookup = list + be16(g + list + 2 + 2 * i);
        if (!has(lookup, 6)) return false;
        if (be16(g + lookup) != 2) continue;
        const uint32_t subtables = be16(g + lookup + 4);
        if (!has(lookup + 6, 2ull * subtables)) return false;
        for (uint32_t s = 0; s < subtables; ++s) {
            const uint64_t st = lookup + be16(g + lookup + 6 + 2 * s);
            if (!has(st, 16)) return false;
            const uint64_t cov = st + be16(g + st + 2);
            if (!has(cov, 4)) return false;
            const uint32_t covFormat = be16(g + cov), covCount = be16(g + cov + 2);
            if (covFormat == 1 && !has(cov + 4, 2ull * covCount)) return false;
            if (covFormat == 2 && !has(cov + 4, 6ull * covCount)) return false;
            const uint32_t format = be16(g + st);
            if (be16(g + st + 4) != 4 || be16(g + st + 6) != 0) continue; // the library skips these
            if (format == 1) {
                const uint32_t sets = be16(g + st + 8);
                if (!has(st + 10, 2ull * sets)) return false;
                for (uint32_t k = 0; k < sets; ++k) {
                    const uint64_t set = st + be16(g + st + 10 + 2 * k);
                    if (!has(set, 2) || !has(set + 2, 4ull * be16(g + set))) return false;
                }
            } else if (format == 2) {
                for (uint64_t cd : {st + be16(g + st + 8), st + be16(g + st + 10)}) {
                    if (!has(cd, 6)) return false;
                    const uint32_t f = be16(g + cd);
                    if (f == 1 && !has(cd + 6, 2ull * be16(g + cd + 4))) return false;
                    if (f == 2 && !has(cd + 4, 6ull * be16(g + cd + 2))) return false;
                }
                const uint64_t c1 = be16(g + st + 12), c2 = be16(g + st + 14);
                if (!has(st + 16, 2 * c1 * c2)) return false;
            }
        }
    }
    return true;
}

// Reads the face at `index` (of a collection; the named instance is the
// shaper's business) of `file` and fills the record and the metrics; `ok`
// only when every check passed and the library accepted the face, or, for
// CFF2 outlines, which only the shaper reads, when its tables are in place.
void initFace(FontData& fd, const FontBytes& file, int32_t index) {
    const uint64_t fileSize = file.fileSize;
    const Reader r{file.data.data(), fileSize};
    if (index < 0 || fileSize < 12) return;
    const uint8_t* d = file.data.data();
    index = faceInFile(index);
    if (d[0] == 't' && d[1] == 't' && d[2] == 'c' && d[3] == 'f') {
        const uint32_t count = be32(d + 8);
        if ((uint32_t)index >= count || !r.has(12, 4ull * (uint64_t(index) + 1))) return;
    }
    const int start = stbtt_GetFontOffsetForIndex(d, index);
    if (start < 0 || !r.has((uint64_t)start, 12)) return;
    const uint32_t fontStart = (uint32_t)start;
    const uint32_t numTables = be16(d + fontStart + 4);
    if (!r.has(fontStart + 12, 16ull * numTables)) return;
    // Every table of the directory lies inside the file: a file cut short
    // anywhere is refused, not only where a table the library reads was cut.
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* rec = d + fontStart + 12 + 16 * i;
        if (!r.has(be32(rec + 8), be32(rec + 12))) return;
    }

    Table cmap, head, hhea, hmtx, maxp, glyf, loca, cffT, cff2, kern, gpos;
    const bool hasCmap = findTable(r, fontStart, "cmap", cmap),
               hasHead = findTable(r, fontStart, "head", head),
               hasHhea = findTable(r, fontStart, "hhea", hhea),
               hasHmtx = findTable(r, fontStart, "hmtx", hmtx);
    if (!hasCmap || !hasHead || !hasHhea || !hasHmtx) return;
    findTable(r, fontStart, "maxp", maxp);
    findTable(r, fontStart, "glyf", glyf);
    findTable(r, fontStart, "loca", loca);
    findTable(r, fontStart, "CFF ", cffT);
    findTable(r, fontStart, "CFF2", cff2);
    findTable(r, fontStart, "kern", kern);
    findTable(r, fontStart, "GPOS", gpos);
    // Every table the library follows lies inside the file (a truncated file
    // fails here).
    for (const Table* t : {&cmap, &head, &hhea, &hmtx, &maxp, &glyf, &loca, &cffT, &cff2, &kern, &gpos})
        if (t->present() && !r.has(t->offset, t->length)) return;
    if (head.length < 54 || hhea.length < 36 || (maxp.present() && maxp.length < 6)) return;
    if (!cmap.present() || !head.present() || !hhea.present() || !hmtx.present()) return;
    const uint32_t characterMap = chooseCharacterMap(r, cmap);
    if (characterMap == 0) return;
    const int unitsPerEm = (int)be16(d + head.offset + 18);
    if (unitsPerEm < 16 || unitsPerEm > 16384) return;
    if (be16(d + hhea.offset + 34) == 0) return; // no horizontal metrics
    if (!glyf.present() && !cffT.present() && !cff2.present()) {
        // No outlines at all: a colour font that draws from its bitmaps
        // (CBDT with CBLC, or sbix). The glyph library's record reads its
        // character map and finds no outline for any glyph.
        Table cbdt, cblc, sbix;
        const bool bitmaps =
            (findTable(r, fontStart, "CBDT", cbdt) && findTable(r, fontStart, "CBLC", cblc)) ||
            findTable(r, fontStart, "sbix", sbix);
        const uint32_t longMetrics = be16(d + hhea.offset + 34);
        if (!bitmaps || !maxp.present() || 4ull * longMetrics > hmtx.length) return;
        stbtt_fontinfo& info = fd.info;
        info = stbtt_fontinfo{};
        info.data = const_cast<unsigned char*>(d);
        info.fontstart = start;
        info.numGlyphs = (int)be16(d + maxp.offset + 4);
        info.head = (int)head.offset;
        info.hhea = (int)hhea.offset;
        info.hmtx = (int)hmtx.offset;
        info.index_map = (int)characterMap;
        info.indexToLocFormat = 2; // no glyph offsets
        fd.libraryRecord = true;
        fd.bitmapOnly = true;
        fd.numGlyphs = info.numGlyphs;
        fd.unitsPerEm = unitsPerEm;
        fd.ascender = be16s(d + hhea.offset + 4);
        fd.descender = be16s(d + hhea.offset + 6);
        fd.cff = false;
        fd.usable.assign((size_t)fd.numGlyphs, 0);
        fd.ok = true;
        return;
    }
    if (!glyf.present() && !cffT.present()) {
        // CFF2: the shaper reads (and checks) everything else itself.
        if (!maxp.present()) return;
        fd.numGlyphs = (int)be16(d + maxp.offset + 4);
        fd.unitsPerEm = unitsPerEm;
        fd.ascender = be16s(d + hhea.offset + 4);
        fd.descender = be16s(d + hhea.offset + 6);
        fd.cff = true;
        fd.ok = fd.numGlyphs > 0;
        return;
    }
    if (glyf.present()) {
        if (!loca.present()) return;
    } else if (!checkCff(d + cffT.offset, cffT.length)) {
        return;
    }

    if (!stbtt_InitFont(&fd.info, d, start)) return;
    fd.libraryRecord = true;
    fd.info.index_map = (int)characterMap;
    fd.numGlyphs = fd.info.numGlyphs;
    fd.unitsPerEm = unitsPerEm;
    fd.ascender = be16s(d + hhea.offset + 4);
    fd.descender = be16s(d + hhea.offset + 6);
    fd.cff = fd.info.cff.size > 0;
    if (fd.cff) {
        clampCffWindows(fd.info, d + cffT.offset, cffT.length);
        fd.cffChecked.assign((size_t)fd.numGlyphs, 0);
    } else {
        GlyfCheck check{r, glyf, loca, fd.info.indexToLocFormat, fd.numGlyphs, {}, {}};
        fd.usable.assign((size_t)fd.numGlyphs, 0);
        if (fd.info.indexToLocFormat <= 1) {
            check.state.assign((size_t)fd.numGlyphs, 0);
            check.points.assign((size_t)fd.numGlyphs, 0);
            for (int g = 0; g < fd.numGlyphs; ++g) fd.usable[(size_t)g] = check.check(g, 0) ? 1 : 0;
        }
    }
    // Kerning tables the library would read past their end are ignored.
    if (gpos.present() && !checkGpos(r, gpos)) fd.info.gpos = 0;
    fd.ok = true;
}

// Bytes of the files the cached faces hold, each file counted once.
uint64_t cachedFileBytes(const std::vector<FontDataPtr>& list) {
    uint64_t total = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const FontBytesPtr& bytes = list[i]->bytes;
        bool counted = !bytes;
        for (size_t k = 0; k < i && !counted; ++k) counted = list[k]->bytes == bytes;
        if (!counted) total += bytes->data.size();
    }
    return total;
}

std::vector<FontDataPtr>& cache() {
    static std::vector<FontDataPtr>* list = new std::vector<FontDataPtr>(); // lives until the process ends
    return *list;
}

} // namespace

int FontData::glyphFor(uint32_t codePoint) const {
    if (!ok || codePoint > 0x10FFFF) return 0;
    int g = 0;
    if (libraryRecord) {
        g = stbtt_FindGlyphIndex(&info, (int)codePoint);
    } else {
        hb_codepoint_t h = 0;
        if (shaper && hb_font_get_nominal_glyph(shaper, codePoint, &h) && h < (hb_codepoint_t)numGlyphs)
            g = (int)h;
    }
    return (g > 0 && g < numGlyphs) ? g : 0;
}

int FontData::advance(int glyph) const {
    // The shaper's advance: the one the strip's layout uses, at the instance
    // (HVAR, or gvar's phantom points).
    if (!ok || !shaper || glyph < 0 || glyph >= numGlyphs) return 0;
    return (int)hb_font_get_glyph_h_advance(shaper, (hb_codepoint_t)glyph);
}

int FontData::kerning(int left, int right) const {
    if (!ok || !libraryRecord || (!info.gpos && !info.kern)) return 0;
    // The library walks the GPOS lookups for every pair; a long text asks
    // for the same few hundred pairs again and again, build after build.
    const uint64_t key = (uint64_t)(uint32_t)left << 32 | (uint32_t)right;
    auto it = kernCache.find(key);
    if (it != kernCache.end()) return it->second;
    const int k = stbtt_GetGlyphKernAdvance(&info, left, right);
    if (kernCache.size() < kMaxKernCacheEntries) kernCache.emplace(key, k);
    return k;
}

bool FontData::glyphUsable(int glyph) const {
    if (!ok || glyph < 0 || glyph >= numGlyphs) return false;
    if (!libraryRecord) return true; // CFF2: the shaper bounds its own work
    if (!cff) return usable[(size_t)glyph] != 0;
    uint8_t& state = cffChecked[(size_t)glyph];
    if (state == 0) state = charstringWithinBudget(info, glyph) ? 1 : 2;
    return state == 1;
}

void FontData::bitmapBox(int glyph, float scale, int& x0, int& y0, int& x1, int& y1) const {
    x0 = y0 = x1 = y1 = 0;
    int bx0, by0, bx1, by1;
    if (glyphBox(glyph, bx0, by0, bx1, by1)) pixelBox(bx0, by0, bx1, by1, scale, x0, y0, x1, y1);
}

void pixelBox(int bx0, int by0, int bx1, int by1, float scale, int& x0, int& y0, int& x1, int& y1) {
    // The glyph library's float operations (stbtt_GetGlyphBitmapBox).
    x0 = (int)std::floor((float)bx0 * scale);
    y0 = (int)std::floor((float)(-by1) * scale);
    x1 = (int)std::ceil((float)bx1 * scale);
    y1 = (int)std::ceil((float)(-by0) * scale);
}

namespace {

// Collects the shaper's drawing of one outline, up to a bound.
struct OutlineSink {
    std::vector<OutlineVertex>* out;
    bool overflow = false;
    void add(OutlineVertex v) {
        if (out->size() >= FontData::kMaxOutlineVertices) {
            overflow = true;
            return;
        }
        out->push_back(v);
    }
};

void drawMove(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, float x, float y, void*) {
    static_cast<OutlineSink*>(sink)->add({OutlineVertex::kMove, x, y});
}
void drawLine(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, float x, float y, void*) {
    static_cast<OutlineSink*>(sink)->add({OutlineVertex::kLine, x, y});
}
void drawQuad(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
    static_cast<OutlineSink*>(sink)->add({OutlineVertex::kQuad, x, y, cx, cy});
}
void drawCubic(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, float cx, float cy, float cx1, float cy1,
               float x, float y, void*) {
    static_cast<OutlineSink*>(sink)->add({OutlineVertex::kCubic, x, y, cx, cy, cx1, cy1});
}
// Contours close back to their start implicitly.
void drawClose(hb_draw_funcs_t*, void*, hb_draw_state_t*, void*) {}

hb_draw_funcs_t* outlineFuncs() {
    static hb_draw_funcs_t* funcs = [] { // immutable, shared by every thread, never destroyed
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, drawMove, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, drawLine, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, drawQuad, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, drawCubic, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(f, drawClose, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

} // namespace

bool FontData::outline(int glyph, std::vector<OutlineVertex>& out) const {
    out.clear();
    // The load checks still gate each glyph: a composite cycle or a
    // charstring program past its budget draws as empty.
    if (!glyphUsable(glyph) || !shaper) return false;
    OutlineSink sink{&out};
    hb_font_get_glyph_shape(shaper, (hb_codepoint_t)glyph, outlineFuncs(), &sink);
    if (sink.overflow) out.clear();
    return !out.empty();
}

bool FontData::glyphBox(int glyph, int& x0, int& y0, int& x1, int& y1) const {
    x0 = y0 = x1 = y1 = 0;
    if (!glyphUsable(glyph)) return false;
    auto cached = boxCache.find(glyph);
    if (cached == boxCache.end()) {
        std::array<int, 5> box{0, 0, 0, 0, 0};
        std::vector<OutlineVertex> v;
        if (outline(glyph, v)) {
            float lx = v[0].x, ly = v[0].y, hx = lx, hy = ly;
            auto grow = [&](float x, float y) {
                lx = std::min(lx, x), ly = std::min(ly, y), hx = std::max(hx, x), hy = std::max(hy, y);
            };
            for (const OutlineVertex& e : v) {
                grow(e.x, e.y);
                if (e.type >= OutlineVertex::kQuad) grow(e.cx, e.cy);
                if (e.type == OutlineVertex::kCubic) grow(e.cx1, e.cy1);
            }
            // Whole font units around the points (a variable outline's
            // points lie between them); a box past ±2^24 units is no glyph.
            constexpr float kLimit = 16777216.f;
            if (lx >= -kLimit && hx <= kLimit && ly >= -kLimit && hy <= kLimit && lx < hx && ly < hy)
                box = {(int)std::floor(lx), (int)std::floor(ly), (int)std::ceil(hx), (int)std::ceil(hy), 1};
        }
        if (boxCache.size() >= kMaxBoxCacheEntries) boxCache.clear();
        cached = boxCache.emplace(glyph, box).first;
    }
    const std::array<int, 5>& b = cached->second;
    if (!b[4]) return false;
    x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
    return true;
}

FontData::~FontData() {
    if (shaper) hb_font_destroy(shaper);
}

std::mutex& stripBuilderMutex() {
    static std::mutex* m = new std::mutex(); // never destroyed: the worker may still use it at exit
    return *m;
}

namespace {

// File bytes with the guard zone appended (`file` was read with room for it).
FontBytesPtr withGuard(std::vector<uint8_t> file) {
    auto bytes = std::make_shared<FontBytes>();
    bytes->fileSize = file.size();
    bytes->data = std::move(file);
    bytes->data.resize((size_t)bytes->fileSize + kGuardBytes, 0);
    return bytes;
}

// The font files that live faces hold, by path, size and last-write time: a
// face of a file already in memory (another face of a collection, or a face
// evicted from the cache while a build still used it) shares its bytes, and
// a file replaced on disk shows another size or time and is read again. The
// map does not keep the bytes alive; the faces do. Faces are loaded on the
// worker and dropped by whoever lets go of the last one, so it has its own
// lock.
struct SharedFiles {
    struct Key {
        std::string path;
        int64_t mtime;
        uint64_t size;
        bool operator<(const Key& o) const {
            return std::tie(path, mtime, size) < std::tie(o.path, o.mtime, o.size);
        }
    };
    std::mutex mutex;
    std::map<Key, std::weak_ptr<const FontBytes>> files;

    void pruneLocked() {
        for (auto it = files.begin(); it != files.end();)
            it = it->second.expired() ? files.erase(it) : std::next(it);
    }
};

SharedFiles& sharedFiles() {
    static SharedFiles* files = new SharedFiles(); // lives until the process ends
    return *files;
}

// The bytes of the file at `path` that showed `mtime` and `size` just before:
// the copy a live face already holds, else the file read now (null when it
// cannot be read).
FontBytesPtr fontFileBytes(const std::string& path, int64_t mtime, uint64_t size) {
    SharedFiles& shared = sharedFiles();
    const SharedFiles::Key key{path, mtime, size};
    if (mtime >= 0) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.pruneLocked();
        auto it = shared.files.find(key);
        if (it != shared.files.end())
            if (FontBytesPtr alive = it->second.lock()) return alive;
    }
    std::vector<uint8_t> file;
    if (size <= kMaxFontFile) file.reserve((size_t)size + kGuardBytes); // no copy when the guard is added
    if (!readFile(path, file, kMaxFontFile)) return nullptr;
    FontBytesPtr bytes = withGuard(std::move(file));
    // Shared only when the file still shows the size and time looked at
    // before the read: the bytes of a file replaced meanwhile match no key.
    int64_t mtimeAfter = -1;
    uint64_t sizeAfter = 0;
    if (mtime < 0 || bytes->fileSize != size || !fileInfo(path, mtimeAfter, sizeAfter) ||
        mtimeAfter != mtime || sizeAfter != size)
        return bytes;
    std::lock_guard<std::mutex> lock(shared.mutex);
    std::weak_ptr<const FontBytes>& slot = shared.files[key];
    if (FontBytesPtr other = slot.lock()) return other; // read at the same time by another thread
    slot = bytes;
    return bytes;
}

// A face of `file` (null: a file that could not be read), still open for the
// loader to stamp.
std::shared_ptr<FontData> buildFontData(const std::string& key, FontBytesPtr file, int32_t index) {
    auto fd = std::make_shared<FontData>();
    fd->key = key;
    if (file) initFace(*fd, *file, index);
    if (fd->ok) {
        fd->bytes = std::move(file);
        // The shaper reads the file bytes already in memory (without the
        // guard zone) and checks every table it uses itself.
        hb_blob_t* blob =
            hb_blob_create(reinterpret_cast<const char*>(fd->bytes->data.data()),
                           (unsigned)fd->bytes->fileSize, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* face = hb_face_create(blob, (unsigned)faceInFile(index));
        hb_blob_destroy(blob);
        fd->shaper = hb_font_create(face);
        if (fd->shaper == hb_font_get_empty()) {
            fd->shaper = nullptr;
            fd->ok = false;
        }
        // A named instance: its coordinates (through avar) for shaping,
        // advances and outlines; one the face does not have fails the face.
        const int32_t instance = namedInstanceOf(index);
        if (fd->ok && instance > 0) {
            if ((unsigned)instance > hb_ot_var_get_named_instance_count(face)) {
                fd->ok = false;
            } else {
                hb_font_set_var_named_instance(fd->shaper, (unsigned)instance - 1);
                fd->instance = instance;
                // The line box follows the instance where MVAR moves it.
                fd->ascender += (int)std::lround(
                    hb_ot_metrics_get_variation(fd->shaper, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER));
                fd->descender += (int)std::lround(
                    hb_ot_metrics_get_variation(fd->shaper, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER));
            }
        }
        hb_face_destroy(face);
    }
    if (!fd->ok) {
        if (fd->shaper) hb_font_destroy(fd->shaper);
        fd->shaper = nullptr;
        fd->bytes.reset();
        fd->info = stbtt_fontinfo{};
        fd->libraryRecord = false;
        fd->bitmapOnly = false;
    }
    return fd;
}

} // namespace

FontDataPtr fontDataFromBytes(const std::string& key, std::vector<uint8_t> fileBytes, int32_t index) {
    fileBytes.reserve(fileBytes.size() + kGuardBytes);
    return buildFontData(key, withGuard(std::move(fileBytes)), index);
}

FontDataPtr loadFontData(const std::string& path, int32_t index) {
    const std::string key = path + "#" + std::to_string(index);
    // Looked at before the file is read: a file replaced between the two
    // leaves an older time on the entry, so it is read again next time
    // rather than kept with the wrong shapes.
    int64_t mtime = -1;
    uint64_t size = 0;
    if (!fileInfo(path, mtime, size)) mtime = -1, size = 0;
    std::vector<FontDataPtr>& list = cache();
    for (const FontDataPtr& entry : list)
        if (entry->key == key && entry->fileMtime == mtime && entry->fileSize == size) return entry;
    // Faces of this file (any index) cached under another time or size are
    // stale.
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->path == path && ((*it)->fileMtime != mtime || (*it)->fileSize != size)) {
            dropGlyphFields((*it)->key);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    std::shared_ptr<FontData> fd = buildFontData(key, fontFileBytes(path, mtime, size), index);
    fd->path = path;
    fd->fileMtime = mtime;
    fd->fileSize = size;
    list.push_back(fd);
    // The oldest faces go until six remain and their files fit the byte
    // bound; the face just loaded stays, whatever its size.
    while (list.size() > 1 && (list.size() > kCacheEntries || cachedFileBytes(list) > kFontDataCacheBytes))
        list.erase(list.begin());
    return fd;
}

std::vector<std::string> fontDataCacheKeys() {
    std::vector<std::string> keys;
    for (const FontDataPtr& entry : cache()) keys.push_back(entry->key);
    return keys;
}

FontBytesStats fontBytesStats() {
    SharedFiles& shared = sharedFiles();
    std::lock_guard<std::mutex> lock(shared.mutex);
    FontBytesStats stats;
    for (const auto& entry : shared.files)
        if (FontBytesPtr bytes = entry.second.lock()) {
            ++stats.files;
            stats.bytes += bytes->data.size();
        }
    return stats;
}

} // namespace kt::fonts
