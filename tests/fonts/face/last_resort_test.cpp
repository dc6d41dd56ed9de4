// The face the plugins carry: a catalogue with no font folders lists it and
// draws text in it, and it is the last fallback for a character no other
// face has.
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/last_resort.h"
#include "fonts/line/fallback.h"
#include "fonts/line/strip.h"
#include "tests/common/common.h"
#include "tests/fonts/test_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace {

using namespace kt::fonts;

TEST(LastResortFace, ACatalogueWithoutFontFoldersStillDrawsText) {
    const std::string empty = kt::test::makeTempDir("kt-nofonts");
    const ScanResult scan = scanFonts({empty, empty + "/missing"}, "");
    ASSERT_TRUE(scan.families.empty());
    const std::vector<FontFamily> list = withLastResortFace(scan.families);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, kLastResortFamily);
    for (int style = kStyleRegular; style <= kStyleBoldItalic; ++style) {
        const FontFace* face = bestFace(list[0], style);
        ASSERT_NE(face, nullptr);
        EXPECT_TRUE(isLastResortPath(face->path));
    }
    // Latin with accents (Latin-1 and Extended-A), Greek, Cyrillic, digits,
    // punctuation and the euro sign: every letter has a glyph of its own,
    // and the strip shows ink.
    const std::string text = "Zelto \xC3\x89t\xC3\xA9 \xC5\x81\xC3\xB3"
                             "d\xC5\xBA \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 "
                             "\xD0\x96\xD1\x83\xD0\xBA 2026: 12,50 \xE2\x82\xAC!";
    auto s = buildStripInFace(*bestFace(list[0], kStyleRegular), kt::test::req(text, ""));
    ASSERT_TRUE(s->ok);
    ASSERT_EQ(s->faces.size(), 1u);
    EXPECT_EQ(s->faces[0].family, kLastResortFamily);
    EXPECT_TRUE(s->problem.empty()) << s->problem;
    for (const PlacedGlyph& g : s->glyphs) EXPECT_NE(g.id, 0) << "cluster " << g.cluster;
    EXPECT_EQ(s->glyphs.size(), stripCodePoints(text).size());
    const size_t ink =
        (size_t)std::count_if(s->pixels.begin(), s->pixels.end(), [](uint8_t v) { return v >= 128; });
    EXPECT_GT(ink, 1000u);
    // A list with families keeps them and leaves the built-in face out.
    FontFamily other;
    other.name = "Other";
    EXPECT_EQ(withLastResortFace({other}).size(), 1u);
    EXPECT_EQ(withLastResortFace({other})[0].name, "Other");
}

TEST(LastResortFace, IsTheLastFallback) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    FallbackFonts fallback;
    fallback.useOnly({}); // no family, no catalogue: only the built-in face is left
    const struct {
        uint32_t cp;
        bool drawn;
    } cases[] = {{'a', true},     {0xE9, true},   {0x20AC, true},   {0x2122, true},
                 {0x2026, true},  {0x100, true},  {0x141, true},    {0x17F, true},
                 {0x180, true},   {0x24F, true},                                   // Latin Extended-A and -B
                 {0x301, true},   {0x3A9, true},  {0x3C9, true},    {0x386, true}, // a mark, Greek
                 {0x416, true},   {0x44F, true},  {0x4E9, true},    {0x491, true}, // Cyrillic
                 {0x65E5, false}, {0x5D0, false}, {0x1F600, false}, {0x915, false}};
    for (const auto& c : cases) {
        const FontDataPtr font = fallback.find(c.cp);
        EXPECT_EQ(font != nullptr, c.drawn) << std::hex << c.cp;
        if (font) {
            EXPECT_TRUE(isLastResortPath(fallback.nameOf(font.get()).path));
        }
        EXPECT_EQ(faceCovers(lastResortPath(), 0, c.cp), c.drawn) << std::hex << c.cp;
    }
}

} // namespace
