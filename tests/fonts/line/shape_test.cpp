// Shaped strips: glyphs and positions against HarfBuzz's own command-line
// shaper (hb-shape, run at test time on the installed fonts), the old
// per-letter kerning placement for texts that need no shaping, letter cells
// of clusters, and hostile texts and fonts.
#include "fonts/line/shape.h"
#include "fonts/line/strip.h"
#include "support/files.h"
#include "tests/fonts/test_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace kt::fonts;

namespace {

// Families of the Debian font packages these tests rely on.
constexpr const char* kDevanagariFamily = "Noto Sans Devanagari UI"; // fonts-noto-ui-core

using kt::test::req;

struct HbGlyph {
    int id = 0;
    uint32_t cluster = 0;
    int dx = 0, dy = 0, ax = 0;
};

using kt::test::shellQuote;

bool haveHbShape() {
    return kt::test::runUtf8Command("hb-shape --version >/dev/null 2>&1 && echo yes", false)
               .output.find("yes") != std::string::npos;
}

// hb-shape's glyphs of `text` in a font file, left to right (its default
// clusters are code point indices).
std::vector<HbGlyph> hbShape(const FontData& font, const std::string& text, const char* direction) {
    const std::string cmd =
        "hb-shape --no-glyph-names --output-format=json --direction=" + std::string(direction) +
        " --face-index=" + font.key.substr(font.key.rfind('#') + 1) + " " + shellQuote(font.path) + " " +
        shellQuote(text);
    const std::string out = kt::test::runUtf8Command(cmd, false).output;
    std::vector<HbGlyph> glyphs;
    for (size_t at = out.find("{\"g\":"); at != std::string::npos; at = out.find("{\"g\":", at + 1)) {
        HbGlyph g;
        auto num = [&](const char* name) {
            const size_t p = out.find(std::string("\"") + name + "\":", at);
            return p == std::string::npos ? 0 : std::atoi(out.c_str() + p + std::strlen(name) + 3);
        };
        g.id = num("g");
        g.cluster = (uint32_t)num("cl");
        g.dx = num("dx");
        g.dy = num("dy");
        g.ax = num("ax");
        glyphs.push_back(g);
    }
    return glyphs;
}

// A piece of a line as hb-shape sets it: its text, direction and the index
// of its first code point in the whole line.
struct Piece {
    std::string text;
    const char* direction;
    uint32_t first;
};

// Checks the strip's glyphs against hb-shape's output of the pieces, laid
// side by side from the left: ids, clusters and positions within 1/64 px.
void expectLikeHbShape(const Strip& s, const FontData& font, const std::vector<Piece>& pieces,
                       const std::string& name) {
    std::vector<HbGlyph> want;
    for (const Piece& p : pieces)
        for (HbGlyph g : hbShape(font, p.text, p.direction)) {
            g.cluster += p.first;
            want.push_back(g);
        }
    ASSERT_FALSE(want.empty()) << name << ": hb-shape printed nothing";
    ASSERT_EQ(s.glyphs.size(), want.size()) << name;
    const float scale = font.scaleFor(s.size);
    float pen = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const PlacedGlyph& g = s.glyphs[i];
        EXPECT_EQ(g.id, want[i].id) << name << ", glyph " << i;
        EXPECT_EQ(g.cluster, want[i].cluster) << name << ", glyph " << i;
        EXPECT_FALSE(g.fallback) << name << ", glyph " << i;
        EXPECT_NEAR(g.x - s.originX, pen + want[i].dx * scale, 1.f / 64) << name << ", glyph " << i;
        EXPECT_NEAR(g.y, s.baseline - want[i].dy * scale, 1.f / 64) << name << ", glyph " << i;
        pen += want[i].ax * scale;
    }
    EXPECT_NEAR(s.period, pen, 1.f / 64) << name;
}

TEST(Shaping, WordsAndLinesAsHbShapeSetsThem) {
    KT_NEED(haveHbShape(), "hb-shape (libharfbuzz-bin)");
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    KT_REQUIRE_FONT(deva, kDevanagariFamily);
    struct Case {
        const char* name;
        const FontData* font;
        std::string text;
        std::vector<Piece> pieces; // left to right
        uint8_t paragraph;
    } cases[] = {
        // سلام: seen, lam-alef ligature, meem in their joined forms
        {"Arabic word",
         dejavu.get(),
         "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
         {{"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "rtl", 0}},
         1},
        // שלום, set right to left
        {"Hebrew word",
         dejavu.get(),
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
         {{"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "rtl", 0}},
         1},
        {"fi ligature", dejavu.get(), "fine office", {{"fine office", "ltr", 0}}, 0},
        // हिन्दी: the vowel sign i before its consonant, a conjunct
        {"Devanagari word",
         deva.get(),
         "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80",
         {{"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80", "ltr", 0}},
         0},
        // مرحبا Hello World بالعالم: the Latin words inside the Arabic line
        {"Latin inside Arabic",
         dejavu.get(),
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 Hello World "
         "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
         {{"\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85", "rtl", 18},
          {" ", "rtl", 17},
          {"Hello World", "ltr", 6},
          {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 ", "rtl", 0}},
         1},
        // שלום 123 עולם: the number reads left to right inside the Hebrew
        {"digits inside Hebrew",
         dejavu.get(),
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
         {{" \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", "rtl", 8},
          {"123", "ltr", 5},
          {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ", "rtl", 0}},
         1},
        // مرحبا 2026: European digits inside Arabic read left to right
        {"digits inside Arabic",
         dejavu.get(),
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 2026",
         {{"2026", "ltr", 6}, {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 ", "rtl", 0}},
         1},
        // (abc) inside Hebrew: the brackets mirror with the line
        {"brackets inside Hebrew",
         dejavu.get(),
         "\xD7\x90 (\xD7\x91) \xD7\x92",
         {{"\xD7\x90 (\xD7\x91) \xD7\x92", "rtl", 0}},
         1},
    };
    for (const Case& c : cases) {
        auto s =
            buildStrip(req(c.text, c.font == deva.get() ? kDevanagariFamily : kt::test::kDejaVuFamily, 64));
        ASSERT_TRUE(s->ok) << c.name;
        EXPECT_EQ(s->paragraphLevel, c.paragraph) << c.name;
        expectLikeHbShape(*s, *c.font, c.pieces, c.name);
    }
    // The ligatures really formed: one glyph for "fi" and for "ffi".
    auto s = buildStrip(req("fine office", kt::test::kDejaVuFamily, 64));
    EXPECT_EQ(s->glyphs.size(), 8u) << "fi and ffi as ligatures";
}

// Texts that need no shaping keep the placement of the per-letter kerning
// layout: advance plus the pair adjustment of the glyph library, no
// adjustment between fonts.
TEST(Shaping, UnshapedTextsKeepTheirPlaces) {
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    KT_REQUIRE_FONT(cjk, kt::test::kCffFamily);
    KT_REQUIRE_FONT(liberation, kt::test::kLatinFamily);
    struct Case {
        const char* family;
        std::string text;
    } cases[] = {
        {kt::test::kDejaVuFamily, "AVATAR Wavy Type, 2026! To LT"},
        {kt::test::kLatinFamily, "AVATAR Wavy Type, P. Yo"},
        {kt::test::kDejaVuFamily, "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                                  "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5"}, // Καλημέρα κόσμε
        {kt::test::kDejaVuFamily, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                                  "\xD0\xBC\xD0\xB8\xD1\x80"}, // Привет, мир
        {kt::test::kCffFamily, "\xE6\xB0\xB8\xE5\x92\x8C\xE4\xB9\x9D\xE5\xB9\xB4 AVA"}, // 永和九年
        {kt::test::kDejaVuFamily, "AV\xE6\xB0\xB8\xE5\x92\x8C"
                                  "AV"}, // CJK from the fallback font
    };
    for (const Case& c : cases) {
        for (float spacing : {0.f, 0.15f}) {
            StripRequest r = req(c.text, c.family, 96);
            r.letterSpacing = spacing;
            auto s = buildStrip(r);
            ASSERT_TRUE(s->ok) << c.text;
            const FontDataPtr chosen = c.family == std::string(kt::test::kCffFamily)     ? cjk
                                       : c.family == std::string(kt::test::kLatinFamily) ? liberation
                                                                                         : dejavu;
            const std::vector<uint32_t> cps = stripCodePoints(c.text);
            ASSERT_EQ(s->glyphs.size(), cps.size()) << c.text;
            ASSERT_EQ(s->cells.size(), cps.size() + 1) << c.text;
            std::lock_guard<std::mutex> lock(stripBuilderMutex());
            FallbackFonts slot(cps);
            float pen = 0;
            GlyphChoice prev;
            for (size_t i = 0; i < cps.size(); ++i) {
                const GlyphChoice g = resolveGlyph(cps[i], chosen, 96, slot);
                if (i > 0 && prev.font == g.font)
                    pen += (float)g.font->kerning(prev.glyph, g.glyph) * g.scale;
                EXPECT_EQ(s->glyphs[i].id, g.glyph) << c.text << ", letter " << i;
                EXPECT_NEAR(s->glyphs[i].x - s->originX, pen, 1.f / 64) << c.text << ", letter " << i;
                EXPECT_NEAR(s->cells[i], pen, 1.f / 64) << c.text << ", letter " << i;
                pen += (float)g.font->advance(g.glyph) * g.scale + spacing * 96;
                prev = g;
            }
            EXPECT_NEAR(s->period, pen, 1.f / 64) << c.text;
        }
    }
}

// Letter cells follow clusters left to right: a ligature or a letter with
// its marks is one cell.
TEST(Shaping, LetterCellsAreClustersInVisualOrder) {
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    KT_REQUIRE_FONT(deva, kDevanagariFamily);
    struct Case {
        const char* name;
        const char* family;
        std::string text;
        size_t cells;
    } cases[] = {
        {"Arabic with the lam-alef ligature", kt::test::kDejaVuFamily, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 3},
        {"Arabic letters with vowel marks", kt::test::kDejaVuFamily,
         "\xD9\x83\xD9\x8E\xD8\xAA\xD9\x8E\xD8\xA8\xD9\x8E", 3}, // كَتَبَ
        {"fi ligature", kt::test::kDejaVuFamily, "fig", 2},
        {"q with an acute accent", kt::test::kDejaVuFamily, "aq\xCC\x81z", 3},
        // हि, न्, दी: each consonant with its vowel sign or virama
        {"Devanagari syllables", kDevanagariFamily,
         "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80", 3},
        {"direction controls take no cell", kt::test::kDejaVuFamily,
         "a\xE2\x80\xAB"
         "b\xE2\x80\xAC"
         "c",
         3},
    };
    for (const Case& c : cases) {
        auto s = buildStrip(req(c.text, c.family));
        ASSERT_TRUE(s->ok) << c.name;
        EXPECT_EQ(s->cells.size(), c.cells + 1) << c.name;
        for (size_t i = 0; i + 1 < s->cells.size(); ++i) EXPECT_LT(s->cells[i], s->cells[i + 1]) << c.name;
        EXPECT_EQ(s->cells.back(), s->period) << c.name;
        // The glyphs of one cluster follow each other: a cluster is never
        // split over two cells.
        for (size_t i = 0; i < s->glyphs.size(); ++i)
            for (size_t j = i + 2; j < s->glyphs.size(); ++j) {
                if (s->glyphs[j].cluster == s->glyphs[i].cluster) {
                    EXPECT_EQ(s->glyphs[j - 1].cluster, s->glyphs[i].cluster) << c.name << ", glyph " << j;
                }
            }
    }
}

// Hostile texts: a strip with sane numbers, never a crash or a hang.
TEST(Shaping, HostileTextsGiveSaneStrips) {
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    std::string mixed;
    for (int i = 0; i < 2000; ++i) {
        static const char* const parts[] = {"a",
                                            "\xD7\x90",
                                            "\xD8\xB3",
                                            "1",
                                            "(",
                                            ")",
                                            " ",
                                            "\xE2\x80\xAB",
                                            "\xE2\x81\xA7",
                                            "\xE2\x81\xA9",
                                            "\xCC\x81",
                                            "\xD9\x8E",
                                            "\xE2\x80\xAE"};
        mixed += parts[(i * 7 + i / 13) % 13];
    }
    std::string controls;
    for (int i = 0; i < 300; ++i)
        controls += "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA8";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"unpaired surrogates", "a\xED\xA0\x80"
                                "b\xED\xBF\xBF\xD7\x90"},
        {"isolated combining marks", "\xCC\x81\xCC\x82 \xD9\x8E\xD9\x8E abc \xE0\xA5\x80"},
        {"bidi controls only", controls},
        {"2000 mixed-direction letters", mixed},
        {"isolates left open", "\xE2\x81\xA7\xE2\x81\xA8\xD7\x90 abc \xE2\x80\xAE x"},
    };
    for (const Case& c : cases) {
        auto s = buildStrip(req(c.text, kt::test::kDejaVuFamily, 24));
        ASSERT_TRUE(s->ok) << c.name;
        EXPECT_GE(s->cells.size(), 2u) << c.name;
        EXPECT_LE(s->cells.size(), kMaxStripLetters + 1) << c.name;
        EXPECT_GE(s->period, 1.f) << c.name;
        EXPECT_EQ(s->cells.back(), s->period) << c.name;
        for (size_t i = 0; i + 1 < s->cells.size(); ++i) EXPECT_LE(s->cells[i], s->cells[i + 1]) << c.name;
        const size_t letters = stripCodePoints(c.text).size();
        for (const PlacedGlyph& g : s->glyphs) {
            EXPECT_LT(g.cluster, letters) << c.name;
            EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y)) << c.name;
        }
        EXPECT_EQ(s->pixels.size(), (size_t)s->texW * s->texH) << c.name;
    }
}

// Big-endian table directory reading for the damaged-font case.
uint32_t be32At(const std::vector<uint8_t>& b, size_t o) {
    return (uint32_t)b[o] << 24 | (uint32_t)b[o + 1] << 16 | (uint32_t)b[o + 2] << 8 | b[o + 3];
}

// Shaping tables overwritten with noise: a strip or `ok` false, glyph ids
// inside the face.
TEST(Shaping, DamagedShapingTables) {
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    std::vector<uint8_t> file;
    ASSERT_TRUE(kt::readFile(dejavu->path, file, 64u << 20));
    const uint16_t tables = (uint16_t)(file[4] << 8 | file[5]);
    std::vector<std::pair<uint32_t, uint32_t>> shaping; // offset, length
    for (uint16_t t = 0; t < tables; ++t) {
        const size_t rec = 12 + 16 * (size_t)t;
        const std::string tag(file.begin() + (std::ptrdiff_t)rec, file.begin() + (std::ptrdiff_t)rec + 4);
        if (tag == "GSUB" || tag == "GPOS" || tag == "GDEF")
            shaping.emplace_back(be32At(file, rec + 8), be32At(file, rec + 12));
    }
    ASSERT_EQ(shaping.size(), 3u) << "DejaVu Sans has GSUB, GPOS and GDEF";
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int variant = 0; variant < 12; ++variant) {
        std::vector<uint8_t> bytes = file;
        for (const auto& [offset, length] : shaping) {
            // Headers, offsets and lookups: the first bytes, then a spray.
            for (uint32_t i = 0; i < std::min<uint32_t>(length, 64); ++i)
                if (next() % 3 == 0) bytes[offset + i] = (uint8_t)(next() >> 24);
            for (int k = 0; k < 200; ++k) bytes[offset + next() % length] = (uint8_t)(next() >> 24);
        }
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        FontDataPtr font =
            fontDataFromBytes("damaged-shaping#" + std::to_string(variant), std::move(bytes), 0);
        if (!font->ok) continue;
        for (const char* text :
             {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 office AVA", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12"}) {
            auto s = buildStripInFont(font, req(text, "", 24), 4096);
            if (!s->ok) continue;
            for (const PlacedGlyph& g : s->glyphs) {
                EXPECT_GE(g.id, 0);
                EXPECT_LT(g.id, font->numGlyphs);
                EXPECT_TRUE(std::isfinite(g.x));
            }
            EXPECT_GE(s->period, 1.f);
        }
    }
}

} // namespace
