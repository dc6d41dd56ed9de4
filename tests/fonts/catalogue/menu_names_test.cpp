// The menu a Windows font menu shows for faces whose legacy names (IDs 1/2)
// and typographic names (IDs 16/17) disagree, and for variable instances that
// join a width to a weight. The expected menus are written from the rule, not
// read from the code: a width or optical-size word joins the family, Bold and
// Italic stay the style, and two designs never share a menu entry.
#include "fonts/catalogue/catalogue.h"
#include "tests/common/common.h"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

using namespace kt::fonts;
using kt::test::fonts::fixtureDir;

namespace {

struct MenuRow {
    std::string family, style, file;
    int32_t index;
};

std::vector<MenuRow> menuOf(const std::vector<FontFamily>& families) {
    std::vector<MenuRow> rows;
    for (const FontFamily& family : families)
        for (const FontFace& face : family.faces)
            rows.push_back(
                {family.name, face.style, face.path.substr(face.path.find_last_of('/') + 1), face.index});
    std::sort(rows.begin(), rows.end(), [](const MenuRow& a, const MenuRow& b) {
        return std::tie(a.family, a.style, a.file, a.index) < std::tie(b.family, b.style, b.file, b.index);
    });
    return rows;
}

// The menu of tests/fixtures/fonts/names, by hand (see tools/generators/make_name_fonts.py).
std::vector<MenuRow> expectedMenu() {
    return {
        {"Bsix", "Regular", "Bsix-Regular.ttf", 0},
        // Legacy "Bsix" "Regular", full name "Bsix Mono ..." : the typographic names hold.
        {"Bsix Mono", "Italic", "BsixMono-Italic.ttf", 0},
        {"Bsix Mono", "Regular", "BsixMono-Regular.ttf", 0},
        {"Odd Weight", "Bold", "OddWeight-Bold.ttf", 0},
        {"Odd Weight", "Bold Italic", "OddWeight-Oblique.ttf", 0},
        {"Odd Weight", "Regular", "OddWeight-Regular.ttf", 0},
        {"Twin", "Regular", "Twin-Regular.ttf", 0},
        // Same legacy and full name as Twin, another design: its typographic name.
        {"Twin Display", "Regular", "TwinDisplay-Regular.ttf", 0},
        {"Wide Sans Condensed", "Bold", "WideSans-CondBold.ttf", 0},
        {"Wide Sans Var", "Bold", "WideVar.ttf", 2 << 16},
        {"Wide Sans Var", "Regular", "WideVar.ttf", 1 << 16},
        {"Wide Sans Var Condensed", "Bold", "WideVar.ttf", 4 << 16},
        {"Wide Sans Var Condensed", "Bold Italic", "WideVar.ttf", 5 << 16},
        {"Wide Sans Var Condensed", "Regular", "WideVar.ttf", 3 << 16},
        {"Wide Sans Var Display", "Bold", "WideVar.ttf", 7 << 16},
        {"Wide Sans Var SemiBold Condensed", "Regular", "WideVar.ttf", 6 << 16},
    };
}

void expectMenu(const std::vector<MenuRow>& got, const std::vector<MenuRow>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].family, want[i].family) << what << " row " << i;
        EXPECT_EQ(got[i].style, want[i].style) << what << " row " << i;
        EXPECT_EQ(got[i].file, want[i].file) << what << " row " << i;
        EXPECT_EQ(got[i].index, want[i].index) << what << " row " << i;
    }
}

TEST(MenuNames, WindowsFormOfTypographicNames) {
    const struct {
        const char *family, *subfamily, *menuFamily, *menuStyle;
        bool italic;
    } cases[] = {
        {"Open Sans", "Condensed SemiBold Italic", "Open Sans Condensed SemiBold", "Italic", true},
        {"Open Sans", "Condensed Bold", "Open Sans Condensed", "Bold", false},
        {"IBM Plex Sans Var", "Bold Condensed", "IBM Plex Sans Var Condensed", "Bold", false},
        {"Inter", "Thin Italic", "Inter Thin", "Italic", true},
        {"Inter", "Regular", "Inter", "Regular", false},
        {"Inter", "Bold Italic", "Inter", "Bold Italic", true},
        {"Noto Serif", "Display Condensed Regular", "Noto Serif Display Condensed", "Regular", false},
        {"B612 Mono", "Italic", "B612 Mono", "Italic", true},
        {"Inter", "Semi Bold Italic", "Inter Semi Bold", "Italic", true},
        {"Inter Display", "Extra Bold", "Inter Display Extra Bold", "Regular", false},
        {"DejaVu Sans", "Bold Oblique", "DejaVu Sans", "Bold Oblique", true},
    };
    for (const auto& c : cases) {
        const MenuName m = windowsMenuName(c.family, c.subfamily);
        EXPECT_EQ(m.family, c.menuFamily) << c.family << " / " << c.subfamily;
        EXPECT_EQ(m.style, c.menuStyle) << c.family << " / " << c.subfamily;
        EXPECT_EQ(m.italic, c.italic) << c.family << " / " << c.subfamily;
    }
}

// Every face of the fixtures is reachable under its own menu entry, whatever
// order the folder lists them in, and through the cache file as well.
TEST(MenuNames, ContradictingNamesGiveTheWindowsMenu) {
    const std::string dir = fixtureDir("names");
    const ScanResult scan = scanFonts({dir}, "");
    expectMenu(menuOf(scan.families), expectedMenu(), "scan");

    // Faces whose design was only told apart by grouping carry their legacy
    // names and typographic names into the next grouping, in any order.
    std::vector<FontFace> raw;
    for (const char* file :
         {"TwinDisplay-Regular.ttf", "Twin-Regular.ttf", "BsixMono-Italic.ttf", "Bsix-Regular.ttf",
          "OddWeight-Bold.ttf", "OddWeight-Regular.ttf", "OddWeight-Oblique.ttf", "BsixMono-Regular.ttf",
          "WideVar.ttf", "WideSans-CondBold.ttf"}) {
        const std::vector<FontFace> read = readFileFaces(dir + "/" + std::string(file));
        raw.insert(raw.end(), read.begin(), read.end());
    }
    expectMenu(menuOf(groupFamilies(raw)), expectedMenu(), "listed in another order");
    std::reverse(raw.begin(), raw.end());
    expectMenu(menuOf(groupFamilies(raw)), expectedMenu(), "listed in reverse");

    const std::string cache = kt::test::makeTempDir("kt-menu") + "/fontcache.tsv";
    const ScanResult first = scanFonts({dir}, cache);
    ASSERT_TRUE(first.cacheWritten);
    const ScanResult again = scanFonts({dir}, cache);
    EXPECT_FALSE(again.cacheWritten);
    expectMenu(menuOf(again.families), expectedMenu(), "from the cache file");

    // Each "Font Style" choice opens the face the menu promises.
    const struct {
        const char* family;
        int style;
        const char* file;
        int32_t index;
    } choices[] = {
        {"Bsix", kStyleRegular, "Bsix-Regular.ttf", 0},
        {"Bsix Mono", kStyleRegular, "BsixMono-Regular.ttf", 0},
        {"Bsix Mono", kStyleItalic, "BsixMono-Italic.ttf", 0},
        {"Wide Sans Var Condensed", kStyleRegular, "WideVar.ttf", 3 << 16},
        {"Wide Sans Var Condensed", kStyleBold, "WideVar.ttf", 4 << 16},
        {"Wide Sans Var Condensed", kStyleBoldItalic, "WideVar.ttf", 5 << 16},
        {"Wide Sans Var", kStyleBold, "WideVar.ttf", 2 << 16},
        // Named Bold with the weight class of a Regular: still the Bold.
        {"Odd Weight", kStyleBold, "OddWeight-Bold.ttf", 0},
        {"Odd Weight", kStyleRegular, "OddWeight-Regular.ttf", 0},
        // Its legacy style says Bold Italic, its full name and weight Oblique.
        {"Odd Weight", kStyleItalic, "OddWeight-Oblique.ttf", 0},
    };
    // The weight class of a plainly Bold face is repaired only where its
    // full name agrees that it is bold.
    const struct {
        const char* file;
        int32_t weight;
    } weights[] = {
        {"OddWeight-Bold.ttf", 700}, {"OddWeight-Oblique.ttf", 400}, {"OddWeight-Regular.ttf", 400}};
    for (const auto& w : weights) {
        const std::vector<FontFace> read = readFileFaces(dir + "/" + w.file);
        ASSERT_EQ(read.size(), 1u) << w.file;
        EXPECT_EQ(read[0].weight, w.weight) << w.file;
    }
    for (const auto& c : choices) {
        const int32_t i = findFamilyIn(scan.families, c.family);
        ASSERT_GE(i, 0) << c.family;
        const FontFace* face = bestFace(scan.families[(size_t)i], c.style);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->path, dir + "/" + c.file) << c.family << " style " << c.style;
        EXPECT_EQ(face->index, c.index) << c.family << " style " << c.style;
    }
}

// A legacy family with more faces than the four "Font Style" choices reach
// is split as a Windows menu splits it; families they all reach stay whole.
TEST(MenuNames, FacesNoStyleChoiceReachesGetFamiliesOfTheirOwn) {
    const struct {
        const char *family, *style;
        int weight;
        bool italic;
        const char *menuFamily, *menuStyle;
    } faces[] = {
        {"Cabin", "Regular", 400, false, "Cabin", "Regular"},
        {"Cabin", "Italic", 400, true, "Cabin", "Italic"},
        {"Cabin", "Medium", 500, false, "Cabin Medium", "Regular"},
        {"Cabin", "Medium Italic", 500, true, "Cabin Medium", "Italic"},
        {"Cabin", "Bold", 700, false, "Cabin", "Bold"},
        {"Cabin", "SemiBold", 600, false, "Cabin SemiBold", "Regular"},
        {"Dosis", "Book", 400, false, "Dosis", "Book"},
        {"Dosis", "Light", 300, false, "Dosis Light", "Regular"},
        {"Dosis", "ExtraLight", 200, false, "Dosis ExtraLight", "Regular"},
        {"Dosis", "Bold", 700, false, "Dosis", "Bold"},
        {"Plain", "Regular", 400, false, "Plain", "Regular"},
        {"Plain", "Light", 300, true, "Plain", "Light"}, // reached by Italic: stays
        {"Plain", "Bold", 700, false, "Plain", "Bold"},
    };
    std::vector<FontFace> list;
    for (size_t i = 0; i < std::size(faces); ++i) {
        FontFace f;
        f.path = "/f/" + std::to_string(i) + ".ttf";
        f.family = faces[i].family;
        f.style = faces[i].style;
        f.weight = faces[i].weight;
        f.italic = faces[i].italic;
        list.push_back(f);
    }
    const std::vector<FontFamily> families = groupFamilies(list, nullptr);
    for (size_t i = 0; i < std::size(faces); ++i) {
        const FontFace* listed = kt::test::fonts::listedFace(families, "/f/" + std::to_string(i) + ".ttf");
        ASSERT_NE(listed, nullptr) << faces[i].family << " " << faces[i].style;
        EXPECT_EQ(listed->family, faces[i].menuFamily) << faces[i].family << " " << faces[i].style;
        EXPECT_EQ(listed->style, faces[i].menuStyle) << faces[i].family << " " << faces[i].style;
    }
    for (const FontFamily& family : families) {
        std::vector<const FontFace*> reached;
        for (int k = kStyleRegular; k <= kStyleBoldItalic; ++k) reached.push_back(bestFace(family, k));
        for (const FontFace& f : family.faces)
            EXPECT_NE(std::find(reached.begin(), reached.end(), &f), reached.end())
                << family.name << " " << f.style << " is reached by no style";
    }
}

} // namespace
