// Line direction: levels and visual order of mixed lines against GNU FriBidi
// and against the Unicode character database's own conformance cases.
#include "fonts/line/bidi.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if KT_HAVE_FRIBIDI
#include <fribidi.h>
#endif

using namespace kt::fonts;

namespace {

// Visual order of the characters that keep a level.
std::vector<size_t> keptOrder(const std::vector<uint32_t>& text, const std::vector<uint8_t>& levels) {
    std::vector<size_t> out;
    for (size_t i : visualOrder(levels))
        if (!bidiRemoved(bidiClass(text[i]))) out.push_back(i);
    return out;
}

#if KT_HAVE_FRIBIDI
std::vector<uint32_t> cps(const std::u32string& s) {
    return std::vector<uint32_t>(s.begin(), s.end());
}

// Lines of mixed direction: Latin in Arabic, digits in Hebrew, brackets,
// numbers with separators, explicit embeddings, overrides and isolates.
const std::u32string kMixedLines[] = {
    U"abc \u05D0\u05D1\u05D2 def",
    U"\u05E9\u05DC\u05D5\u05DD 123 \u05E2\u05D5\u05DC\u05DD",
    U"\u0645\u0631\u062D\u0628\u0627 Hello World \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
    U"\u0627\u0644\u0633\u0639\u0631 1,234.56 \u062F\u0648\u0644\u0627\u0631.",
    U"(a) [\u0628] {\u062C}",
    U"\u05D0\u05D1 (cd) \u05D2\u05D3",
    U"\u05D0 (b [\u05D2) d]",
    U"Price: 10.5% \u20AA and -20\u00B0",
    U"\u0661\u0662\u0663 abc \u0664\u0665",
    U"+1-800 \u05D9\u05E9\u05E8\u05D0\u05DC!",
    U"a\u202Bb c\u202Cd",
    U"\u202Eabc\u202C def",
    U"\u05D0\u202Dabc \u05D1\u202C\u05D2",
    U"\u2067abc\u2069 \u05D0\u05D1\u05D2",
    U"x \u2068\u05D0\u05D1 c\u2069 y",
    U"\u2066\u05D0 \u2067b\u2069\u2069 c",
    U"(\u0301a\u05D0)\u0301 z",
    U"x(y \u05D0",
    U"1 + 2 = 3 \u05D0",
    U"   \u05D0\u05D1   ",
    U"\u0627\u0644\u0639\u0631\u0628\u064A\u0629 (English) \u0639\u0631\u0628\u064A",
    U"abc\u2029\u05D0\u05D1",
    U"\u05D0\tb\tc",
    U"\u200F123\u200E abc",
};

TEST(Bidi, LevelsAndOrderMatchFriBidi) {
    for (const std::u32string& line : kMixedLines) {
        const std::vector<uint32_t> text = cps(line);
        const FriBidiStrIndex n = (FriBidiStrIndex)text.size();
        std::vector<FriBidiChar> str(text.begin(), text.end());
        std::vector<FriBidiCharType> types((size_t)n);
        std::vector<FriBidiBracketType> brackets((size_t)n);
        std::vector<FriBidiLevel> flevels((size_t)n);
        fribidi_get_bidi_types(str.data(), n, types.data());
        fribidi_get_bracket_types(str.data(), n, types.data(), brackets.data());
        for (int forced : {-1, 0, 1}) {
            FriBidiParType dir = forced < 0    ? FRIBIDI_PAR_ON
                                 : forced == 0 ? FRIBIDI_PAR_LTR
                                               : FRIBIDI_PAR_RTL;
            ASSERT_NE(
                fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, flevels.data()),
                0);
            const BidiLevels ours = bidiLevels(text, forced);
            std::ostringstream name;
            name << "line " << (&line - kMixedLines) << ", paragraph " << forced;
            EXPECT_EQ(ours.paragraph, FRIBIDI_DIR_TO_LEVEL(dir)) << name.str();
            ASSERT_EQ(ours.levels.size(), text.size());
            std::vector<uint8_t> theirs(flevels.begin(), flevels.end());
            for (size_t i = 0; i < text.size(); ++i) {
                if (bidiRemoved(bidiClass(text[i]))) continue;
                EXPECT_EQ((int)ours.levels[i], (int)theirs[i]) << name.str() << ", character " << i;
            }
            // FriBidi's own reordering of the line.
            std::vector<FriBidiStrIndex> map((size_t)n);
            for (FriBidiStrIndex i = 0; i < n; ++i) map[(size_t)i] = i;
            std::vector<FriBidiLevel> relevels = flevels;
            ASSERT_NE(fribidi_reorder_line(0, types.data(), n, 0, dir, relevels.data(), nullptr, map.data()),
                      0);
            std::vector<size_t> fribidiOrder;
            for (FriBidiStrIndex i : map)
                if (!bidiRemoved(bidiClass(text[(size_t)i]))) fribidiOrder.push_back((size_t)i);
            EXPECT_EQ(keptOrder(text, ours.levels), fribidiOrder) << name.str();
        }
    }
}
#else
TEST(Bidi, LevelsAndOrderMatchFriBidi) {
    KT_NEED(false, "GNU FriBidi's development files (libfribidi-dev) when the tests were configured");
}
#endif

// Every case of BidiCharacterTest.txt (Debian's unicode-data): code
// points, paragraph direction, resolved levels ("x" for removed characters)
// and the visual order of the others.
TEST(Bidi, UnicodeConformanceCases) {
    const std::string path = "/usr/share/unicode/BidiCharacterTest.txt";
    std::ifstream in(path);
    KT_NEED(in.good(), path << " (unicode-data)");
    std::string line;
    size_t cases = 0, failures = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, ';')) f.push_back(part);
        ASSERT_EQ(f.size(), 5u) << line;
        std::vector<uint32_t> text;
        std::stringstream hex(f[0]);
        for (std::string h; hex >> h;) text.push_back((uint32_t)std::stoul(h, nullptr, 16));
        const int dir = std::stoi(f[1]);
        const BidiLevels ours = bidiLevels(text, dir == 2 ? -1 : dir);
        std::vector<std::string> want;
        std::stringstream lv(f[3]);
        for (std::string l; lv >> l;) want.push_back(l);
        std::vector<size_t> order;
        std::stringstream ord(f[4]);
        for (std::string o; ord >> o;) order.push_back(std::stoul(o));
        bool same = ours.paragraph == std::stoi(f[2]) && want.size() == text.size();
        for (size_t i = 0; same && i < text.size(); ++i)
            same = want[i] == "x" || std::stoi(want[i]) == ours.levels[i];
        same = same && keptOrder(text, ours.levels) == order;
        ++cases;
        if (!same && ++failures <= 5) ADD_FAILURE() << "case: " << line;
    }
    EXPECT_GT(cases, 90000u);
    EXPECT_EQ(failures, 0u) << "of " << cases << " cases";
}

TEST(Bidi, OrderOfLevels) {
    struct Case {
        std::vector<uint8_t> levels;
        std::vector<size_t> order;
    } cases[] = {
        {{}, {}},
        {{0, 0, 0}, {0, 1, 2}},
        {{1, 1, 1}, {2, 1, 0}},
        {{0, 1, 1, 0}, {0, 2, 1, 3}},
        {{1, 2, 2, 1}, {3, 1, 2, 0}},
        {{0, 1, 2, 2, 1, 0}, {0, 4, 2, 3, 1, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(visualOrder(c.levels), c.order);
}

TEST(Bidi, ClassesAndBrackets) {
    EXPECT_EQ(bidiClass('a'), BidiClass::L);
    EXPECT_EQ(bidiClass(0x05D0), BidiClass::R);
    EXPECT_EQ(bidiClass(0x0627), BidiClass::AL);
    EXPECT_EQ(bidiClass('5'), BidiClass::EN);
    EXPECT_EQ(bidiClass(0x0661), BidiClass::AN);
    EXPECT_EQ(bidiClass(0x0301), BidiClass::NSM);
    EXPECT_EQ(bidiClass(0x2067), BidiClass::RLI);
    EXPECT_EQ(bidiClass(0x05FF), BidiClass::R) << "unassigned Hebrew block defaults to R";
    EXPECT_EQ(bidiClass(0x10FFFF), BidiClass::BN) << "noncharacters are boundary neutral";
    bool opening = false;
    EXPECT_EQ(bracketPair('(', opening), (uint32_t)')');
    EXPECT_TRUE(opening);
    EXPECT_EQ(bracketPair(']', opening), (uint32_t)'[');
    EXPECT_FALSE(opening);
    EXPECT_EQ(bracketPair('a', opening), 0u);
}

// Long and deeply nested lines finish and give a level per character.
TEST(Bidi, HostileLinesStayBounded) {
    std::vector<uint32_t> deep;
    for (int i = 0; i < 1000; ++i) deep.push_back(i % 2 ? 0x2067 : 0x202B);
    for (int i = 0; i < 1000; ++i) deep.push_back(i % 3 ? 0x05D0 : 'a');
    for (int i = 0; i < 500; ++i) deep.push_back(i % 2 ? 0x2069 : 0x202C);
    for (int i = 0; i < 300; ++i) deep.push_back('(');
    for (int i = 0; i < 300; ++i) deep.push_back(')');
    const BidiLevels l = bidiLevels(deep);
    ASSERT_EQ(l.levels.size(), deep.size());
    for (uint8_t v : l.levels) EXPECT_LE(v, 126);
    EXPECT_EQ(visualOrder(l.levels).size(), deep.size());
}

} // namespace
