// Fonts for what the chosen face cannot draw: a face that cannot be loaded
// is replaced (never a blank layer, logged once), characters it lacks come
// from the families of their script, then from any face that has them.
#include "fonts/fallback.h"
#include "fonts/catalogue.h"
#include "fonts/strip.h"
#include "support/files.h"
#include "support/log.h"
#include "tests/common/common.h"
#include "tests/fonts/test_fonts.h"
// after test_fonts.h, whose kt::test code names kt::fonts as "fonts"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace kt::fonts;
using kt::test::req;
using kt::test::fonts::fixtureDir;

std::vector<std::string>& logged() {
    static std::vector<std::string> lines;
    return lines;
}
void captureLog(const char* message) {
    logged().push_back(message);
}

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
    kt::setHostLog(captureLog);
    for (const Case& c : cases) {
        logged().clear();
        const FontFace face = fixtureFace(c.path, c.index, "Unloadable " + std::to_string(&c - cases));
        auto s = buildStripInFace(face, req("Hi", ""));
        ASSERT_TRUE(s->ok) << c.path;
        EXPECT_GT(inkTexels(*s), 0u) << c.path << ": the text shows";
        EXPECT_NE(s->facePath, c.path) << "set in a substitute face";
        EXPECT_FALSE(s->faceFamily.empty());
        EXPECT_NE(s->problem.find(c.reason), std::string::npos) << s->problem;
        EXPECT_NE(s->problem.find(face.family), std::string::npos) << s->problem;
        ASSERT_EQ(logged().size(), 1u) << c.path;
        EXPECT_EQ(logged()[0].rfind("Quarnix", 0), 0u) << logged()[0];
        EXPECT_NE(logged()[0].find(face.family), std::string::npos) << logged()[0];
        EXPECT_NE(logged()[0].find(c.reason), std::string::npos) << logged()[0];
        // Once per face: the next build of the same face logs nothing.
        auto again = buildStripInFace(face, req("Hello", ""));
        EXPECT_TRUE(again->ok);
        EXPECT_EQ(logged().size(), 1u) << c.path;
    }
    kt::setHostLog(nullptr);
}

} // namespace
