// Style names that run their words together ("BoldOblique", "LightOblique",
// "SemiBoldItalic"), in any letter case: read as weight and slope words, so
// that every face is reached by its family and a "Font Style" choice. The
// fixtures are tests/fixtures/fonts/styles (tools/generators/make_name_fonts.py);
// fonts-tlwg, when installed, is checked against fontconfig's own listing.
#include "fonts/catalogue/catalogue.h"
#include "support/files.h"
#include "tests/common/common.h"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace kt::fonts;
using kt::asciiLower;
using kt::test::fonts::fixtureDir;

namespace {

std::string fileName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// For each face: its family and the "Font Style" choices (0..3) that pick it.
struct Reached {
    std::string family;
    std::set<int> choices;
};
std::map<std::string, Reached> reachedFaces(const std::vector<FontFamily>& families) {
    std::map<std::string, Reached> out;
    for (const FontFamily& family : families) {
        for (int k = kStyleRegular; k <= kStyleBoldItalic; ++k) {
            const FontFace* face = bestFace(family, k);
            if (!face) continue;
            Reached& r = out[fileName(face->path)];
            r.family = asciiLower(family.name);
            r.choices.insert(k);
        }
    }
    return out;
}

const FontFace* faceOfFile(const std::vector<FontFamily>& families, const std::string& file) {
    for (const FontFamily& family : families)
        for (const FontFace& face : family.faces)
            if (fileName(face.path) == file) return &face;
    return nullptr;
}

TEST(StyleWords, RunTogetherWordsAreSetApart) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"BoldOblique", "Bold Oblique"},
        {"BoldItalic", "Bold Italic"},
        {"SemiBoldItalic", "SemiBold Italic"},
        {"ExtraLightOblique", "ExtraLight Oblique"},
        {"LightOblique", "Light Oblique"},
        {"Oblique", "Oblique"},
        {"boldITALIC", "bold ITALIC"},
        {"BOLDOBLIQUE", "BOLD OBLIQUE"},
        {"Bold-Oblique", "Bold Oblique"},
        {"CondensedBoldItalic", "Condensed Bold Italic"},
        {"CondItalic", "Cond Italic"},
        {"Bold  Italic", "Bold Italic"},
        {"Regular", "Regular"},
        {"SemiBold", "SemiBold"},
        // Not made of style words: left alone.
        {"Boldface", "Boldface"},
        {"Lightning", "Lightning"},
        {"Italics", "Italics"},
        {"Display", "Display"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(spacedStyle(c.in), c.out) << c.in;

    const struct {
        const char *style, *slope;
    } slopes[] = {{"BoldOblique", "oblique"},
                  {"boldITALIC", "italic"},
                  {"Oblique", "oblique"},
                  {"Bold", ""},
                  {"Italics", ""},
                  {"CondItalic", "italic"}};
    for (const auto& c : slopes) EXPECT_EQ(slopeOf(c.style), c.slope) << c.style;

    // The Windows menu name reads the words as if they were apart.
    const MenuName light = windowsMenuName("Umpush", "LightOblique");
    EXPECT_EQ(light.family, "Umpush Light");
    EXPECT_EQ(light.style, "Oblique");
    EXPECT_TRUE(light.italic);
    const MenuName bold = windowsMenuName("Kinnari", "BoldItalic");
    EXPECT_EQ(bold.family, "Kinnari");
    EXPECT_EQ(bold.style, "Bold Italic");
    const MenuName semi = windowsMenuName("Runon", "SemiBoldItalic");
    EXPECT_EQ(semi.family, "Runon SemiBold");
    EXPECT_EQ(semi.style, "Italic");
}

// Every fixture face, the family it is listed in and the choices that pick
// it, written from the rule: Regular, Bold and a slope stay in the family,
// another weight joins the family's name, and of two slopes in one family the
// Oblique faces form a family of their own.
TEST(StyleWords, EveryFaceIsReachedByItsFamilyAndAChoice) {
    const std::vector<FontFamily> families = scanFonts({fixtureDir("styles")}, "").families;
    const struct {
        const char* file;
        const char* family;
        std::set<int> choices;
        int weight;
        bool italic;
    } want[] = {
        {"Spelt-Regular.ttf", "spelt", {0}, 400, false},
        {"Spelt-Bold.ttf", "spelt", {1}, 700, false},
        {"Spelt-Oblique.ttf", "spelt", {2}, 400, true},
        {"Spelt-BoldOblique.ttf", "spelt", {3}, 700, true},
        {"Spelt-Light.ttf", "spelt light", {0, 1}, 300, false},
        {"Spelt-LightOblique.ttf", "spelt light", {2, 3}, 300, true},
        {"Twoslope-Regular.ttf", "twoslope", {0}, 400, false},
        {"Twoslope-Bold.ttf", "twoslope", {1}, 700, false},
        {"Twoslope-Italic.ttf", "twoslope", {2}, 400, true},
        {"Twoslope-BoldItalic.ttf", "twoslope", {3}, 700, true},
        {"Twoslope-Oblique.ttf", "twoslope oblique", {0, 2}, 400, true},
        {"Twoslope-BoldOblique.ttf", "twoslope oblique", {1, 3}, 700, true},
        {"Runon-Regular.ttf", "runon", {0, 1}, 400, false},
        {"Runon-boldITALIC.ttf", "runon", {2, 3}, 700, true},
        {"Runon-SEMIBOLD.ttf", "runon semibold", {0, 1}, 600, false},
        {"Runon-SemiBoldItalic.ttf", "runon semibold", {2, 3}, 600, true},
        {"Runon-extralight.ttf", "runon extralight", {0, 1}, 200, false},
        {"Runon-ExtraLightOblique.ttf", "runon extralight", {2, 3}, 200, true},
        // No italic bit: the style name says Oblique.
        {"Lean-Oblique.ttf", "lean", {0, 2}, 400, true},
        {"Lean-Bold-Oblique.ttf", "lean", {1, 3}, 700, true},
    };
    const std::map<std::string, Reached> reached = reachedFaces(families);
    EXPECT_EQ(reached.size(), std::size(want)) << "every face is reached, and nothing else";
    for (const auto& w : want) {
        SCOPED_TRACE(w.file);
        const auto it = reached.find(w.file);
        ASSERT_NE(it, reached.end()) << "not reached by any family and choice";
        EXPECT_EQ(it->second.family, w.family);
        EXPECT_EQ(it->second.choices, w.choices);
        const FontFace* face = faceOfFile(families, w.file);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->weight, w.weight);
        EXPECT_EQ(face->italic, w.italic);
    }
}

// Installing a family's extra weights or its second slope never changes
// what a choice in the family already drew.
TEST(StyleWords, MoreFacesOfAFamilyKeepWhatEachChoiceDraws) {
    const struct {
        const char* family;
        std::vector<const char*> extra;
    } cases[] = {
        {"Spelt", {"Spelt-Light.ttf", "Spelt-LightOblique.ttf"}},
        {"Twoslope", {"Twoslope-Oblique.ttf", "Twoslope-BoldOblique.ttf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const std::string dir = kt::test::fonts::copyFixtures("styles");
        const std::vector<FontFamily> all = scanFonts({dir}, "").families;
        for (const char* file : c.extra) std::filesystem::remove(dir + "/" + file);
        const std::vector<FontFamily> fewer = scanFonts({dir}, "").families;
        const int32_t a = findFamilyIn(all, c.family), f = findFamilyIn(fewer, c.family);
        ASSERT_GE(a, 0);
        ASSERT_GE(f, 0);
        EXPECT_EQ(fewer[size_t(f)].faces.size(), 4u);
        for (int k = kStyleRegular; k <= kStyleBoldItalic; ++k)
            EXPECT_EQ(bestFace(all[size_t(a)], k)->path, bestFace(fewer[size_t(f)], k)->path) << k;
    }
}

// fonts-tlwg against fontconfig: every face fc-list lists (family, style,
// weight, slant) is reached through the catalogue by a family of that name
// (or that name followed by the words that set it apart) and a choice, and
// the face reached has fontconfig's weight and slope. The same face in two
// formats (the -ttf and -otf packages) counts once.
TEST(StyleWords, EveryFaceOfTlwgIsReachedAsFontconfigListsIt) {
    const kt::test::CommandRun fc = kt::test::runUtf8Command(
        "fc-list -f '%{file}\\t%{family[0]}\\t%{style[0]}\\t%{weight}\\t%{slant}\\n' 2>/dev/null", false);
    struct FcFace {
        std::string file, family, style;
        int weight = 0, slant = 0;
    };
    std::vector<FcFace> faces;
    std::set<std::string> folders;
    std::istringstream lines(fc.output);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = kt::split(line, '\t');
        if (f.size() != 5 || f[0].find("/tlwg/") == std::string::npos) continue;
        faces.push_back({f[0], f[1], f[2], std::atoi(f[3].c_str()), std::atoi(f[4].c_str())});
        folders.insert(f[0].substr(0, f[0].find_last_of('/')));
    }
    // An extra check on machines that have these fonts; the fixtures above
    // always run.
    if (faces.empty()) GTEST_SKIP() << "fonts-tlwg is not installed (fonts-tlwg-*-ttf or -otf packages)";

    const std::vector<FontFamily> families =
        scanFonts(std::vector<std::string>(folders.begin(), folders.end()), "").families;
    // The files of each (family, style) fontconfig lists.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> same;
    for (const FcFace& f : faces) same[{f.family, f.style}].insert(f.file);
    auto key = [](const std::string& s) {
        std::string k;
        for (char c : asciiLower(s))
            if (c != ' ') k += c;
        return k;
    };
    // The words of a name, lower-cased, without "regular".
    auto words = [](const std::string& s) {
        std::set<std::string> out;
        for (const std::string& w : kt::split(asciiLower(s), ' '))
            if (!w.empty() && w != "regular") out.insert(w);
        return out;
    };
    size_t checked = 0;
    for (const FcFace& f : faces) {
        SCOPED_TRACE(f.file + " (" + f.family + " / " + f.style + ")");
        const std::set<std::string>& files = same[{f.family, f.style}];
        const FontFace* hit = nullptr;
        std::string rest; // the family name after fontconfig's family
        for (const FontFamily& family : families) {
            if (key(family.name).rfind(key(f.family), 0) != 0) continue;
            for (int k = kStyleRegular; k <= kStyleBoldItalic && !hit; ++k) {
                const FontFace* face = bestFace(family, k);
                if (!face || !files.count(face->path)) continue;
                hit = face;
                size_t at = 0;
                for (size_t n = 0; n < key(f.family).size(); ++at)
                    if (family.name[at] != ' ') ++n;
                rest = family.name.substr(at);
            }
        }
        ASSERT_NE(hit, nullptr) << "no family and choice reach this face";
        // The words fontconfig's style adds are those the family name adds
        // to fontconfig's family, with the face's style.
        std::set<std::string> ours = words(rest);
        for (const std::string& w : words(hit->style)) ours.insert(w);
        EXPECT_EQ(ours, words(f.style)) << "listed as '" << f.family << rest << "' / '" << hit->style << "'";
        EXPECT_EQ(hit->italic, f.slant != 0);
        // fontconfig's weights: 50 light, 80 regular, 180 semibold, 200 bold.
        const int bin = f.weight < 80 ? 0 : f.weight < 180 ? 1 : 2;
        EXPECT_EQ(hit->weight < 400   ? 0
                  : hit->weight < 600 ? 1
                                      : 2,
                  bin)
            << hit->weight << " vs " << f.weight;
        ++checked;
    }
    EXPECT_EQ(checked, faces.size());
}

} // namespace

namespace {

FaceVersion noVersion(const FontFace&) {
    return {};
}

FontFace garbageFace(const std::string& family, const std::string& style, int weight, bool italic, int i) {
    FontFace f;
    f.path = "/garbage/" + std::to_string(i) + ".ttf";
    f.family = family;
    f.style = style;
    f.weight = weight;
    f.italic = italic;
    return f;
}

} // namespace

// Names no font should have, and a family of 10 000 faces: grouping, the
// choice of a face, the identifiers and the cache file give a sane result.
TEST(StyleWords, GarbageNamesAndHugeFamiliesGiveSaneResults) {
    std::vector<FontFace> faces;
    // 10 000 faces of one family with 10 000 styles (weights and slopes
    // spread over them), then 10 000 more with one style.
    for (int i = 0; i < 10000; ++i)
        faces.push_back(garbageFace("Huge", "W" + std::to_string(i) + (i % 2 ? "Italic" : ""), 100 + i % 900,
                                    i % 2 == 1, i));
    for (int i = 0; i < 10000; ++i) faces.push_back(garbageFace("Same", "BoldOblique", 700, true, 10000 + i));
    const std::string garbage[] = {
        std::string("\x01\t\n\r\x7f", 5),
        "\xED\xA0\x80\xC0\xAF\xFF\xFE",
        std::string(70000, 'x'),
        "BoldBoldItalicItalicObliqueOblique",
        "-_-_-",
        "  ",
        "Italic",
    };
    int n = 20000;
    for (const std::string& g : garbage)
        for (const std::string& style : garbage) faces.push_back(garbageFace(g, style, 0, false, n++));
    const std::vector<FontFamily> families = groupFamilies(faces, noVersion);
    ASSERT_FALSE(families.empty());
    size_t listed = 0;
    std::vector<std::string> names;
    for (const FontFamily& family : families) {
        EXPECT_FALSE(family.name.empty());
        ASSERT_FALSE(family.faces.empty()) << family.name.substr(0, 40);
        for (int k = kStyleRegular; k <= kStyleBoldItalic; ++k) EXPECT_NE(bestFace(family, k), nullptr);
        listed += family.faces.size();
        names.push_back(family.name);
    }
    EXPECT_LE(listed, faces.size());
    const int32_t same = findFamilyIn(families, "Same");
    ASSERT_GE(same, 0);
    EXPECT_EQ(families[size_t(same)].faces.size(), 1u) << "one face per style";
    EXPECT_EQ(families[size_t(same)].faces[0].style, "Bold Oblique");

    // Every family its own identifier, and all of them through the cache file.
    const FamilyValues ids = assignFamilyValues(names, {});
    EXPECT_EQ(std::set<float>(ids.values.begin(), ids.values.end()).size(), names.size());
    const std::string cache = kt::test::makeTempDir("kt-garbage") + "/fontcache-v4.tsv";
    ASSERT_TRUE(saveFontCache(cache, faces, {}, ids.held));
    std::map<std::string, std::vector<CachedFace>> cached;
    std::vector<HeldFontValue> held;
    ASSERT_TRUE(loadFontCacheFile(cache, cached, held));
    EXPECT_EQ(held.size(), names.size());
    const FamilyValues again = assignFamilyValues(names, held);
    EXPECT_EQ(again.values, ids.values) << "names with line breaks or tabs keep their values too";
    EXPECT_TRUE(again.collisions.empty());

    // A style of 100 000 letters of style words is set apart in one pass.
    std::string longStyle;
    for (int i = 0; i < 20000; ++i) longStyle += "Bold";
    EXPECT_EQ(spacedStyle(longStyle).size(), longStyle.size() + 19999);
}
