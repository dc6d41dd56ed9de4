// Fonts for what the chosen face cannot draw: a face that cannot be loaded
// is replaced (never a blank layer, logged once), characters it lacks come
// from the families of their script, then from any face that has them.
#include "fonts/line/fallback.h"
#include "fonts/catalogue/catalogue.h"
#include "fonts/line/strip.h"
#include "support/files.h"
#include "tests/common/common.h"
#include "tests/fonts/test_fonts.h"
// after test_fonts.h, whose kt::test code names kt::fonts as "fonts"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace kt::fonts;
using kt::test::req;
using kt::test::fonts::fixtureDir;

// Texels at or above the outline value: the strip shows ink.
size_t inkTexels(const Strip& s) {
    return (size_t)std::count_if(s.pixels.begin(), s.pixels.end(), [](uint8_t v) { return v >= 128; });
}

FontFace fixtureFace(const std::string& path, int32_t index, const std::string& family) {
    FontFace f;
    f.path = path;
    f.index = index;
    f.family = family;
    f.style = "Regular";
    return f;
}

// A face that cannot be loaded never leaves the layer blank: the text is set
// in a substitute face, the strip says why, and the log says it once per face.
TEST(NeverBlank, FacesThatCannotBeLoadedAreReplacedAndLoggedOnce) {
    KT_NEED(!families().empty(), "an installed font");
    struct Case {
        std::string path;
        int32_t index;
        const char* reason;
    } cases[] = {
        // Only `name` and `OS/2`: a catalogue fixture without outlines.
        {fixtureDir("catalogue") + "/fixture-sans-regular.ttf", 0, "no glyph outlines"},
        {fixtureDir("catalogue") + "/fixture-sans.ttc", 7, "the collection has no face 7"},
        {fixtureDir() + "/no-such-font.ttf", 0, "the file cannot be read"},
        {fixtureDir() + "/make_fixtures.py", 0, "not a TrueType or OpenType font"},
    };
    kt::test::LogCapture log;
    for (const Case& c : cases) {
        log.clear();
        const FontFace face = fixtureFace(c.path, c.index, "Unloadable " + std::to_string(&c - cases));
        auto s = buildStripInFace(face, req("Hi", ""));
        ASSERT_TRUE(s->ok) << c.path;
        EXPECT_GT(inkTexels(*s), 0u) << c.path << ": the text shows";
        EXPECT_NE(s->facePath, c.path) << "set in a substitute face";
        EXPECT_FALSE(s->faceFamily.empty());
        EXPECT_NE(s->problem.find(c.reason), std::string::npos) << s->problem;
        EXPECT_NE(s->problem.find(face.family), std::string::npos) << s->problem;
        const std::vector<std::string> logged = log.lines();
        ASSERT_EQ(logged.size(), 1u) << c.path;
        EXPECT_EQ(logged[0].rfind("Quarnix", 0), 0u) << logged[0];
        EXPECT_NE(logged[0].find(face.family), std::string::npos) << logged[0];
        EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
        // Once per face: the next build of the same face logs nothing.
        auto again = buildStripInFace(face, req("Hello", ""));
        EXPECT_TRUE(again->ok);
        EXPECT_EQ(log.lines().size(), 1u) << c.path;
    }
}

// A face that loads but whose outline of one letter the loader refused: that
// letter comes from a fallback face, the others from the face, and the log
// says once why.
TEST(NeverBlank, ARefusedOutlineComesFromAFallbackFace) {
    KT_NEED(!families().empty(), "an installed font");
    const FontFace face =
        fixtureFace(fixtureDir("colour") + "/refused-glyph.ttf", 0, "Fixture Refused Glyph");
    kt::test::LogCapture log;
    auto s = buildStripInFace(face, req("ABAB", ""));
    auto again = buildStripInFace(face, req("BA", ""));
    const std::vector<std::string> logged = log.lines();
    ASSERT_TRUE(s->ok);
    EXPECT_TRUE(s->problem.empty()) << s->problem;
    EXPECT_EQ(s->facePath, face.path);
    ASSERT_EQ(s->glyphs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s->glyphs[i].face == 0, i % 2 == 1) << "A from a fallback face, B from the face: " << i;
        EXPECT_NE(s->glyphs[i].id, 0);
    }
    EXPECT_FALSE(s->faces.at(s->glyphs[0].face).family.empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Fixture Refused Glyph"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("glyph outlines that fail the reader's checks"), std::string::npos) << logged[0];
}

// --- fallback per character ---------------------------------------------------

// The face that drew glyph i, as the strip names it.
const StripFace& faceOf(const Strip& s, size_t i) {
    return s.faces.at(s.glyphs.at(i).face);
}

// Glyph ids hb-shape gives for `text` in one face of a font file.
std::vector<int> hbShapeIds(const std::string& path, int32_t index, const std::string& text) {
    const kt::test::CommandRun r =
        kt::test::runUtf8Command("hb-shape --no-glyph-names --no-positions --no-clusters "
                                 "--face-index=" +
                                     std::to_string(index) + " '" + path + "' '" + text + "'",
                                 false);
    std::vector<int> ids;
    for (size_t i = 0; i < r.output.size();) {
        if (std::isdigit((unsigned char)r.output[i])) {
            size_t end = i;
            ids.push_back(std::stoi(r.output.substr(i), &end));
            i += end;
        } else {
            ++i;
        }
    }
    return ids;
}

// The family fontconfig gives a face of a file (its first family name).
std::string fcFamily(const std::string& path, int32_t index) {
    std::string out =
        kt::test::runUtf8Command(
            "fc-query --index=" + std::to_string(index) + " --format='%{family[0]}' '" + path + "'", false)
            .output;
    return out;
}

// Han characters in a Latin face come from a CJK face: Simplified Chinese by
// default, the Japanese face when the text has kana, the Korean one when it
// has Hangul. The glyph ids are those hb-shape gives in that face, and
// fontconfig names the face as expected.
TEST(FallbackPerCharacter, HanFollowsTheTextsKanaOrHangul) {
    KT_REQUIRE_FONT(latin, kt::test::kLatinFamily);
    KT_NEED(findFamily("Noto Sans CJK SC") >= 0 && findFamily("Noto Sans CJK JP") >= 0 &&
                findFamily("Noto Sans CJK KR") >= 0,
            "the Noto Sans CJK faces (fonts-noto-cjk)");
    KT_NEED(kt::test::runUtf8Command("hb-shape --version", false).status == 0, "hb-shape (libharfbuzz-bin)");
    struct Case {
        std::string text;   // set in the Latin face
        size_t from, count; // glyphs that come from the CJK face (left to right)
        std::string han;    // those glyphs' text, shaped by hb-shape alone
        const char* family; // the CJK face expected
    } cases[] = {
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 0, 3, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "Noto Sans CJK SC"}, // 日本語
        {"AB \xE3\x81\xB2\xE7\x9B\xB4\xE9\xAA\xA8", 3, 3, "\xE3\x81\xB2\xE7\x9B\xB4\xE9\xAA\xA8",
         "Noto Sans CJK JP"}, // ひ直骨
        {"\xED\x95\x9C\xE7\x9B\xB4\xE9\xAA\xA8", 0, 3, "\xED\x95\x9C\xE7\x9B\xB4\xE9\xAA\xA8",
         "Noto Sans CJK KR"}, // 한直骨
    };
    std::shared_ptr<const Strip> s0;
    for (const Case& c : cases) {
        auto s = buildStrip(req(c.text, kt::test::kLatinFamily));
        if (!s0) s0 = s;
        ASSERT_TRUE(s->ok) << c.text;
        EXPECT_EQ(s->faceFamily, kt::test::kLatinFamily) << "the chosen face sets the text";
        ASSERT_GE(s->glyphs.size(), c.from + c.count) << c.text;
        const StripFace& cjk = faceOf(*s, c.from);
        EXPECT_EQ(cjk.family, c.family) << c.text;
        EXPECT_EQ(fcFamily(cjk.path, cjk.index), c.family) << "fontconfig names the face the same";
        const std::vector<int> expected = hbShapeIds(cjk.path, cjk.index, c.han);
        ASSERT_EQ(expected.size(), c.count) << c.text;
        for (size_t k = 0; k < c.count; ++k) {
            EXPECT_EQ(s->glyphs[c.from + k].id, expected[k]) << c.text << ", glyph " << k;
            EXPECT_TRUE(s->glyphs[c.from + k].fallback);
            EXPECT_EQ(&faceOf(*s, c.from + k), &cjk) << "one face for the run";
        }
    }
    // A bold text takes the bold face of the fallback family.
    StripRequest bold = req("A\xE6\x97\xA5", kt::test::kLatinFamily);
    bold.fontStyle = kStyleBold;
    auto b = buildStrip(bold);
    ASSERT_TRUE(b->ok);
    ASSERT_EQ(b->glyphs.size(), 2u);
    EXPECT_EQ(b->faceStyle, "Bold");
    const StripFace& boldCjk = faceOf(*b, 1);
    EXPECT_EQ(boldCjk.family, "Noto Sans CJK SC");
    EXPECT_EQ(boldCjk.style, "Bold");
    EXPECT_NE(kt::test::runUtf8Command("fc-query --index=" + std::to_string(boldCjk.index) +
                                           " --format='%{weight}' '" + boldCjk.path + "'",
                                       false)
                  .output,
              kt::test::runUtf8Command("fc-query --index=" + std::to_string(faceOf(*s0, 0).index) +
                                           " --format='%{weight}' '" + faceOf(*s0, 0).path + "'",
                                       false)
                  .output)
        << "fontconfig sees another weight";
    // The regional faces really differ here: 直 has another glyph in each.
    auto jp = buildStrip(req("\xE3\x81\xB2\xE7\x9B\xB4", kt::test::kLatinFamily));
    auto sc = buildStrip(req("\xE7\x9B\xB4", kt::test::kLatinFamily));
    ASSERT_TRUE(jp->ok && sc->ok);
    EXPECT_NE(jp->glyphs.back().id, sc->glyphs.back().id);
}

// One strip takes characters from several fallback faces, each named; a
// character that no listed family has comes from a face of its line that
// has it, else from any installed face whose character map has it
// (fontconfig confirms the file has it).
TEST(FallbackPerCharacter, SeveralFacesAndTheWholeCatalogue) {
    KT_REQUIRE_FONT(latin, kt::test::kLatinFamily);
    KT_NEED(findFamily("Noto Sans CJK SC") >= 0, "the Noto Sans CJK faces (fonts-noto-cjk)");
    // Rare scripts where many fonts are installed; where only the packages
    // the tests install are, symbols of the common script that only the CJK
    // faces carry (an ideographic description character), since no family
    // list names a CJK face for it.
    const uint32_t rare[] = {0x1D11E, 0xA000, 0x16A0, 0x13000, 0x2D30, 0x2FF0, 0x2FF1};
    uint32_t cp = 0;
    std::string files;
    for (uint32_t r : rare) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", r);
        const std::string have =
            kt::test::runUtf8Command(std::string("fc-list ':charset=") + hex + "' file", false).output;
        if (have.empty()) continue;
        bool listed = false;
        for (const std::string& family : fallbackFamiliesFor(r, false, false))
            listed |= !kt::test::runUtf8Command("fc-list ':family=" + family + ":charset=" + hex + "'", false)
                           .output.empty();
        if (!listed) {
            cp = r;
            files = have;
            break;
        }
    }
    KT_NEED(cp != 0, "an installed face with a character that no family list names");
    // The rare one, a letter of a script the Latin face lacks (Liberation
    // Sans 2 has Hebrew, 1.07 does not), then a Han character.
    uint32_t other = 0;
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        for (uint32_t c : {0x5D0u, 0x531u, 0x10D0u, 0xE01u, 0x915u})
            if (latin->glyphFor(c) == 0) {
                other = c;
                break;
            }
    }
    ASSERT_NE(other, 0u) << "the Latin face has every candidate script";
    // Alone after the Latin letter (which lacks it), the rare character
    // comes from the whole catalogue.
    std::string alone = "A";
    kt::appendUtf8(alone, cp);
    auto a = buildStrip(req(alone, kt::test::kLatinFamily));
    ASSERT_TRUE(a->ok);
    ASSERT_EQ(a->glyphs.size(), 2u);
    EXPECT_NE(a->glyphs[1].id, 0);
    EXPECT_TRUE(a->glyphs[1].fallback);
    EXPECT_NE(files.find(faceOf(*a, 1).path + ":"), std::string::npos) << faceOf(*a, 1).path << " not in\n"
                                                                       << files;
    // With a letter of another script and a Han character after it: three
    // faces besides the Latin one, or two when the rare character is in a
    // face the line already uses (which it then comes from).
    std::string text = alone;
    kt::appendUtf8(text, other);
    text += "\xE6\x97\xA5";
    auto s = buildStrip(req(text, kt::test::kLatinFamily));
    ASSERT_TRUE(s->ok);
    ASSERT_EQ(s->glyphs.size(), 4u);
    EXPECT_EQ(s->glyphs[0].face, 0);
    EXPECT_EQ(faceOf(*s, 0).family, kt::test::kLatinFamily);
    std::vector<uint16_t> used;
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_NE(s->glyphs[i].id, 0) << "glyph " << i << " is not a missing-glyph box";
        EXPECT_TRUE(s->glyphs[i].fallback);
        used.push_back(s->glyphs[i].face);
    }
    const StripFace& han = faceOf(*s, 3);
    EXPECT_EQ(han.family.rfind("Noto Sans CJK", 0), 0u) << han.family;
    EXPECT_NE(s->glyphs[2].face, s->glyphs[3].face);
    const std::string& rareFile = faceOf(*s, 1).path;
    EXPECT_NE(files.find(rareFile + ":"), std::string::npos) << rareFile << " not in\n" << files;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", cp);
    auto lineFaceHasIt = [&](const StripFace& f) {
        return !kt::test::runUtf8Command(
                    "fc-list --format='%{file}#%{index}\\n' ':charset=" + std::string(hex) + "' | grep -Fx " +
                        kt::test::shellQuote(f.path + "#" + std::to_string(f.index)),
                    false)
                    .output.empty();
    };
    const bool inLine = lineFaceHasIt(faceOf(*s, 2)) || lineFaceHasIt(han);
    std::sort(used.begin(), used.end());
    EXPECT_EQ(std::unique(used.begin(), used.end()) - used.begin(), inLine ? 2 : 3);
    EXPECT_EQ(s->faces.size(), inLine ? 3u : 4u);
    if (inLine) {
        EXPECT_TRUE(s->glyphs[1].face == s->glyphs[2].face || s->glyphs[1].face == s->glyphs[3].face)
            << "from a face of the line";
    }
    EXPECT_GT(inkTexels(*s), 0u);
}

// Characters of no script of their own (punctuation, digits, the prolonged
// sound mark) take the face of the letters around them, as HarfBuzz and
// Pango itemise: the run's face covers them (fontconfig says so), so they do
// not come from whatever other face has them. Set in a Latin face that lacks
// the scripts, so every run but the Latin one comes from a fallback face.
TEST(FallbackPerCharacter, CharactersOfNoScriptTakeTheFaceOfTheirRun) {
    KT_REQUIRE_FONT(latin, kt::test::kLatinFamily);
    const struct {
        const char* name;
        const char* text;
        // Per code point: L the Latin face, C a Noto Sans CJK face, D the
        // Devanagari face, A the Arabic face; the same letter twice is the
        // same face.
        const char* faces;
        const char* family;   // the face the run's letters need (KT_NEED)
        uint32_t punctuation; // a character of no script the run's face has
    } cases[] = {
        {"CJK with 。、ー", "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82\xE3\x83\xA9\xE3\x83\xBC\xE3\x80\x81",
         "CCCCCC", "Noto Sans CJK JP", 0x3002},
        {"Devanagari with danda",
         "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87\xE0\xA5\xA4", "DDDDDDD",
         "Noto Sans Devanagari UI", 0x964},
        {"Arabic with question mark", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\xD8\x9F", "AAAAAA",
         "Noto Sans Arabic UI", 0x61F},
        {"digits after Latin", "ab 12 \xE6\x97\xA5", "LLLLLLC", "Noto Sans CJK JP", '1'},
        {"digits after Han", "\xE6\x97\xA5 12 ab", "CLCCLLL", "Noto Sans CJK JP", '1'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool installed = findFamily(c.family) >= 0;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", c.punctuation);
        const bool covers =
            installed && !kt::test::runCommand(
                              "fc-list ':family=" + std::string(c.family) + ":charset=" + hex + "'", false)
                              .output.empty();
        KT_NEED(covers, "the family '" << c.family << "' with U+" << hex);
        auto s = buildStrip(req(c.text, kt::test::kLatinFamily));
        ASSERT_TRUE(s->ok);
        const std::vector<uint32_t> cps = stripCodePoints(c.text);
        ASSERT_EQ(cps.size(), std::strlen(c.faces));
        std::string seen(cps.size(), '?');
        for (const PlacedGlyph& g : s->glyphs) {
            const StripFace& face = s->faces.at(g.face);
            char kind = 'x';
            if (face.family == kt::test::kLatinFamily)
                kind = 'L';
            else if (face.family.rfind("Noto Sans CJK", 0) == 0)
                kind = 'C';
            else if (face.family.find("Devanagari") != std::string::npos)
                kind = 'D';
            else if (face.family.find("Arabic") != std::string::npos)
                kind = 'A';
            ASSERT_LT(g.cluster, seen.size());
            seen[g.cluster] = kind;
            // Every glyph of one kind comes from one face.
            for (const PlacedGlyph& h : s->glyphs) {
                if (h.cluster < cps.size() && c.faces[h.cluster] == c.faces[g.cluster] &&
                    c.faces[g.cluster] != 'L') {
                    EXPECT_EQ(s->faces.at(h.face).path, face.path) << "U+" << std::hex << cps[h.cluster];
                }
            }
        }
        // Clusters merge code points: a merged one reads as its cluster's.
        for (size_t i = 1; i < seen.size(); ++i)
            if (seen[i] == '?') seen[i] = seen[i - 1];
        EXPECT_EQ(seen, c.faces);
    }
}

// Coverage comes from the character map alone, and glyph ids past the
// glyph count do not count: "B" in the fixture maps to glyph 60 of 4.
TEST(FallbackPerCharacter, CoverageFromTheCharacterMap) {
    const std::string broken = fixtureDir("colour") + "/broken-cbdt.ttf";
    const std::string colr = fixtureDir("colour") + "/colr.ttf";
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    EXPECT_TRUE(faceCovers(broken, 0, 'A'));
    EXPECT_FALSE(faceCovers(broken, 0, 'B')) << "mapped to a glyph the face does not have";
    EXPECT_TRUE(faceCovers(broken, 0, 0x1F600));
    EXPECT_FALSE(faceCovers(broken, 0, 'C'));
    EXPECT_FALSE(faceCovers(broken, 1, 'A')) << "no second face";
    EXPECT_TRUE(faceCovers(colr, 0, 0x2764));
    EXPECT_FALSE(faceCovers(fixtureDir() + "/no-such-font.ttf", 0, 'A'));
    const size_t read = coverageFacesRead();
    EXPECT_TRUE(faceCovers(colr, 0, 'A'));
    EXPECT_EQ(coverageFacesRead(), read) << "each face's map is read once";
    // The catalogue lists a variable font by its named instances: each one
    // covers what its face's map has, read once for all of them.
    const std::string variable = fixtureDir("variable") + "/kinetic-var.ttf";
    EXPECT_TRUE(faceCovers(variable, 5 << 16, 'H'));
    EXPECT_FALSE(faceCovers(variable, 5 << 16, 'A'));
    const size_t afterOne = coverageFacesRead();
    EXPECT_TRUE(faceCovers(variable, 9 << 16, 'O'));
    EXPECT_EQ(coverageFacesRead(), afterOne) << "the instances share their face's map";
    EXPECT_EQ(faceProblem(variable, 5 << 16), "a table failed the reader's checks")
        << "an instance names the file's only face";
}

// The coverage reader and the face loader read a face through the same
// character map: a font whose only Unicode map is many-to-one (format 13)
// covers exactly what its loaded face draws.
TEST(FallbackPerCharacter, CoverageReadsTheMapTheFaceLoaderReads) {
    const std::string path = fixtureDir("cmap") + "/format13.ttf";
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr font = loadFontData(path, 0);
    ASSERT_TRUE(font->ok);
    const struct {
        uint32_t cp;
        bool mapped;
    } cases[] = {{'A', true},  {'Q', true},   {'Z', true},     {0x2500, true}, {0x25FF, true},
                 {'a', false}, {0x40, false}, {0x2600, false}, {0x20, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(faceCovers(path, 0, c.cp), c.mapped) << std::hex << c.cp;
        EXPECT_EQ(font->glyphFor(c.cp) != 0, c.mapped) << std::hex << c.cp;
    }
}

} // namespace

namespace {

// The family fontconfig picks for a character in a pattern ("Liberation
// Sans", "emoji"): its first font that has the character.
std::string fcChoice(const std::string& family, uint32_t cp) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", (unsigned)cp);
    return kt::test::runCommand(
               "fc-match -f '%{family[0]}' " + kt::test::shellQuote(family + ":charset=" + hex), false)
        .output;
}

// The families fontconfig lists with `cp` drawn in outlines (not as a
// colour glyph), between bars: "|DejaVu Sans|Noto Sans Symbols2|".
std::string fcTextFamilies(uint32_t cp) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", (unsigned)cp);
    const std::string out =
        kt::test::runCommand(
            std::string("fc-list --format='%{family[0]}\\n' ':color=false:charset=") + hex + "'", false)
            .output;
    std::string bars = "|";
    for (char c : out) bars += c == '\n' ? '|' : c;
    return bars;
}

} // namespace

// A character is shown as Unicode says: as text when its Emoji_Presentation
// is No (from the chosen face, else a text face, the colour emoji font only
// when no text face has it), as emoji when it is Yes; U+FE0F asks for the
// emoji, U+FE0E for the text. The text faces are those fontconfig picks for
// the character (one it lists with the character in outlines, where its
// pick is a colour face), the emoji face the one it picks for "emoji".
// Whether a text face has a character is fontconfig's to say: U+231A with
// U+FE0E is text where a face such as Noto Sans Symbols2 has it.
TEST(EmojiPresentation, FollowsUnicodeAndTheSelectors) {
    KT_REQUIRE_FONT(latin, kt::test::kLatinFamily);
    KT_REQUIRE_FONT(emojiFont, kt::test::kEmojiFamily);
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    KT_NEED(kt::test::runCommand("fc-match --version", false).status == 0, "fc-match (fontconfig)");
    enum Kind { Text, Emoji };
    struct Case {
        uint32_t cp;
        Kind plain, withFE0F, withFE0E;
    } cases[] = {
        {0x263A, Text, Emoji, Text},   // ☺ the chosen face has it
        {0x2B05, Text, Emoji, Text},   // ⬅ DejaVu Sans
        {0x2709, Text, Emoji, Text},   // ✉
        {0x262F, Text, Emoji, Text},   // ☯
        {0x2328, Text, Emoji, Text},   // ⌨
        {0x2764, Text, Emoji, Text},   // ❤
        {'1', Text, Emoji, Text},      // a keycap's digit
        {0x1F600, Emoji, Emoji, Text}, // 😀 DejaVu Sans has a text glyph
        {0x231A, Emoji, Emoji, Text},  // ⌚ text where a text face has it
        {'A', Text, Text, Text},       // no emoji at all
    };
    const uint32_t selectors[] = {0, 0xFE0F, 0xFE0E};
    for (const Case& c : cases) {
        Kind kinds[] = {c.plain, c.withFE0F, c.withFE0E};
        const std::string textFamilies = fcTextFamilies(c.cp);
        for (Kind& k : kinds)
            if (k == Text && textFamilies == "|") k = Emoji; // no text face has it here
        for (int k = 0; k < 3; ++k) {
            std::string text;
            kt::appendUtf8(text, c.cp);
            if (selectors[k]) kt::appendUtf8(text, selectors[k]);
            const std::string what =
                "U+" + std::to_string(c.cp) + " selector " + std::to_string(selectors[k]);
            auto s = buildStrip(req(text, kt::test::kLatinFamily));
            ASSERT_TRUE(s->ok) << what;
            ASSERT_FALSE(s->glyphs.empty()) << what;
            const PlacedGlyph& g = s->glyphs[0];
            const StripFace& face = s->faces[g.face];
            EXPECT_EQ(g.colour, kinds[k] == Emoji) << what << " from " << face.family;
            if (kinds[k] == Emoji) {
                EXPECT_EQ(face.family, fcChoice("emoji", c.cp)) << what;
                continue;
            }
            const std::string pick = fcChoice(kt::test::kLatinFamily, c.cp);
            EXPECT_NE(textFamilies.find("|" + face.family + "|"), std::string::npos)
                << what << ": " << face.family;
            if (textFamilies.find("|" + pick + "|") != std::string::npos) {
                EXPECT_EQ(face.family, pick) << what;
            }
        }
    }
}
