#include "fonts/line/fallback.h"

#include "fonts/face/big_endian.h"
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/character_map.h"
#include "fonts/face/colour_glyphs.h"
#include "fonts/face/last_resort.h"
#include "fonts/unicode/emoji.h"
#include "support/files.h"
#include "support/log.h"

#include <hb.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

namespace kt::fonts {

namespace {

constexpr uint64_t kMaxFontFile = 64ull << 20; // as the face loader
constexpr uint32_t kMaxCmapBytes = 8u << 20;   // larger maps are not read for coverage
constexpr uint32_t kMaxTables = 4096;

// --- character maps, read alone -------------------------------------------------

// Code points a face maps to a glyph it has, as sorted, disjoint, inclusive
// ranges.
struct Coverage {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool has(uint32_t cp) const {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(cp, UINT32_MAX));
        return it != ranges.begin() && std::prev(it)->second >= cp;
    }
};

void addCode(std::vector<std::pair<uint32_t, uint32_t>>& r, uint32_t cp) {
    if (!r.empty() && r.back().second + 1 == cp)
        r.back().second = cp;
    else
        r.emplace_back(cp, cp);
}

void addRange(std::vector<std::pair<uint32_t, uint32_t>>& r, uint32_t a, uint32_t b) {
    if (!r.empty() && r.back().second + 1 == a)
        r.back().second = b;
    else
        r.emplace_back(a, b);
}

// Normalises ranges gathered out of order (format 12 groups may be).
void sortRanges(std::vector<std::pair<uint32_t, uint32_t>>& r) {
    std::sort(r.begin(), r.end());
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& p : r) {
        if (!out.empty() && p.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, p.second);
        else
            out.push_back(p);
    }
    r.swap(out);
}

// The coverage of a character-map subtable at `m` inside `cmap` (`len`
// bytes); glyphs at or past `numGlyphs` count as missing.
void readSubtable(const uint8_t* cmap, uint32_t len, uint32_t m, uint32_t numGlyphs, Coverage& cov) {
    auto has = [len](uint64_t at, uint64_t n) { return at <= len && n <= len - at; };
    if (!has(m, 4)) return;
    const uint32_t format = be16(cmap + m);
    auto good = [numGlyphs](uint32_t g) { return g != 0 && g < numGlyphs; };
    std::vector<std::pair<uint32_t, uint32_t>>& r = cov.ranges;
    if (format == 0) {
        if (!has(m, 6 + 256)) return;
        for (uint32_t c = 0; c < 256; ++c)
            if (good(cmap[m + 6 + c])) addCode(r, c);
    } else if (format == 6) {
        if (!has(m, 10)) return;
        const uint32_t first = be16(cmap + m + 6), count = be16(cmap + m + 8);
        if (!has(m + 10, 2ull * count)) return;
        for (uint32_t k = 0; k < count && first + k <= 0xFFFF; ++k)
            if (good(be16(cmap + m + 10 + 2 * k))) addCode(r, first + k);
    } else if (format == 4) {
        if (!has(m, 14)) return;
        const uint32_t segs = be16(cmap + m + 6) / 2;
        const uint64_t ends = m + 14, starts = ends + 2ull * segs + 2, deltas = starts + 2ull * segs,
                       offsets = deltas + 2ull * segs;
        if (!has(offsets, 2ull * segs)) return;
        for (uint32_t s = 0; s < segs; ++s) {
            const uint32_t end = be16(cmap + ends + 2 * s), start = be16(cmap + starts + 2 * s);
            const uint32_t delta = be16(cmap + deltas + 2 * s), ro = be16(cmap + offsets + 2 * s);
            for (uint32_t c = start; c <= end && c <= 0xFFFF; ++c) {
                uint32_t g;
                if (ro == 0) {
                    g = (c + delta) & 0xFFFF;
                } else {
                    const uint64_t at = offsets + 2ull * s + ro + 2ull * (c - start);
                    if (!has(at, 2)) break;
                    g = be16(cmap + at);
                    if (g != 0) g = (g + delta) & 0xFFFF;
                }
                if (good(g)) addCode(r, c);
            }
        }
        sortRanges(r);
    } else if (format == 13) {
        // Many-to-one: every code of a group maps to the group's one glyph.
        if (!has(m, 16)) return;
        const uint32_t groups = be32(cmap + m + 12);
        if (!has(m + 16, 12ull * groups)) return;
        for (uint32_t k = 0; k < groups; ++k) {
            const uint8_t* p = cmap + m + 16 + 12 * k;
            const uint32_t a = be32(p), b = std::min<uint32_t>(be32(p + 4), 0x10FFFF);
            if (a <= b && good(be32(p + 8))) addRange(r, a, b);
        }
        sortRanges(r);
    } else if (format == 12) {
        if (!has(m, 16)) return;
        const uint32_t groups = be32(cmap + m + 12);
        if (!has(m + 16, 12ull * groups)) return;
        for (uint32_t k = 0; k < groups; ++k) {
            const uint8_t* p = cmap + m + 16 + 12 * k;
            uint32_t a = be32(p), b = std::min<uint32_t>(be32(p + 4), 0x10FFFF);
            const uint32_t g = be32(p + 8);
            if (a > b || g >= numGlyphs) continue;
            if (g == 0) ++a; // the first code maps to the missing glyph
            // Codes whose glyph would lie past the face's glyphs are not had.
            const uint64_t last = uint64_t(g) + (b - (g == 0 ? a - 1 : a));
            if (last >= numGlyphs) b = (uint32_t)(b - (last - (numGlyphs - 1)));
            if (a <= b) addRange(r, a, b);
        }
        sortRanges(r);
    }
}

// The face's coverage, read from its table directory, `maxp` and `cmap`
// only, through the character map the face loader reads.
Coverage readCoverage(const std::string& path, int32_t index) {
    index = faceInFile(index); // every named instance shares its face's cmap
    Coverage cov;
    int64_t mtime = 0;
    uint64_t size = 0;
    if (index < 0 || !fileInfo(path, mtime, size) || size > kMaxFontFile || size < 12) return cov;
    std::vector<uint8_t> b;
    if (!readFileRange(path, 0, 12, b)) return cov;
    uint64_t fontStart = 0;
    if (std::memcmp(b.data(), "ttcf", 4) == 0) {
        if ((uint32_t)index >= be32(b.data() + 8)) return cov;
        if (!readFileRange(path, 12 + 4ull * (uint32_t)index, 4, b)) return cov;
        fontStart = be32(b.data());
    } else if (index != 0) {
        return cov;
    }
    if (fontStart + 12 > size || !readFileRange(path, fontStart, 12, b)) return cov;
    const uint32_t numTables = be16(b.data() + 4);
    if (numTables == 0 || numTables > kMaxTables || fontStart + 12 + 16ull * numTables > size) return cov;
    std::vector<uint8_t> dir;
    if (!readFileRange(path, fontStart + 12, 16 * numTables, dir)) return cov;
    uint32_t cmapAt = 0, cmapLen = 0, maxpAt = 0;
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* rec = dir.data() + 16 * i;
        if (std::memcmp(rec, "cmap", 4) == 0 && cmapAt == 0) cmapAt = be32(rec + 8), cmapLen = be32(rec + 12);
        if (std::memcmp(rec, "maxp", 4) == 0 && maxpAt == 0) maxpAt = be32(rec + 8);
    }
    if (cmapAt == 0 || maxpAt == 0 || cmapLen < 4 || cmapLen > kMaxCmapBytes ||
        uint64_t(cmapAt) + cmapLen > size || uint64_t(maxpAt) + 6 > size)
        return cov;
    if (!readFileRange(path, maxpAt, 6, b)) return cov;
    const uint32_t numGlyphs = be16(b.data() + 4);
    std::vector<uint8_t> cmap;
    if (!readFileRange(path, cmapAt, cmapLen, cmap)) return cov;
    const uint64_t best = chooseCharacterMap(cmap.data(), cmapLen, 0, cmapLen);
    if (best != 0) readSubtable(cmap.data(), cmapLen, (uint32_t)best, numGlyphs, cov);
    cov.ranges.shrink_to_fit();
    return cov;
}

// Coverage of every face looked at so far, for the process (read on the
// worker, under the strip-builder lock).
std::map<std::pair<std::string, int32_t>, Coverage>& coverageCache() {
    static auto* m = new std::map<std::pair<std::string, int32_t>, Coverage>(); // never destroyed
    return *m;
}

// Faces already reported as unusable (under the strip-builder lock).
std::set<std::string>& reportedFaces() {
    static auto* s = new std::set<std::string>(); // never destroyed
    return *s;
}

// --- emoji and families per script ----------------------------------------------

// Characters drawn with emoji presentation by default or commonly used as
// emoji, and the pieces of emoji sequences (regional indicators, skin tones,
// tags).
bool emojiCharacter(uint32_t cp) {
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) ||
           (cp >= 0x2300 && cp <= 0x23FF) || (cp >= 0x2B00 && cp <= 0x2BFF) ||
           (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x3030 || cp == 0x303D || cp == 0x3297 || cp == 0x3299 ||
           cp == 0x20E3;
}

struct ScriptName {
    hb_script_t script;
    const char* name; // as in the families' names ("Noto Sans Devanagari")
};

const ScriptName kScriptNames[] = {
    {HB_SCRIPT_ARABIC, "Arabic"},
    {HB_SCRIPT_ARMENIAN, "Armenian"},
    {HB_SCRIPT_BALINESE, "Balinese"},
    {HB_SCRIPT_BENGALI, "Bengali"},
    {HB_SCRIPT_BOPOMOFO, "Bopomofo"},
    {HB_SCRIPT_BUGINESE, "Buginese"},
    {HB_SCRIPT_CANADIAN_SYLLABICS, "Canadian Aboriginal"},
    {HB_SCRIPT_CHEROKEE, "Cherokee"},
    {HB_SCRIPT_COPTIC, "Coptic"},
    {HB_SCRIPT_DEVANAGARI, "Devanagari"},
    {HB_SCRIPT_ETHIOPIC, "Ethiopic"},
    {HB_SCRIPT_GEORGIAN, "Georgian"},
    {HB_SCRIPT_GOTHIC, "Gothic"},
    {HB_SCRIPT_GUJARATI, "Gujarati"},
    {HB_SCRIPT_GURMUKHI, "Gurmukhi"},
    {HB_SCRIPT_HEBREW, "Hebrew"},
    {HB_SCRIPT_JAVANESE, "Javanese"},
    {HB_SCRIPT_KANNADA, "Kannada"},
    {HB_SCRIPT_KHMER, "Khmer"},
    {HB_SCRIPT_LAO, "Lao"},
    {HB_SCRIPT_MALAYALAM, "Malayalam"},
    {HB_SCRIPT_MONGOLIAN, "Mongolian"},
    {HB_SCRIPT_MYANMAR, "Myanmar"},
    {HB_SCRIPT_NKO, "NKo"},
    {HB_SCRIPT_OGHAM, "Ogham"},
    {HB_SCRIPT_ORIYA, "Oriya"},
    {HB_SCRIPT_RUNIC, "Runic"},
    {HB_SCRIPT_SINHALA, "Sinhala"},
    {HB_SCRIPT_SUNDANESE, "Sundanese"},
    {HB_SCRIPT_SYRIAC, "Syriac"},
    {HB_SCRIPT_TAMIL, "Tamil"},
    {HB_SCRIPT_TELUGU, "Telugu"},
    {HB_SCRIPT_THAANA, "Thaana"},
    {HB_SCRIPT_THAI, "Thai"},
    {HB_SCRIPT_TIBETAN, "Tibetan"},
    {HB_SCRIPT_TIFINAGH, "Tifinagh"},
    {HB_SCRIPT_VAI, "Vai"},
    {HB_SCRIPT_YI, "Yi"},
};

const char* scriptName(hb_script_t s) {
    for (const ScriptName& n : kScriptNames)
        if (n.script == s) return n.name;
    return nullptr;
}

[[maybe_unused]] bool isIndic(hb_script_t s) {
    return s == HB_SCRIPT_DEVANAGARI || s == HB_SCRIPT_BENGALI || s == HB_SCRIPT_GURMUKHI ||
           s == HB_SCRIPT_GUJARATI || s == HB_SCRIPT_ORIYA || s == HB_SCRIPT_TAMIL || s == HB_SCRIPT_TELUGU ||
           s == HB_SCRIPT_KANNADA || s == HB_SCRIPT_MALAYALAM || s == HB_SCRIPT_SINHALA;
}

// Han faces in order of preference: Simplified Chinese first unless kana
// (Japanese) or Hangul (Korean) in the text says otherwise.
void hanFamilies(std::vector<std::string>& out, bool kana, bool hangul) {
#if defined(_WIN32)
    const std::vector<std::string> ja = {"Yu Gothic", "Yu Gothic UI", "Meiryo", "MS Gothic"},
                                   ko = {"Malgun Gothic", "Gulim"},
                                   zh = {"Microsoft YaHei", "Microsoft JhengHei", "SimSun", "MingLiU"};
#elif defined(__APPLE__)
    const std::vector<std::string> ja = {"Hiragino Sans", "Hiragino Kaku Gothic ProN"},
                                   ko = {"Apple SD Gothic Neo"},
                                   zh = {"PingFang SC", "PingFang TC", "PingFang HK", "Heiti SC",
                                         "Songti SC"};
#else
    const std::vector<std::string> ja = {"Noto Sans CJK JP", "Noto Serif CJK JP"},
                                   ko = {"Noto Sans CJK KR", "Noto Serif CJK KR"},
                                   zh = {"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK HK",
                                         "Noto Serif CJK SC", "Noto Serif CJK TC"};
#endif
    const std::vector<std::string>* order[3] = {&zh, &ja, &ko};
    if (kana)
        order[0] = &ja, order[1] = &zh;
    else if (hangul)
        order[0] = &ko, order[1] = &zh, order[2] = &ja;
    for (const auto* list : order) out.insert(out.end(), list->begin(), list->end());
}

// Families for `cp` as a character of script `s` (its own script, or the
// script of the run it stands in).
void scriptFamilies(std::vector<std::string>& out, uint32_t cp, bool kana, bool hangul, hb_script_t s) {
    [[maybe_unused]] const char* name = scriptName(s);
    auto add = [&out](std::initializer_list<const char*> names) {
        for (const char* n : names) out.emplace_back(n);
    };
#if defined(_WIN32)
    if (emojiCharacter(cp)) return add({"Segoe UI Emoji", "Segoe UI Symbol"});
    if (s == HB_SCRIPT_HAN) return hanFamilies(out, kana, hangul);
    if (s == HB_SCRIPT_HIRAGANA || s == HB_SCRIPT_KATAKANA) return add({"Yu Gothic", "Meiryo", "MS Gothic"});
    if (s == HB_SCRIPT_HANGUL) return add({"Malgun Gothic", "Gulim"});
    if (s == HB_SCRIPT_BOPOMOFO) return add({"Microsoft JhengHei", "Microsoft YaHei"});
    if (isIndic(s)) return add({"Nirmala UI"});
    if (s == HB_SCRIPT_THAI || s == HB_SCRIPT_LAO || s == HB_SCRIPT_BUGINESE) return add({"Leelawadee UI"});
    if (s == HB_SCRIPT_KHMER) return add({"Leelawadee UI", "Khmer UI"});
    if (s == HB_SCRIPT_ETHIOPIC || s == HB_SCRIPT_NKO || s == HB_SCRIPT_TIFINAGH || s == HB_SCRIPT_VAI ||
        s == HB_SCRIPT_OSMANYA)
        return add({"Ebrima"});
    if (s == HB_SCRIPT_CHEROKEE || s == HB_SCRIPT_CANADIAN_SYLLABICS) return add({"Gadugi"});
    if (s == HB_SCRIPT_MYANMAR) return add({"Myanmar Text"});
    if (s == HB_SCRIPT_MONGOLIAN) return add({"Mongolian Baiti"});
    if (s == HB_SCRIPT_TIBETAN) return add({"Microsoft Himalaya"});
    if (s == HB_SCRIPT_YI) return add({"Microsoft Yi Baiti"});
    if (s == HB_SCRIPT_SYRIAC) return add({"Estrangelo Edessa", "Segoe UI Historic"});
    if (s == HB_SCRIPT_THAANA) return add({"MV Boli"});
    if (s == HB_SCRIPT_JAVANESE) return add({"Javanese Text"});
    if (s == HB_SCRIPT_ARABIC || s == HB_SCRIPT_HEBREW) return add({"Segoe UI", "Tahoma"});
    if (s == HB_SCRIPT_LATIN || s == HB_SCRIPT_GREEK || s == HB_SCRIPT_CYRILLIC || s == HB_SCRIPT_ARMENIAN ||
        s == HB_SCRIPT_GEORGIAN)
        return add({"Segoe UI"});
    if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN)
        return add({"Segoe UI", "Segoe UI Symbol", "Cambria Math", "Segoe UI Emoji"});
    return add({"Segoe UI Historic", "Segoe UI Symbol"});
#elif defined(__APPLE__)
    if (emojiCharacter(cp)) return add({"Apple Color Emoji", "Apple Symbols"});
    if (s == HB_SCRIPT_HAN) return hanFamilies(out, kana, hangul);
    if (s == HB_SCRIPT_HIRAGANA || s == HB_SCRIPT_KATAKANA)
        return add({"Hiragino Sans", "Hiragino Kaku Gothic ProN"});
    if (s == HB_SCRIPT_HANGUL) return add({"Apple SD Gothic Neo"});
    if (s == HB_SCRIPT_BOPOMOFO) return add({"PingFang TC"});
    if (s == HB_SCRIPT_DEVANAGARI) return add({"Kohinoor Devanagari", "Devanagari Sangam MN"});
    if (s == HB_SCRIPT_BENGALI) return add({"Kohinoor Bangla", "Bangla Sangam MN"});
    if (s == HB_SCRIPT_TELUGU) return add({"Kohinoor Telugu", "Telugu Sangam MN"});
    if (s == HB_SCRIPT_GUJARATI) return add({"Kohinoor Gujarati", "Gujarati Sangam MN"});
    if (s == HB_SCRIPT_ARABIC) return add({"Geeza Pro", "Arial"});
    if (s == HB_SCRIPT_HEBREW) return add({"Arial Hebrew", "Lucida Grande"});
    if (s == HB_SCRIPT_THAI) return add({"Thonburi", "Ayuthaya"});
    if (s == HB_SCRIPT_ETHIOPIC) return add({"Kefa"});
    if (s == HB_SCRIPT_TIBETAN) return add({"Kailasa"});
    if (s == HB_SCRIPT_CHEROKEE) return add({"Galvji", "Plantagenet Cherokee"});
    if (s == HB_SCRIPT_LATIN || s == HB_SCRIPT_GREEK || s == HB_SCRIPT_CYRILLIC || s == HB_SCRIPT_ARMENIAN ||
        s == HB_SCRIPT_GEORGIAN)
        return add({"Helvetica Neue", "Lucida Grande"});
    if (name) {
        out.push_back(std::string(name) + " Sangam MN");
        out.push_back(std::string(name) + " MN");
        return;
    }
    return add({"Helvetica Neue", "Apple Symbols", "STIX Two Math", "Apple Color Emoji"});
#else
    if (emojiCharacter(cp)) return add({"Noto Color Emoji", "Noto Emoji", "Symbola", "DejaVu Sans"});
    if (s == HB_SCRIPT_HAN) return hanFamilies(out, kana, hangul);
    if (s == HB_SCRIPT_HIRAGANA || s == HB_SCRIPT_KATAKANA)
        return add({"Noto Sans CJK JP", "Noto Serif CJK JP"});
    if (s == HB_SCRIPT_HANGUL) return add({"Noto Sans CJK KR", "Noto Serif CJK KR"});
    if (s == HB_SCRIPT_BOPOMOFO) return add({"Noto Sans CJK TC"});
    if (s == HB_SCRIPT_LATIN || s == HB_SCRIPT_GREEK || s == HB_SCRIPT_CYRILLIC)
        return add({"Noto Sans", "DejaVu Sans"});
    if (s == HB_SCRIPT_ARABIC)
        return add({"Noto Sans Arabic", "Noto Naskh Arabic", "Noto Sans Arabic UI", "Noto Naskh Arabic UI"});
    if (name) {
        const std::string n = name;
        out.push_back("Noto Sans " + n);
        out.push_back("Noto Sans " + n + " UI");
        out.push_back("Noto Serif " + n);
        out.push_back("Noto Looped " + n + " UI");
        return;
    }
    return add({"Noto Sans Symbols", "Noto Sans Symbols2", "Noto Sans Symbols 2", "Noto Sans Math",
                "DejaVu Sans", "Noto Color Emoji"});
#endif
}

void scriptFamilies(std::vector<std::string>& out, uint32_t cp, bool kana, bool hangul) {
    scriptFamilies(out, cp, kana, hangul, hb_unicode_script(hb_unicode_funcs_get_default(), cp));
}

// The script a character of no script of its own is mostly written with,
// where one is plain: CJK punctuation, symbols and full-width forms are
// set with Han, the dandas with Devanagari, the Arabic comma, semicolon,
// question mark and tatweel with Arabic. HB_SCRIPT_INVALID for the rest.
hb_script_t usualScript(uint32_t cp) {
    if ((cp >= 0x3000 && cp <= 0x303F) || cp == 0x30FB || cp == 0x30FC || (cp >= 0x3190 && cp <= 0x319F) ||
        (cp >= 0x31C0 && cp <= 0x31EF) || (cp >= 0x3200 && cp <= 0x33FF) || (cp >= 0xFE10 && cp <= 0xFE1F) ||
        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFFEF))
        return HB_SCRIPT_HAN;
    if (cp == 0x964 || cp == 0x965 || (cp >= 0xA830 && cp <= 0xA839)) return HB_SCRIPT_DEVANAGARI;
    if (cp == 0x60C || cp == 0x61B || cp == 0x61F || cp == 0x640) return HB_SCRIPT_ARABIC;
    return HB_SCRIPT_INVALID;
}

bool ofNoScript(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

} // namespace

std::string FaceName::display() const {
    if (family.empty()) return path + "#" + std::to_string(index);
    return style.empty() ? family : family + " " + style;
}

const std::vector<std::string>& fallbackFamilies() {
    static const std::vector<std::string> names = {
        "Arial Unicode MS", "Arial", "Helvetica", "Segoe UI", "DejaVu Sans", "Liberation Sans", "Noto Sans"};
    return names;
}

std::vector<std::string> fallbackFamiliesFor(uint32_t codePoint, bool kana, bool hangul) {
    std::vector<std::string> out;
    scriptFamilies(out, codePoint, kana, hangul);
    for (const std::string& n : fallbackFamilies())
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return out;
}

bool faceCovers(const std::string& path, int32_t index, uint32_t codePoint) {
    if (isLastResortPath(path)) {
        const FontDataPtr font = loadFontData(path, index);
        return font->ok && font->glyphFor(codePoint) != 0;
    }
    auto& cache = coverageCache();
    const auto key = std::make_pair(path, faceInFile(index));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, readCoverage(path, index)).first;
    return it->second.has(codePoint);
}

size_t coverageFacesRead() {
    return coverageCache().size();
}

std::string faceProblem(const std::string& path, int32_t index) {
    index = faceInFile(index);
    int64_t mtime = 0;
    uint64_t size = 0;
    if (!fileInfo(path, mtime, size)) return "the file cannot be read";
    if (size > kMaxFontFile) return "the file is larger than 64 MiB";
    std::vector<uint8_t> b;
    if (size < 12 || !readFileRange(path, 0, 12, b)) return "the file is too short for a font";
    uint64_t fontStart = 0;
    if (std::memcmp(b.data(), "ttcf", 4) == 0) {
        if (index < 0 || (uint32_t)index >= be32(b.data() + 8))
            return "the collection has no face " + std::to_string(index);
        if (!readFileRange(path, 12 + 4ull * (uint32_t)index, 4, b)) return "the collection is cut short";
        fontStart = be32(b.data());
        if (fontStart + 12 > size || !readFileRange(path, fontStart, 12, b))
            return "the collection is cut short";
    } else if (index != 0) {
        return "the file holds one face, not face " + std::to_string(index);
    }
    const uint32_t version = be32(b.data());
    if (version != 0x00010000 && std::memcmp(b.data(), "OTTO", 4) != 0 &&
        std::memcmp(b.data(), "true", 4) != 0)
        return "not a TrueType or OpenType font";
    const uint32_t numTables = be16(b.data() + 4);
    std::vector<uint8_t> dir;
    if (numTables > kMaxTables || fontStart + 12 + 16ull * numTables > size ||
        !readFileRange(path, fontStart + 12, 16 * numTables, dir))
        return "the table directory is damaged";
    bool glyf = false, cff = false, bitmaps = false, outside = false;
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* rec = dir.data() + 16 * i;
        if (uint64_t(be32(rec + 8)) + be32(rec + 12) > size) outside = true;
        glyf |= std::memcmp(rec, "glyf", 4) == 0;
        cff |= std::memcmp(rec, "CFF ", 4) == 0;
        cff |= std::memcmp(rec, "CFF2", 4) == 0;
        bitmaps |= std::memcmp(rec, "CBDT", 4) == 0 || std::memcmp(rec, "sbix", 4) == 0 ||
                   std::memcmp(rec, "EBDT", 4) == 0;
    }
    if (outside) return "a table lies outside the file (cut short)";
    if (!glyf && !cff && bitmaps) return "bitmap-only colour font (no outlines)";
    if (!glyf && !cff) return "no glyph outlines";
    return "a table failed the reader's checks";
}

bool reportUnusableFace(const std::string& key, const std::string& name, const std::string& reason) {
    if (!reportedFaces().insert(key).second) return false;
    logMessage("Quarnix font '%s' cannot be drawn (%s); its text is set in a fallback font", name.c_str(),
               reason.c_str());
    return true;
}

FallbackFonts::FallbackFonts(const std::vector<uint32_t>& text, int fontStyle) : style_(fontStyle) {
    for (uint32_t cp : text) {
        const hb_script_t s = hb_unicode_script(hb_unicode_funcs_get_default(), cp);
        if (!ofNoScript(s) &&
            std::find(lineScripts_.begin(), lineScripts_.end(), (uint32_t)s) == lineScripts_.end())
            lineScripts_.push_back((uint32_t)s);
        kana_ |= (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) ||
                 (cp >= 0xFF66 && cp <= 0xFF9F);
        hangul_ |= (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1100 && cp <= 0x11FF) ||
                   (cp >= 0x3130 && cp <= 0x318F);
    }
}

void FallbackFonts::useOnly(std::vector<std::string> families) {
    only_ = true;
    onlyFamilies_ = std::move(families);
}

FaceName FallbackFonts::nameOf(const FontData* font) const {
    auto it = names_.find(font);
    if (it != names_.end()) return it->second;
    FaceName n;
    if (font) {
        n.path = font->path.empty() ? font->key : font->path;
        const size_t hash = font->key.rfind('#');
        if (!font->path.empty() && hash != std::string::npos)
            n.index = std::atoi(font->key.c_str() + hash + 1);
    }
    return n;
}

FontDataPtr FallbackFonts::load(const std::string& path, int32_t index, const std::string& family,
                                const std::string& style) {
    const std::string key = path + "#" + std::to_string(index);
    auto it = loaded_.find(key);
    if (it != loaded_.end()) return it->second;
    FontDataPtr font = loadFontData(path, index);
    FaceName n{family, style, path, index};
    if (!font->ok) {
        reportUnusableFace(font->key, n.display(), faceProblem(path, index));
        font = nullptr;
    } else {
        names_[font.get()] = n;
    }
    loaded_[key] = font;
    return font;
}

namespace {

// The font draws the code point with a glyph it can use.
bool draws(const FontDataPtr& font, uint32_t cp) {
    if (!font) return false;
    const int g = font->glyphFor(cp);
    return g != 0 && (font->glyphUsable(g) || colourGlyph(*font, g));
}

// The font draws the code point as a colour glyph.
bool drawsInColour(const FontDataPtr& font, uint32_t cp) {
    return font && colourGlyph(*font, font->glyphFor(cp));
}

} // namespace

int32_t FallbackFonts::familyIndex(const std::string& family) {
    auto it = familyIndex_.find(family);
    if (it == familyIndex_.end()) it = familyIndex_.emplace(family, findFamily(family)).first;
    return it->second;
}

FontDataPtr FallbackFonts::fromFamily(const std::string& family, uint32_t cp) {
    const int32_t i = familyIndex(family);
    if (i < 0) return nullptr;
    const FontFamily& fam = families()[(size_t)i];
    const FontFace* face = bestFace(fam, style_);
    if (!face || !faceCovers(face->path, face->index, cp)) return nullptr;
    FontDataPtr font = load(face->path, face->index, fam.name, face->style);
    return draws(font, cp) ? font : nullptr;
}

FontDataPtr FallbackFonts::fromCatalogue(uint32_t cp, bool textOnly) {
    // One face per family (of the text's style), in the catalogue's order;
    // the character maps read here stay known for the rest of the process.
    for (const FontFamily& fam : families()) {
        const FontFace* face = bestFace(fam, style_);
        if (!face || !faceCovers(face->path, face->index, cp)) continue;
        FontDataPtr font = load(face->path, face->index, fam.name, face->style);
        if (draws(font, cp) && !(textOnly && drawsInColour(font, cp))) return font;
    }
    return nullptr;
}

FontDataPtr FallbackFonts::find(uint32_t cp) {
    auto it = found_.find(cp);
    if (it != found_.end()) return it->second;
    FontDataPtr font;
    for (const std::string& family : only_ ? onlyFamilies_ : fallbackFamiliesFor(cp, kana_, hangul_))
        if ((font = fromFamily(family, cp))) break;
    if (!font && !only_) font = fromCatalogue(cp);
    if (!font) font = lastResort(cp);
    found_.emplace(cp, font);
    return font;
}

FontDataPtr FallbackFonts::lastResort(uint32_t cp) {
    FontDataPtr font = load(lastResortPath(), 0, kLastResortFamily, "Regular");
    return draws(font, cp) ? font : nullptr;
}

FontDataPtr FallbackFonts::findInLine(uint32_t cp, uint32_t script) {
    const auto key = std::make_pair(cp, script);
    auto it = foundInLine_.find(key);
    if (it != foundInLine_.end()) return it->second;
    FontDataPtr found;
    if (!only_) {
        // The run's script, the line's others, the character's usual one.
        std::vector<uint32_t> scripts;
        if (!ofNoScript((hb_script_t)script)) scripts.push_back(script);
        for (uint32_t s : lineScripts_)
            if (std::find(scripts.begin(), scripts.end(), s) == scripts.end()) scripts.push_back(s);
        const hb_script_t usual = usualScript(cp);
        if (usual != HB_SCRIPT_INVALID &&
            std::find(scripts.begin(), scripts.end(), (uint32_t)usual) == scripts.end())
            scripts.push_back((uint32_t)usual);
        std::vector<std::string> names;
        for (uint32_t s : scripts) scriptFamilies(names, cp, kana_, hangul_, (hb_script_t)s);
        std::set<std::string> tried;
        for (const std::string& family : names) {
            if (!tried.insert(family).second) continue;
            if (FontDataPtr font = fromFamily(family, cp))
                if (!drawsInColour(font, cp)) {
                    found = font;
                    break;
                }
        }
    }
    if (!found) found = findText(cp);
    foundInLine_.emplace(key, found);
    return found;
}

FontDataPtr FallbackFonts::emoji(uint32_t cp) {
    if (only_) return nullptr;
    std::vector<std::string> names;
    scriptFamilies(names, 0x1F600, false, false);
    for (const std::string& family : names)
        if (FontDataPtr font = fromFamily(family, cp))
            if (colourGlyph(*font, font->glyphFor(cp))) return font;
    return nullptr;
}

FontDataPtr FallbackFonts::findText(uint32_t cp) {
    auto it = foundText_.find(cp);
    if (it != foundText_.end()) return it->second;
    FontDataPtr font;
    for (const std::string& family : only_ ? onlyFamilies_ : fallbackFamiliesFor(cp, kana_, hangul_)) {
        font = fromFamily(family, cp);
        if (font && !drawsInColour(font, cp)) break;
        font = nullptr;
    }
    if (!font && !only_) font = fromCatalogue(cp, true);
    if (!font) font = lastResort(cp);
    if (!font) font = find(cp);
    foundText_.emplace(cp, font);
    return font;
}

GlyphChoice resolveGlyph(uint32_t codePoint, const FontDataPtr& chosen, float size, FallbackFonts& fallback,
                         uint32_t next) {
    GlyphChoice choice{chosen, 0, chosen && chosen->ok ? chosen->scaleFor(size) : 0.f};
    if (!chosen || !chosen->ok) return choice;
    const int g = chosen->glyphFor(codePoint);
    const bool asEmoji = codePoint != 0x20 && presentationOf(codePoint, next) == Presentation::Emoji;
    if (asEmoji && !(g != 0 && colourGlyph(*chosen, g)))
        if (FontDataPtr font = fallback.emoji(codePoint)) {
            choice.font = font;
            choice.glyph = font->glyphFor(codePoint);
            choice.scale = font->scaleFor(size);
            return choice;
        }
    if (codePoint == 0x20 || (g != 0 && (chosen->glyphUsable(g) || colourGlyph(*chosen, g)))) {
        choice.glyph = g;
        return choice;
    }
    if (g != 0)
        reportUnusableFace(chosen->key, fallback.nameOf(chosen.get()).display(),
                           bitmapOnlyFace(*chosen) ? "colour bitmaps that cannot be read"
                                                   : "glyph outlines that fail the reader's checks");
    if (FontDataPtr font = asEmoji ? fallback.find(codePoint) : fallback.findText(codePoint)) {
        choice.font = font;
        choice.glyph = font->glyphFor(codePoint);
        choice.scale = font->scaleFor(size);
        return choice;
    }
    choice.glyph = g; // drawn empty, or the missing-glyph shape
    return choice;
}

GlyphChoice resolveInLine(uint32_t codePoint, const FontDataPtr& chosen,
                          const std::vector<FontDataPtr>& lineFaces, uint32_t runScript, float size,
                          FallbackFonts& fallback, uint32_t next) {
    if (!chosen || !chosen->ok ||
        (codePoint != 0x20 && presentationOf(codePoint, next) == Presentation::Emoji))
        return resolveGlyph(codePoint, chosen, size, fallback, next);
    auto pick = [&](const FontDataPtr& font) {
        return GlyphChoice{font, font->glyphFor(codePoint), font->scaleFor(size)};
    };
    // Shown as text: the first face of the line that draws it, unless only
    // as a colour glyph (the chosen face is the user's, whatever it draws).
    for (const FontDataPtr& font : lineFaces)
        if (font && font->ok && draws(font, codePoint) && (font == chosen || !drawsInColour(font, codePoint)))
            return pick(font);
    if (draws(chosen, codePoint)) return pick(chosen);
    if (FontDataPtr font = fallback.findInLine(codePoint, runScript)) return pick(font);
    // None has it: the chosen face is reported and draws its glyph 0.
    return resolveGlyph(codePoint, chosen, size, fallback, next);
}

std::string missingCharactersText(const std::vector<uint32_t>& missing) {
    if (missing.empty()) return std::string();
    constexpr size_t kListed = 64; // keeps the line well inside the log's 1023 bytes
    std::string out =
        std::to_string(missing.size()) +
        (missing.size() == 1 ? " character has no font here:" : " characters have no font here:");
    for (size_t i = 0; i < missing.size() && i < kListed; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, " U+%04X", (unsigned)missing[i]);
        out += code;
    }
    if (missing.size() > kListed) out += " and " + std::to_string(missing.size() - kListed) + " more";
    return out;
}

bool reportMissingCharacters(const std::string& text, const std::vector<uint32_t>& missing) {
    if (missing.empty()) return false;
    const std::string message = missingCharactersText(missing);
    // The texts reported lately: a text built again (another size, style,
    // weight, or an instance showing the same text) is not reported again.
    static std::mutex mutex;
    static auto* recent = new std::deque<std::string>(); // never destroyed
    const std::string key = message + '\n' + text;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (std::find(recent->begin(), recent->end(), key) != recent->end()) return false;
        recent->push_back(key);
        if (recent->size() > 32) recent->pop_front();
    }
    logMessage("Quarnix: %s", message.c_str());
    return true;
}

FontDataPtr substituteFace(const std::string& avoid, FaceName& name) {
    const std::vector<FontFamily>& all = families();
    auto tryFamily = [&](int32_t i) -> FontDataPtr {
        if (i < 0) return nullptr;
        const FontFace* face = bestFace(all[(size_t)i], kStyleRegular);
        if (!face) return nullptr;
        FontDataPtr font = loadFontData(face->path, face->index);
        if (font->key == avoid) return nullptr;
        if (!font->ok) {
            reportUnusableFace(font->key, all[(size_t)i].name + " " + face->style,
                               faceProblem(face->path, face->index));
            return nullptr;
        }
        name = FaceName{all[(size_t)i].name, face->style, face->path, face->index};
        return font;
    };
    std::vector<std::string> names = {"Arial", "Helvetica", "DejaVu Sans", "Segoe UI"};
    names.insert(names.end(), fallbackFamilies().begin(), fallbackFamilies().end());
    for (const std::string& n : names)
        if (FontDataPtr f = tryFamily(findFamily(n))) return f;
    // Any family at all, but not a long hunt through broken files.
    for (int32_t i = 0; i < (int32_t)all.size() && i < 64; ++i)
        if (FontDataPtr f = tryFamily(i)) return f;
    return nullptr;
}

} // namespace kt::fonts
