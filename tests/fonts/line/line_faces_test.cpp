// Characters of no script (punctuation, digits, quotes, brackets) in lines
// of mixed scripts come from the faces a typesetter would take: a closing
// bracket from its opening partner's face, the rest from a face the line
// already uses that has the character (fontconfig says which faces have it),
// never from an unrelated face; characters no face has are named once per
// text in the log. Expectations come from fontconfig (fc-list, fc-match),
// so they hold whatever other fonts are installed.
#include "fonts/line/fallback.h"
#include "fonts/line/strip.h"
#include "support/files.h"
#include "tests/common/common.h"
#include "tests/fonts/test_fonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kt::fonts;
using kt::test::req;

// "path#index" of every face fontconfig lists with `cp` in its character
// set; asked once per code point.
const std::set<std::string>& fcFacesWith(uint32_t cp) {
    static std::map<uint32_t, std::set<std::string>> known;
    auto it = known.find(cp);
    if (it != known.end()) return it->second;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", (unsigned)cp);
    const std::string out =
        kt::test::runCommand(std::string("fc-list --format='%{file}#%{index}\\n' ':charset=") + hex + "'",
                             false)
            .output;
    std::set<std::string> faces;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) faces.insert(line);
    return known.emplace(cp, std::move(faces)).first->second;
}

std::string faceKey(const StripFace& f) {
    return f.path + "#" + std::to_string(f.index);
}

// The face that drew each code point of the strip's text ("" for none):
// code points merged into a cluster read as the cluster's.
std::vector<const StripFace*> facePerCodePoint(const Strip& s, size_t count) {
    std::vector<const StripFace*> out(count, nullptr);
    for (const PlacedGlyph& g : s.glyphs)
        if (g.cluster < count && !out[g.cluster]) out[g.cluster] = &s.faces.at(g.face);
    for (size_t i = 1; i < count; ++i)
        if (!out[i]) out[i] = out[i - 1];
    return out;
}

struct MixedLine {
    const char* name;
    const char* family; // the chosen face
    const char* text;
    // One token per code point, separated by spaces. A capital letter marks
    // a letter of a script and names its kind: every letter of one kind
    // comes from one face (L is the chosen face's). "_" is a space. A
    // token starting with "." is a character of no script followed by the
    // kinds whose faces it may come from, best first: it must come from the
    // first of them whose face fontconfig says has it.
    const char* plan;
};

const MixedLine kLines[] = {
    {"Latin then Japanese", "DejaVu Sans", "OK\xE3\x80\x81\xE3\x81\xAF\xE3\x81\x84\xE3\x80\x82",
     "L L .LJ J J .JL"}, // OK、はい。
    {"corner brackets around Latin", "DejaVu Sans", "\xE3\x83\x86\xE3\x80\x8COK\xE3\x80\x8D",
     "J .LJ L L .JL"}, // テ「OK」: 」 with its partner's face
    {"dandas after Latin words", "DejaVu Sans",
     "\xE0\xA4\x86\xE0\xA4\x9C DJ\xE0\xA5\xA4 \xE0\xA4\x95\xE0\xA4\xB2 VJ\xE0\xA5\xA5",
     "D D _ L L .LD _ D D _ L L .LD"}, // आज DJ। कल VJ॥
    {"Chinese with a brand, digits and brackets", "Liberation Sans",
     "\xE6\x88\x91\xE7\x94\xA8iPhone "
     "15\xE6\x8B\x8D\xE7\x85\xA7\xEF\xBC\x88\xE5\xBE\x88\xE5\xA5\xBD\xEF\xBC\x89"
     "\xE3\x80\x82",
     "H H L L L L L L _ .LH .LH H H .HL H H .HL .HL"}, // 我用iPhone 15拍照（很好）。
    {"Chinese with a Latin word in ASCII brackets", "Liberation Sans",
     "\xE4\xB8\xAD\xE6\x96\x87(Tokyo)\xE5\xA5\xBD!",
     "H H .LH L L L L L .LH H .HL"}, // 中文(Tokyo)好!: the brackets go with Tokyo
    {"Japanese quotes and Latin quotes", "Liberation Sans",
     "\xE3\x80\x8C\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x8D\xE3\x81\xA8\xE2\x80\x9CTokyo\xE2\x80\x9D",
     ".JL J J .JL J .LJ L L L L L .LJ"}, // 「東京」と“Tokyo”
    {"Arabic with a brand name", "Liberation Sans",
     "\xD8\xA3\xD8\xAD\xD8\xA8 Coca-Cola \xD9\x83\xD8\xAB\xD9\x8A\xD8\xB1\xD8\xA7!",
     "A A A _ L L L L .LA L L L L _ A A A A A .AL"}, // أحب Coca-Cola كثيرا!
    {"Arabic with digits and its question mark", "Liberation Sans",
     "\xD8\xB3\xD8\xB9\xD8\xB1 25 \xD8\xAF\xD9\x88\xD9\x84\xD8\xA7\xD8\xB1\xD8\x9F",
     "A A A _ .AL .AL _ A A A A A .AL"}, // سعر 25 دولار؟
    {"Korean with a Latin brand", "DejaVu Sans",
     "\xEC\x82\xBC\xEC\x84\xB1 Galaxy\xEB\xA5\xBC \xEC\x83\x80\xEC\x96\xB4\xEC\x9A\x94.",
     "K K _ L L L L L L K _ K K K .KL"}, // 삼성 Galaxy를 샀어요.
};

// Every listed line in the Regular and the Bold face: each character of no
// script comes from the face the plan expects, at the weight of the letters
// around it (the same face), and nothing is missing.
TEST(LineFaces, CharactersOfNoScriptComeFromTheFacesOfTheirLine) {
    KT_NEED(kt::test::runCommand("fc-list --version", false).status == 0, "fc-list (fontconfig)");
    for (const MixedLine& line : kLines) {
        for (int style : {kStyleRegular, kStyleBold}) {
            SCOPED_TRACE(std::string(line.name) + (style == kStyleBold ? ", Bold" : ", Regular"));
            KT_NEED(findFamily(line.family) >= 0, "the font family '" << line.family << "'");
            StripRequest r = req(line.text, line.family);
            r.fontStyle = style;
            auto s = buildStrip(r);
            ASSERT_TRUE(s->ok);
            const std::vector<uint32_t> cps = stripCodePoints(line.text);
            std::vector<std::string> plan;
            std::istringstream tokens(line.plan);
            for (std::string t; tokens >> t;) plan.push_back(t);
            ASSERT_EQ(plan.size(), cps.size());
            const std::vector<const StripFace*> faces = facePerCodePoint(*s, cps.size());
            // The face of each kind of letter, from the strip: one per kind.
            std::map<char, std::string> kindFace;
            kindFace['L'] = faceKey(s->faces.at(0));
            for (size_t i = 0; i < cps.size(); ++i) {
                const std::string& t = plan[i];
                ASSERT_NE(faces[i], nullptr);
                if (t == "_" || t[0] == '.') continue;
                char hex[16];
                std::snprintf(hex, sizeof hex, "%x", (unsigned)cps[i]);
                KT_NEED(!fcFacesWith(cps[i]).empty(), "a face with U+" << hex);
                auto [it, first] = kindFace.emplace(t[0], faceKey(*faces[i]));
                EXPECT_EQ(faceKey(*faces[i]), it->second) << "letter " << i << " of kind " << t[0];
                if (first) {
                    EXPECT_EQ(fcFacesWith(cps[i]).count(it->second), 1u) << "fontconfig: the face has it";
                }
            }
            for (size_t i = 0; i < cps.size(); ++i) {
                const std::string& t = plan[i];
                if (t[0] != '.') continue;
                const std::set<std::string>& have = fcFacesWith(cps[i]);
                std::string want;
                for (size_t k = 1; k < t.size() && want.empty(); ++k) {
                    ASSERT_TRUE(kindFace.count(t[k])) << "kind " << t[k];
                    if (have.count(kindFace[t[k]])) want = kindFace[t[k]];
                }
                ASSERT_FALSE(want.empty()) << "no face of the line has U+" << std::hex << cps[i]
                                           << " (fontconfig): the line needs other fonts";
                EXPECT_EQ(faceKey(*faces[i]), want) << "U+" << std::hex << cps[i] << " at " << std::dec << i
                                                    << " from " << faces[i]->family << " " << faces[i]->style;
            }
            EXPECT_TRUE(s->missing.empty()) << missingCharactersText(s->missing);
        }
    }
}

// The languages fontconfig says a face supports ("aa|ab|...|zh-cn").
std::string fcLanguages(const StripFace& f) {
    return "|" +
           kt::test::runCommand("fc-query --index=" + std::to_string(f.index) + " --format='%{lang}' " +
                                    kt::test::shellQuote(f.path),
                                false)
               .output +
           "|";
}

// A character of no script that no face of the line has is looked for by the
// line's scripts and languages, not in the catalogue's alphabetical order:
// CJK punctuation after Latin alone takes the face Han takes there (the
// Chinese one), with kana in the line the Japanese one, with Hangul the
// Korean one (fontconfig says the face is for that language); at the text's
// weight.
TEST(LineFaces, WithoutAFaceOfTheLineTheSearchFollowsTheLinesScripts) {
    KT_REQUIRE_FONT(dejavu, kt::test::kDejaVuFamily);
    KT_NEED(findFamily("Noto Sans CJK SC") >= 0 && findFamily("Noto Sans CJK JP") >= 0 &&
                findFamily("Noto Sans CJK KR") >= 0,
            "the Noto Sans CJK faces (fonts-noto-cjk)");
    const uint32_t mark = 0x3001; // 、
    KT_NEED(fcFacesWith(mark).size() > 1, "several faces with U+3001");
    {
        std::lock_guard<std::mutex> lock(stripBuilderMutex());
        ASSERT_EQ(dejavu->glyphFor(mark), 0) << "the Latin face lacks the mark";
    }
    const struct {
        std::string text;
        size_t at;        // the mark's index
        const char* lang; // the language fontconfig lists for the face
    } cases[] = {
        {"OK\xE3\x80\x81", 2, "zh-cn"},                       // OK、
        {"OK\xE3\x80\x81\xE3\x82\xA2", 2, "ja"},              // OK、ア: the kana's face
        {"OK\xE3\x80\x81\xED\x95\x9C", 2, "ko"},              // OK、한: the Hangul's face
        {"\xE3\x80\x81\xE3\x80\x81\xE3\x80\x81", 0, "zh-cn"}, // 、、、 alone
    };
    for (const auto& c : cases) {
        for (int style : {kStyleRegular, kStyleBold}) {
            SCOPED_TRACE(c.text + (style == kStyleBold ? " Bold" : " Regular"));
            StripRequest r = req(c.text, kt::test::kDejaVuFamily);
            r.fontStyle = style;
            auto s = buildStrip(r);
            // The same text with a Han character after it: the face Han
            // takes in this line.
            r.text = c.text + "\xE6\x97\xA5";
            auto han = buildStrip(r);
            ASSERT_TRUE(s->ok && han->ok);
            const size_t n = stripCodePoints(c.text).size();
            const StripFace& f = *facePerCodePoint(*s, n).at(c.at);
            const StripFace& h = *facePerCodePoint(*han, n + 1).at(n);
            EXPECT_EQ(faceKey(f), faceKey(h)) << f.family << " " << f.style << ", Han from " << h.family;
            EXPECT_NE(fcLanguages(f).find(std::string("|") + c.lang + "|"), std::string::npos) << f.family;
            EXPECT_EQ(fcFacesWith(mark).count(faceKey(f)), 1u);
            EXPECT_EQ(f.style, style == kStyleBold ? "Bold" : "Regular");
        }
    }
}

// Bad input: only marks, only brackets, unpaired brackets, 2000 characters
// of no script, brackets nested past the pairing depth. Each gives a strip
// whose glyphs come from faces that have them (or are named missing), and
// at most one log line, which names what cannot be drawn.
TEST(LineFaces, TextsOfNoScriptGiveAStripAndOneLogLine) {
    KT_REQUIRE_FONT(latin, kt::test::kLatinFamily);
    std::string deep, longRun, privateUse;
    for (int i = 0; i < 100; ++i) deep += "(";
    deep += "\xE6\x97\xA5";
    for (int i = 0; i < 100; ++i) deep += ")";
    for (int i = 0; i < 2000; ++i) longRun += "!?.,;:-()[]"[i % 11];
    // Supplementary private use: no face fontconfig lists has the first.
    KT_NEED(fcFacesWith(0xF0000).empty(), "no installed face with U+F0000");
    for (uint32_t cp = 0xF0000; cp < 0xF0000 + 2000; ++cp) kt::appendUtf8(privateUse, cp);
    const struct {
        const char* name;
        std::string text;
        bool anyMissing; // a character no face draws
    } cases[] = {
        {"only marks", "\xCC\x81\xCC\x82\xCC\x83\xCC\x88", false},
        {"only brackets", "(([[{{}}]]))", false},
        {"unpaired brackets", ")]} ([{ \xE3\x80\x8D\xE3\x80\x8C", false},
        {"2000 characters of no script", longRun, false},
        {"brackets nested deeper than pairing goes", deep, false},
        {"2000 characters of private use", privateUse, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::test::LogCapture log;
        // Small, so that these long texts leave no large texel buffer
        // behind for the strip tests that reuse one.
        auto s = buildStrip(req(c.text, kt::test::kLatinFamily, 12.f));
        ASSERT_TRUE(s->ok);
        EXPECT_FALSE(s->glyphs.empty());
        const std::vector<uint32_t> cps = stripCodePoints(c.text);
        const std::vector<const StripFace*> faces = facePerCodePoint(*s, cps.size());
        // Each drawn character from a face that has it (the first few
        // distinct ones, asked of fontconfig).
        std::set<uint32_t> asked;
        for (size_t i = 0; i < cps.size() && asked.size() < 40; ++i) {
            const bool missing = std::find(s->missing.begin(), s->missing.end(), cps[i]) != s->missing.end();
            if (missing || cps[i] == 0x20 || !asked.insert(cps[i]).second) continue;
            EXPECT_EQ(fcFacesWith(cps[i]).count(faceKey(*faces[i])), 1u)
                << "U+" << std::hex << cps[i] << " from " << faces[i]->family;
        }
        EXPECT_EQ(!s->missing.empty(), c.anyMissing) << missingCharactersText(s->missing);
        std::vector<std::string> lines;
        for (const std::string& l : log.lines())
            if (l.find("no font here") != std::string::npos) lines.push_back(l);
        ASSERT_EQ(lines.size(), c.anyMissing ? 1u : 0u);
        if (c.anyMissing) {
            const size_t n = s->missing.size();
            EXPECT_EQ(s->missing[0], 0xF0000u);
            EXPECT_EQ(lines[0].rfind("Quarnix: " + std::to_string(n) +
                                         " characters have no font here: U+F0000 U+F0001",
                                     0),
                      0u)
                << lines[0];
            EXPECT_LT(lines[0].size(), 1023u);
            if (n > 64) {
                EXPECT_NE(lines[0].find(" and " + std::to_string(n - 64) + " more"), std::string::npos)
                    << lines[0];
            }
        }
    }
}

// Characters no face draws are named in one log line per text, however often
// the text is built (another size, style, weight); a text whose characters
// all have a face logs nothing.
TEST(LineFaces, MissingCharactersAreLoggedOncePerText) {
    EXPECT_EQ(missingCharactersText({0x65E5, 0x672C, 0x8A9E}),
              "3 characters have no font here: U+65E5 U+672C U+8A9E");
    EXPECT_EQ(missingCharactersText({0x10FFFD}), "1 character has no font here: U+10FFFD");
    EXPECT_EQ(missingCharactersText({}), "");
    KT_REQUIRE_FONT(latin, kt::test::kLatinFamily);
    // Private-use characters no installed face has (fontconfig says so).
    std::string text = "A";
    std::vector<uint32_t> lost;
    for (uint32_t cp = 0xF0000; lost.size() < 3 && cp < 0xF0100; ++cp)
        if (fcFacesWith(cp).empty()) {
            kt::appendUtf8(text, cp);
            lost.push_back(cp);
        }
    ASSERT_EQ(lost.size(), 3u);
    text += "\xE2\x80\x8D\xEF\xB8\x8F "; // a joiner, a selector and a space are not missing
    kt::test::LogCapture log;
    for (float size : {48.f, 96.f, 64.f}) {
        StripRequest r = req(text, kt::test::kLatinFamily, size);
        auto s = buildStrip(r);
        ASSERT_TRUE(s->ok);
        EXPECT_EQ(s->missing, lost);
    }
    StripRequest bold = req(text, kt::test::kLatinFamily);
    bold.fontStyle = kStyleBold;
    buildStrip(bold);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Quarnix: " + missingCharactersText(lost));
    // Another text with the same characters is another line.
    buildStrip(req(text + "B", kt::test::kLatinFamily));
    EXPECT_EQ(log.lines().size(), 2u);
    buildStrip(req("Alles da", kt::test::kLatinFamily));
    EXPECT_EQ(log.lines().size(), 2u);
}

} // namespace
