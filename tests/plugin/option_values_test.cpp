// Options whose element values identify their labels: the "Font" option's
// values name families, so a value a host saved keeps its family when fonts
// are installed or removed, and positions saved by earlier versions still read.
#include "fonts/catalogue/catalogue.h"
#include "plugin/base.h"
#include "tests/common/common.h"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kt::fonts;

// A plugin class with one option over a family list, as the plugin class
// builds its "Font" parameter.
class FontChoice : public kt::Base {
public:
    FontChoice(const std::vector<std::string>& labels, int32_t defaultIndex) {
        pFont = addOption("Font", labels, defaultIndex, familyValues(labels));
    }
    bool onInitGL() override { return true; }
    void onDeInitGL() override {}
    void onRender(const ProcessOpenGLStruct&) override {}
    void onUnknownOptionValue(int32_t index, float value) override { unknown.emplace_back(index, value); }
    std::string chosen() const { return paramDescs()[(size_t)pFont].labels[(size_t)optionIndex(pFont)]; }
    int32_t pFont = -1;
    std::vector<std::pair<int32_t, float>> unknown;
};

std::vector<std::string> namesOf(const std::vector<FontFamily>& families) {
    std::vector<std::string> names;
    for (const FontFamily& f : families) names.push_back(f.name);
    return names;
}

uint32_t sameHash(const std::string&) {
    return 77;
}
uint32_t topHash(const std::string&) {
    return kFamilyValueBase - 1;
}

TEST(FontValues, IdentifiersAreExactFloatsAboveEveryPosition) {
    const std::vector<std::string> names = {"DejaVu Sans", "Inter", "Inconsolata",
                                            "B612 Mono",   "B612",  "\xC3\x89t\xC3\xA9 Sans"};
    const std::vector<float> values = familyValues(names);
    ASSERT_EQ(values.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_GE(values[i], 8388608.f) << names[i];
        EXPECT_LT(values[i], 16777216.f) << names[i];
        EXPECT_EQ(values[i], std::floor(values[i])) << names[i];
        EXPECT_EQ((uint32_t)values[i], kFamilyValueBase + familyHash(names[i])) << "no collision here";
        // The same family has the same value in any other list of families.
        EXPECT_EQ(familyValues({names[i]})[0], values[i]) << names[i];
        EXPECT_EQ(familyValues({"Zzz", names[i], "Aaa"})[1], values[i]) << names[i];
    }
    EXPECT_EQ(familyHash("DejaVu Sans"), familyHash("dejavu SANS")) << "names are matched ignoring case";
    EXPECT_NE(familyHash("B612"), familyHash("B612 Mono"));
}

TEST(FontValues, CollisionsResolveByNameOrderWhateverTheListOrder) {
    const struct {
        uint32_t (*hash)(const std::string&);
        std::vector<std::string> names;
        std::vector<uint32_t> want; // value - 2^23, per name
    } cases[] = {
        {sameHash, {"Charlie", "alpha", "Bravo"}, {79, 77, 78}},
        {sameHash, {"Bravo", "Charlie", "alpha"}, {78, 79, 77}},
        {topHash, {"b", "a", "c"}, {0, kFamilyValueBase - 1, 1}}, // wraps below the top
        {sameHash, {"Same", "same"}, {77, 78}},                   // byte order breaks the tie
    };
    for (const auto& c : cases) {
        const std::vector<float> values = familyValues(c.names, c.hash);
        ASSERT_EQ(values.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(values[i], float(kFamilyValueBase + c.want[i])) << c.names[i];
    }
}

// A fixture folder scanned three times: as it is, with a family added that
// sorts before the chosen one, and with a family removed. The value saved in
// the first selects the same family in the others, where its position moved.
TEST(FontValues, ASavedValueKeepsItsFamilyWhenFontsComeAndGo) {
    const std::string dir = kt::test::fonts::copyFixtures("names");
    const std::vector<std::string> first = namesOf(scanFonts({dir}, "").families);
    FontChoice before(first, 0);
    const int32_t twin = findFamilyIn(scanFonts({dir}, "").families, "Twin Display");
    ASSERT_GE(twin, 0);
    ASSERT_EQ(before.SetFloatParameter((FFUInt32)before.pFont, familyValues(first)[(size_t)twin]),
              FF_SUCCESS);
    ASSERT_EQ(before.chosen(), "Twin Display");
    const float saved = before.GetFloatParameter((FFUInt32)before.pFont);

    std::filesystem::copy_file(kt::test::fonts::fixtureDir("catalogue") + "/fixture-sans-regular.ttf",
                               dir + "/fixture-sans-regular.ttf");
    const std::vector<std::string> added = namesOf(scanFonts({dir}, "").families);
    std::filesystem::remove(dir + "/Bsix-Regular.ttf");
    std::filesystem::remove(dir + "/BsixMono-Regular.ttf");
    std::filesystem::remove(dir + "/BsixMono-Italic.ttf");
    const std::vector<std::string> removed = namesOf(scanFonts({dir}, "").families);
    for (const auto& list : {added, removed}) {
        ASSERT_NE(list.size(), first.size());
        FontChoice after(list, 0);
        ASSERT_EQ(after.SetFloatParameter((FFUInt32)after.pFont, saved), FF_SUCCESS);
        EXPECT_EQ(after.chosen(), "Twin Display");
        EXPECT_NE(list[(size_t)twin], "Twin Display") << "the position moved";
        EXPECT_TRUE(after.unknown.empty());
        // The host reads the stored value back unchanged, and the default a
        // host pushes is the default family's value.
        EXPECT_EQ(after.GetFloatParameter((FFUInt32)after.pFont), saved);
        EXPECT_EQ(after.paramDescs()[(size_t)after.pFont].defaultValue, familyValues(list)[0]);
    }
}

TEST(FontValues, PositionsStillReadAndUnknownValuesFallBackToTheDefault) {
    const std::vector<std::string> names = {"Alpha", "Bravo", "Charlie", "Delta"};
    const std::vector<float> values = familyValues(names);
    const float missing = familyValues({"Not Installed Anywhere"})[0];
    const struct {
        float set;
        const char* chosen;
        bool unknown;
    } cases[] = {
        {0.f, "Alpha", false},
        {2.f, "Charlie", false},
        {2.4f, "Charlie", false},
        {3.f, "Delta", false},
        {-1.f, "Alpha", false},
        {values[1], "Bravo", false},
        {values[3], "Delta", false},
        {missing, "Charlie", true},
        {4.f, "Charlie", true}, // past the positions, no family's value
        {values[1] + 0.5f, "Charlie", true},
    };
    for (const auto& c : cases) {
        FontChoice p(names, 2);
        ASSERT_EQ(p.SetFloatParameter((FFUInt32)p.pFont, c.set), FF_SUCCESS);
        EXPECT_EQ(p.chosen(), c.chosen) << c.set;
        EXPECT_EQ(p.unknown.size(), c.unknown ? 1u : 0u) << c.set;
        EXPECT_STREQ(p.GetParameterDisplay((FFUInt32)p.pFont), c.chosen) << c.set;
    }
}

} // namespace
