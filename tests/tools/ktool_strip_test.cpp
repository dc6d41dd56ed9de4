// `ktool strip` from the command line: the JSON it prints and the PNG it
// writes agree with the strip built in process.
#include "fonts/face/big_endian.h"
#include "fonts/line/fallback.h"
#include "fonts/line/strip.h"
#include "support/files.h"
#include "tests/common/common.h"
#include "tests/fonts/test_fonts.h"
#include "tools/ktool/json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using kt::test::ktoolPath;

// Runs a command; returns its exit code and standard output.
int run(const std::string& cmd, std::string& out) {
    kt::test::CommandRun r = kt::test::runCommand(cmd, false);
    out = r.output;
    return r.status;
}

// A number field of a flat JSON object.
double jsonField(const std::string& json, const std::string& name) {
    const size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return -1;
    return std::stod(json.substr(at + name.size() + 3));
}

TEST(KtoolStrip, PrintsTheLayoutAndWritesTheTexture) {
    KT_NEED(access(ktoolPath().c_str(), X_OK) == 0, "ktool is not built");
    KT_NEED(kt::fonts::findFamily(kt::test::kDejaVuFamily) >= 0, "the DejaVu Sans font");
    const std::string png = kt::test::makeTempDir("ktool-strip") + "/strip.png";
    std::string out;
    const int rc =
        run(ktoolPath() +
                " strip --text 'AV\xC3\xA9' --font 'DejaVu Sans' --style 0 --size 64 --spacing 0.1 "
                "--spread 0.3 --out " +
                png,
            out);
    ASSERT_EQ(rc, 0) << out;
    StripRequest r;
    r.text = "AV\xC3\xA9";
    r.family = kt::test::kDejaVuFamily;
    r.fontStyle = 0;
    r.size = 64;
    r.letterSpacing = 0.1f;
    r.spread = 0.3f;
    auto s = kt::fonts::buildStrip(r);
    ASSERT_TRUE(s->ok);
    EXPECT_NE(out.find("\"ok\":true"), std::string::npos) << out;
    EXPECT_EQ(jsonField(out, "stripW"), s->stripW);
    EXPECT_EQ(jsonField(out, "texH"), s->texH);
    EXPECT_EQ(jsonField(out, "pad"), s->pad);
    EXPECT_NEAR(jsonField(out, "period"), s->period, 1e-3);
    EXPECT_NE(out.find("\"family\":\"DejaVu Sans\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"cells\":["), std::string::npos) << out;
    // The placed glyphs, left to right, one object each.
    std::string glyphs;
    for (size_t i = 0; i < s->glyphs.size(); ++i) {
        const kt::fonts::PlacedGlyph& g = s->glyphs[i];
        glyphs += std::string(i ? "," : "") + "{\"id\":" + std::to_string(g.id) +
                  ",\"x\":" + ktool::jsonNumber(g.x) + ",\"y\":" + ktool::jsonNumber(g.y) +
                  ",\"cluster\":" + std::to_string(g.cluster) + ",\"font\":\"DejaVu Sans " + s->faceStyle +
                  "\"}";
    }
    ASSERT_EQ(s->glyphs.size(), 3u);
    EXPECT_NE(out.find("\"glyphs\":[" + glyphs + "]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"direction\":\"ltr\""), std::string::npos) << out;
    // The PNG's header carries the texture size.
    std::ifstream f(png, std::ios::binary);
    std::string head(24, '\0');
    ASSERT_TRUE(f.read(&head[0], 24));
    auto be32 = [&](size_t o) { return kt::fonts::be32(reinterpret_cast<const uint8_t*>(head.data() + o)); };
    EXPECT_EQ(head.substr(1, 3), "PNG");
    EXPECT_EQ(be32(16), (uint32_t)s->texW);
    EXPECT_EQ(be32(20), (uint32_t)s->texH);
}

// A right-to-left line partly from the fallback font: the glyphs say which
// font drew them, the line its direction.
TEST(KtoolStrip, ListsFallbackGlyphsAndTheDirection) {
    KT_NEED(access(ktoolPath().c_str(), X_OK) == 0, "ktool is not built");
    KT_NEED(kt::fonts::findFamily(kt::test::kDejaVuFamily) >= 0, "the DejaVu Sans font");
    KT_NEED(kt::fonts::findFamily(kt::test::kCffFamily) >= 0, "the Noto Sans CJK JP font");
    const std::string png = kt::test::makeTempDir("ktool-strip") + "/strip.png";
    std::string out;
    // שלום 永 in Noto Sans CJK JP, which has no Hebrew: the Hebrew word comes
    // from a fallback font.
    const int rc = run(ktoolPath() +
                           " strip --text '\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE6\xB0\xB8' "
                           "--font 'Noto Sans CJK JP' --style 0 --size 32 --json --out " +
                           png,
                       out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\"direction\":\"rtl\""), std::string::npos) << out;
    // Left to right: the CJK letter (cluster 5) from the chosen face, the
    // space, then the Hebrew word reversed (its last letter, cluster 3,
    // first), each glyph named by its face. Hebrew comes from the first
    // installed family of Hebrew's fallback list.
    const auto faceName = [](const std::string& family) {
        const kt::fonts::FontFamily& f = kt::fonts::families()[(size_t)kt::fonts::findFamily(family)];
        return f.name + " " + kt::fonts::bestFace(f, 0)->style;
    };
    std::string hebrewFamily;
    for (const std::string& family : kt::fonts::fallbackFamiliesFor(0x5E9, false, false))
        if (kt::fonts::findFamily(family) >= 0) {
            hebrewFamily = family;
            break;
        }
    ASSERT_FALSE(hebrewFamily.empty()) << "DejaVu Sans is on every list";
    // fontconfig agrees that the family has the letters.
    ASSERT_FALSE(
        kt::test::runUtf8Command("fc-list ':family=" + hebrewFamily + ":charset=5e9 5dc 5d5 5dd'", false)
            .output.empty())
        << hebrewFamily;
    const std::string cjkFace = faceName(kt::test::kCffFamily), hebrewFace = faceName(hebrewFamily);
    const size_t cjk = out.find("\"cluster\":5,\"font\":\"" + cjkFace + "\"");
    const size_t hebrew = out.find("\"cluster\":3,\"font\":\"" + hebrewFace + "\"");
    const size_t first = out.find("\"cluster\":0,\"font\":\"" + hebrewFace + "\"");
    ASSERT_NE(cjk, std::string::npos) << out;
    ASSERT_NE(hebrew, std::string::npos) << out;
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_LT(cjk, hebrew) << out;
    EXPECT_LT(hebrew, first) << out;
}

// Each glyph drawn in its own colours is marked "colour":true, and only
// those: in "A😀☺B", 😀 comes from the colour emoji font, ☺ (text
// presentation) from the chosen face.
TEST(KtoolStrip, MarksTheGlyphsDrawnInColour) {
    KT_NEED(access(ktoolPath().c_str(), X_OK) == 0, "ktool is not built");
    KT_NEED(kt::fonts::findFamily(kt::test::kDejaVuFamily) >= 0, "the DejaVu Sans font");
    KT_NEED(kt::fonts::findFamily(kt::test::kEmojiFamily) >= 0, "the Noto Color Emoji font");
    const std::string png = kt::test::makeTempDir("ktool-strip") + "/colour.png";
    std::string out;
    ASSERT_EQ(
        run(ktoolPath() +
                " strip --text 'A\xF0\x9F\x98\x80\xE2\x98\xBA' --font 'DejaVu Sans' --style 0 --json --out " +
                png,
            out),
        0)
        << out;
    size_t marks = 0;
    for (size_t at = out.find("\"colour\":true"); at != std::string::npos;
         at = out.find("\"colour\":true", at + 1))
        ++marks;
    EXPECT_EQ(marks, 1u) << out;
    const size_t emoji = out.find("\"cluster\":1,");
    ASSERT_NE(emoji, std::string::npos) << out;
    const size_t end = out.find('}', emoji);
    EXPECT_NE(out.substr(emoji, end - emoji).find("\"colour\":true"), std::string::npos) << out;
    EXPECT_NE(out.substr(emoji, end - emoji).find("Noto Color Emoji"), std::string::npos) << out;
}

// A chosen face that cannot be loaded: the text is set in a substitute face,
// the reason goes to stderr, and the exit status says the strip was drawn.
TEST(KtoolStrip, NamesWhyTheChosenFaceWasReplaced) {
    KT_NEED(access(ktoolPath().c_str(), X_OK) == 0, "ktool is not built");
    KT_NEED(kt::fonts::findFamily(kt::test::kDejaVuFamily) >= 0, "the DejaVu Sans font");
    // A home folder whose font folder holds a face without outlines.
    const std::string home = kt::test::makeTempDir("ktool-strip-home");
    ASSERT_TRUE(kt::makeDirs(home + "/.fonts"));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kt::readFile(
        kt::test::sourceDir() + "/tests/fixtures/fonts/catalogue/fixture-sans-regular.ttf", bytes, 1 << 20));
    ASSERT_TRUE(kt::writeFileAtomic(home + "/.fonts/fixture-sans-regular.ttf",
                                    std::string(bytes.begin(), bytes.end())));
    const kt::test::CommandRun r = kt::test::runCommand(
        "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME=" + home + " " + ktoolPath() +
            " strip --text Hi --font 'Fixture Sans' --style 0 --out " + home + "/strip.png",
        true);
    const int rc = r.status;
    const std::string& out = r.output;
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\"ok\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("ktool strip: 'Fixture Sans Regular' cannot be drawn (no glyph outlines)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\"family\":\"Fixture Sans\""), std::string::npos)
        << "the substitute is named: " << out;
}

// Characters no face draws are named in a warning on stderr; the strip is
// still drawn.
TEST(KtoolStrip, WarnsOfCharactersWithoutAFont) {
    KT_NEED(access(ktoolPath().c_str(), X_OK) == 0, "ktool is not built");
    KT_NEED(kt::fonts::findFamily(kt::test::kDejaVuFamily) >= 0, "the DejaVu Sans font");
    KT_NEED(kt::test::runCommand("fc-list ':charset=f0000'; fc-list ':charset=f0001'", false).output.empty(),
            "no installed face with U+F0000 or U+F0001");
    const std::string png = kt::test::makeTempDir("ktool-strip-lost") + "/strip.png";
    const kt::test::CommandRun r = kt::test::runCommand(ktoolPath() +
                                                            " strip --text 'A\xF3\xB0\x80\x80\xF3\xB0\x80\x81"
                                                            "B' --font 'DejaVu Sans' --out " +
                                                            png,
                                                        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\"ok\":true"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ktool strip: warning: 2 characters have no font here: U+F0000 U+F0001\n"),
              std::string::npos)
        << r.output;
    std::string out;
    ASSERT_EQ(run(ktoolPath() + " strip --text AB --font 'DejaVu Sans' --out " + png + " 2>&1", out), 0);
    EXPECT_EQ(out.find("no font here"), std::string::npos) << out;
}

TEST(KtoolStrip, RefusesBadArguments) {
    KT_NEED(access(ktoolPath().c_str(), X_OK) == 0, "ktool is not built");
    const std::string dir = kt::test::makeTempDir("ktool-strip");
    const char* bad[] = {
        " strip --out x.png",                      // no text
        " strip --text hi",                        // no output
        " strip --text hi --style 4 --out x.png",  // style out of range
        " strip --text hi --size big --out x.png", // not a number
        " strip --text hi --max-texture 0 --out x.png",
        " strip --text hi --bogus 1 --out x.png",
        " strip --text",
    };
    for (const char* args : bad) {
        std::string out;
        EXPECT_EQ(run("cd " + dir + " && " + ktoolPath() + args, out), 2) << args;
        EXPECT_EQ(access((dir + "/x.png").c_str(), F_OK), -1) << "nothing written: " << args;
    }
}

} // namespace
