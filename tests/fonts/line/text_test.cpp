// Text preparation: mark composition, the letter limit and
// the characters a strip sets as spaces.
#include "fonts/line/compose.h"
#include "fonts/line/strip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kt::fonts::composeMarks;

namespace {

// The cases expect a mark to join the code point before it only where a pair exists, and a joined
// letter can take a further mark, so 'e', U+0302 and U+0301 end as the single U+1EBF.
TEST(ComposeMarks, JoinsMarksWhereUnicodeHasAPrecomposedLetter) {
    struct Case {
        const char* name;
        std::vector<uint32_t> in, want;
    } cases[] = {
        {"e + circumflex + acute", {'e', 0x302, 0x301}, {0x1EBF}},
        {"A + ring", {'A', 0x30A}, {0xC5}},
        {"mark without a pair stays", {'q', 0x301}, {'q', 0x301}},
        {"mark at the start stays", {0x301, 'a'}, {0x301, 'a'}},
        {"second mark without a pair stays", {'a', 0x301, 0x301}, {0xE1, 0x301}},
        {"marks outside the block are not joined", {'a', 0x1DC4}, {'a', 0x1DC4}},
    };
    for (const Case& c : cases) EXPECT_EQ(composeMarks(c.in), c.want) << c.name;
}

TEST(ComposeMarks, TableIsSortedAndWithinItsRanges) {
    using kt::fonts::kComposeTable;
    // The entry count is pinned, so any pair added to or dropped from the table fails here first.
    ASSERT_EQ(kt::fonts::kComposeTableSize, 497u);
    for (size_t i = 0; i < kt::fonts::kComposeTableSize; ++i) {
        const auto& p = kComposeTable[i];
        EXPECT_TRUE(p.base < 0x370 || (p.base >= 0x1E00 && p.base <= 0x1EFF)) << i;
        EXPECT_TRUE(p.mark >= 0x300 && p.mark <= 0x36F) << i;
        EXPECT_TRUE((p.composed >= 0xC0 && p.composed <= 0x24F) ||
                    (p.composed >= 0x1E00 && p.composed <= 0x1EFF))
            << i;
        if (i > 0) {
            const auto& q = kComposeTable[i - 1];
            // Strict ordering by base, then by mark, also rejects two entries with the same base
            // and mark.
            EXPECT_TRUE(q.base < p.base || (q.base == p.base && q.mark < p.mark)) << "order at " << i;
        }
        // Every entry is found by the lookup the strip uses.
        EXPECT_EQ(kt::fonts::composePair(p.base, p.mark), p.composed) << i;
    }
}

TEST(StripCodePoints, LimitsEmptyTextAndControlCharacters) {
    using kt::fonts::stripCodePoints;
    // Empty text still yields one space rather than an empty vector.
    EXPECT_EQ(stripCodePoints(""), std::vector<uint32_t>{0x20});
    // Each of newline, tab, carriage return and DEL becomes exactly one space.
    EXPECT_EQ(stripCodePoints("a\nb\tc\rd\x7f"),
              (std::vector<uint32_t>{'a', 0x20, 'b', 0x20, 'c', 0x20, 'd', 0x20}));
    EXPECT_EQ(stripCodePoints(std::string(2001, 'x')).size(), 2000u);
    // The limit counts letters after composition: 2000 composed letters fit.
    std::string marked;
    for (int i = 0; i < 2000; ++i) marked += "e\xCC\x81"; // e + U+0301
    // The 2000 e-plus-acute pairs compose to 2000 letters, so the trailing 'z' is the one cut by
    // the limit, and both ends are U+00E9.
    const std::vector<uint32_t> cps = stripCodePoints(marked + "z");
    ASSERT_EQ(cps.size(), 2000u);
    EXPECT_EQ(cps.front(), 0xE9u);
    EXPECT_EQ(cps.back(), 0xE9u);
}

} // namespace
