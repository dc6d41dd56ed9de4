// Options whose element values identify their labels: the "Font" option's
// values name families, so a value a host saved keeps its family when fonts
// are installed or removed, and positions saved by earlier versions still read.
#include "fonts/catalogue/catalogue.h"
#include "plugin/base.h"
#include "tests/common/common.h"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kt::fonts;

// A plugin class with one option over a family list, as the plugin class
// builds its "Font" parameter: the identifiers as element values, the
// earlier identifiers as further values.
class FontChoice : public kt::Base {
public:
    FontChoice(const std::vector<std::string>& labels, int32_t defaultIndex,
               const std::vector<HeldFontValue>& held = {}) {
        const FamilyValues ids = assignFamilyValues(labels, held);
        pFont = addOption("Font", labels, defaultIndex, ids.values, ids.earlier);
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

uint32_t sameSlot(const std::string&) {
    return 77;
}
uint32_t topSlot(const std::string&) {
    return kFamilySlots - 1;
}

// The value of `name` among `names` as `ids` gives it.
float valueOf(const FamilyValues& ids, const std::vector<std::string>& names, const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? 0.f : ids.values[size_t(at - names.begin())];
}

TEST(FontValues, SlotsAreWholeFloatsOfTheSignedThirtyTwoBitRange) {
    const struct {
        uint32_t slot;
        double value;
    } ends[] = {
        {0, 16777216.0},                        // 2^24
        {(1u << 23) - 1, 33554430.0},           // 2^25 - 2
        {1u << 23, 33554432.0},                 // 2^25, steps of 4 from here
        {kFamilySlots - 1, 2147483520.0},       // 2^31 - 128
        {3u << 23, 134217728.0},                // 2^27
        {(3u << 23) + 5, 134217728.0 + 5 * 16}, // steps of 16 in [2^27, 2^28)
    };
    for (const auto& e : ends) {
        EXPECT_EQ((double)familySlotValue(e.slot), e.value) << e.slot;
        EXPECT_EQ(familySlotOf(familySlotValue(e.slot)), (int64_t)e.slot) << e.slot;
    }
    float previous = 0.f;
    for (uint32_t slot = 0; slot < kFamilySlots; slot += 104729) {
        const float v = familySlotValue(slot);
        EXPECT_GT(v, previous) << slot;
        EXPECT_EQ(v, std::floor(v)) << slot;
        EXPECT_EQ((float)(int32_t)v, v) << "fits a signed 32-bit integer: " << slot;
        EXPECT_EQ(familySlotOf(v), (int64_t)slot);
        previous = v;
    }
    for (float v : {0.f, 1.5f, 8388608.f, 16777215.f, 2147483648.f, -16777216.f, NAN, INFINITY})
        EXPECT_EQ(familySlotOf(v), -1) << v;
}

TEST(FontValues, IdentifiersAreTheHomeSlotsOfTheNames) {
    const std::vector<std::string> names = {"DejaVu Sans", "Inter", "Inconsolata",
                                            "B612 Mono",   "B612",  "\xC3\x89t\xC3\xA9 Sans"};
    const FamilyValues ids = assignFamilyValues(names, {});
    ASSERT_EQ(ids.values.size(), names.size());
    EXPECT_TRUE(ids.collisions.empty());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ids.values[i], familySlotValue(familySlot(names[i]))) << names[i];
        EXPECT_GE(ids.values[i], 16777216.f) << names[i];
        // The same family has the same value in any other list of families.
        EXPECT_EQ(familyValues({names[i]})[0], ids.values[i]) << names[i];
        EXPECT_EQ(familyValues({"Zzz", names[i], "Aaa"})[1], ids.values[i]) << names[i];
        // Its earlier identifier is the one earlier versions gave it.
        const auto earlier =
            std::find(ids.earlier.begin(), ids.earlier.end(),
                      std::make_pair(float(kFamilyValueBase + familyHash(names[i])), int32_t(i)));
        EXPECT_NE(earlier, ids.earlier.end()) << names[i];
    }
    EXPECT_EQ(familySlot("DejaVu Sans"), familySlot("dejavu SANS")) << "names are matched ignoring case";
    EXPECT_EQ(familyHash("DejaVu Sans"), familyHash("dejavu SANS"));
    EXPECT_NE(familySlot("B612"), familySlot("B612 Mono"));
}

// Two families with one home slot: the one that had it keeps it, whichever
// sorts first; on a machine that remembers neither, the one sorting first
// does. Each collision is one log line naming both families.
TEST(FontValues, ACollisionKeepsTheValueWithTheFamilyThatHadItFirst) {
    const float home = familySlotValue(77), next = familySlotValue(78), third = familySlotValue(79);
    // "Inter" alone, then "Aardvark" installed: before, the one sorting first took the value.
    const FamilyValues alone = assignFamilyValues({"Inter"}, {}, sameSlot);
    ASSERT_EQ(alone.values, std::vector<float>{home});
    EXPECT_TRUE(alone.collisions.empty());
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"Aardvark", "Inter"}, std::vector<std::string>{"Inter", "Aardvark"}}) {
        const FamilyValues both = assignFamilyValues(names, alone.held, sameSlot);
        EXPECT_EQ(valueOf(both, names, "Inter"), home);
        EXPECT_EQ(valueOf(both, names, "Aardvark"), next);
        ASSERT_EQ(both.collisions.size(), 1u);
        const std::string& line = both.collisions[0];
        EXPECT_NE(line.find("\"Inter\" keeps it"), std::string::npos) << line;
        EXPECT_NE(line.find("\"Aardvark\" takes"), std::string::npos) << line;
        // Remembered from then on: no collision to report at the next start.
        const FamilyValues again = assignFamilyValues(names, both.held, sameSlot);
        EXPECT_EQ(again.values, both.values);
        EXPECT_TRUE(again.collisions.empty());
    }
    // A machine that remembers neither: the first by name, deterministically.
    const FamilyValues fresh = assignFamilyValues({"Inter", "Aardvark"}, {}, sameSlot);
    EXPECT_EQ(fresh.values, (std::vector<float>{next, home}));
    EXPECT_EQ(fresh.collisions.size(), 1u);

    // "Inter" removed: its value stays its own while it is away, so that a
    // family installed meanwhile cannot take over its saved sets.
    const FamilyValues both = assignFamilyValues({"Aardvark", "Inter"}, alone.held, sameSlot);
    const FamilyValues away = assignFamilyValues({"Aardvark", "Zulu"}, both.held, sameSlot);
    EXPECT_EQ(away.values, (std::vector<float>{next, third}));
    ASSERT_EQ(away.collisions.size(), 1u);
    EXPECT_NE(away.collisions[0].find("\"Inter\" keeps it"), std::string::npos) << away.collisions[0];
    const FamilyValues back = assignFamilyValues({"Aardvark", "Inter", "Zulu"}, away.held, sameSlot);
    EXPECT_EQ(back.values, (std::vector<float>{next, home, third}));
    EXPECT_TRUE(back.collisions.empty());

    // The search for a free slot wraps at the top.
    const FamilyValues top = assignFamilyValues({"b", "a"}, {}, topSlot);
    EXPECT_EQ(top.values, (std::vector<float>{familySlotValue(0), familySlotValue(kFamilySlots - 1)}));
}

uint32_t sameHash(const std::string&) {
    return 77;
}
uint32_t topHash(const std::string&) {
    return kFamilyValueBase - 1;
}

// Earlier identifiers are those earlier versions gave: by name order, a
// collision taking the next free one; once remembered, a family that comes
// later never takes one over.
TEST(FontValues, EarlierIdentifiersReadAsEarlierVersionsGaveThem) {
    const struct {
        uint32_t (*hash)(const std::string&);
        std::vector<std::string> names;
        std::vector<uint32_t> want; // earlier identifier - 2^23, per name
    } cases[] = {
        {sameHash, {"Charlie", "alpha", "Bravo"}, {79, 77, 78}},
        {sameHash, {"Bravo", "Charlie", "alpha"}, {78, 79, 77}},
        {topHash, {"b", "a", "c"}, {0, kFamilyValueBase - 1, 1}}, // wraps below the top
        {sameHash, {"Same", "same"}, {77, 78}},                   // byte order breaks the tie
    };
    auto earlierOf = [](const FamilyValues& ids, size_t i) {
        for (const auto& e : ids.earlier)
            if (e.second == int32_t(i)) return uint32_t(e.first) - kFamilyValueBase;
        return ~0u;
    };
    for (const auto& c : cases) {
        const FamilyValues ids = assignFamilyValues(c.names, {}, familySlot, c.hash);
        ASSERT_EQ(ids.earlier.size(), c.want.size());
        EXPECT_TRUE(std::is_sorted(ids.earlier.begin(), ids.earlier.end()));
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(earlierOf(ids, i), c.want[i]) << c.names[i];
    }
    // "Inter" saved with 2^23 + 77; "Aardvark" with the same hash comes later.
    const FamilyValues first = assignFamilyValues({"Inter"}, {}, familySlot, sameHash);
    const FamilyValues later = assignFamilyValues({"Aardvark", "Inter"}, first.held, familySlot, sameHash);
    EXPECT_EQ(earlierOf(later, 1), 77u);
    EXPECT_EQ(earlierOf(later, 0), 78u);
    ASSERT_EQ(later.collisions.size(), 1u);
    EXPECT_NE(later.collisions[0].find("earlier Font value"), std::string::npos) << later.collisions[0];

    // Through the option: the earlier identifier selects its family, and is
    // no unknown value.
    FontChoice p({"Aardvark", "Inter"}, 0, first.held);
    ASSERT_EQ(p.SetFloatParameter((FFUInt32)p.pFont, float(kFamilyValueBase + 77)), FF_SUCCESS);
    EXPECT_EQ(p.chosen(), "Inter");
    EXPECT_TRUE(p.unknown.empty());
}

// A family of the real hashes whose home slot another one shares, found by
// trying names: a machine that had the one sorting last keeps it there when
// the other is installed, through the cache file.
TEST(FontValues, AnInstallThatUsedToStealTheValueNoLongerDoes) {
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    for (uint32_t i = 0; a.empty(); ++i) {
        const std::string name = "Collide " + std::to_string(i);
        const auto [at, fresh] = seen.emplace(familySlot(name), name);
        if (!fresh) {
            a = std::min(at->second, name); // sorts first
            b = std::max(at->second, name);
        }
    }
    const std::string dir = kt::test::makeTempDir("kt-collide"), fonts = dir + "/fonts";
    std::filesystem::create_directories(fonts);
    const std::string cache = dir + "/Morvo/fontcache-v4.tsv";
    ASSERT_TRUE(kt::test::writeBytes(fonts + "/b.ttf", kt::test::fonts::namesOnlyFont(b, "Regular")));
    const ScanResult before = scanFonts({fonts}, cache);
    ASSERT_EQ(namesOf(before.families), std::vector<std::string>{b});
    const float saved = before.values.values[0];
    EXPECT_EQ(saved, familySlotValue(familySlot(b)));

    ASSERT_TRUE(kt::test::writeBytes(fonts + "/a.ttf", kt::test::fonts::namesOnlyFont(a, "Regular")));
    kt::test::LogCapture log;
    const ScanResult after = scanFonts({fonts}, cache);
    ASSERT_EQ(namesOf(after.families), (std::vector<std::string>{a, b}));
    EXPECT_EQ(after.values.values[1], saved) << b << " keeps its value";
    EXPECT_NE(after.values.values[0], saved);
    size_t lines = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("share the Font value") == std::string::npos) continue;
        ++lines;
        EXPECT_NE(line.find("\"" + a + "\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"" + b + "\" keeps it"), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 1u);
    FontChoice host(namesOf(after.families), 0, after.values.held);
    ASSERT_EQ(host.SetFloatParameter((FFUInt32)host.pFont, saved), FF_SUCCESS);
    EXPECT_EQ(host.chosen(), b);

    // The next start remembers both and has nothing to report.
    log.clear();
    const ScanResult next = scanFonts({fonts}, cache);
    EXPECT_EQ(next.values.values, after.values.values);
    EXPECT_FALSE(next.cacheWritten);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("share"), std::string::npos) << line;
    // Without the cache file (another machine) the one sorting first has it.
    EXPECT_EQ(scanFonts({fonts}, "").values.values[0], saved);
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
        {4.f, "Charlie", true},                                 // past the positions, no family's value
        {std::nextafter(values[1], INFINITY), "Charlie", true}, // the next identifier: no family's
        {float(kFamilyValueBase + familyHash("Bravo")), "Bravo", false}, // saved by an earlier version
        {float(kFamilyValueBase + familyHash("Bravo")) + 0.5f, "Charlie", true},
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
