// Text helpers and the UTF-8 / UTF-16 conversions.
#include "support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kt::appendUtf8;
using kt::asciiLower;
using kt::joinPath;
using kt::split;
using kt::toUtf8;
using kt::toWide;
using kt::trim;

const std::string kSep(1, kt::pathSeparator());

TEST(Strings, JoinPath) {
#ifndef _WIN32
    EXPECT_EQ(kt::pathSeparator(), '/');
#endif
    struct Case {
        std::string folder, name, expected;
    } cases[] = {
        {"", "file.xml", "file.xml"},                            // no folder: the name alone
        {"a", "b", "a" + kSep + "b"},                            // exactly one separator added
        {"a/", "b", "a/b"},                                      // ends in a slash: none added
        {"a\\", "b", "a\\b"},                                    // ends in a backslash: none added
        {"a", "/b", "a" + kSep + "/b"},                          // the name is used unchanged
        {"/", "x", "/x"},                                        // the root
        {"dir" + kSep + "sub", "", "dir" + kSep + "sub" + kSep}, // empty name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinPath(c.folder, c.name), c.expected)
            << "folder '" << c.folder << "' name '" << c.name << "'";
    }
}

TEST(Strings, Trim) {
    struct Case {
        std::string in, expected;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"  abc\t\r\n", "abc"},
        {" \t \r\n\v\f ", ""},                        // only blanks and control bytes
        {std::string("\0\x01x\x1f", 4), "x"},         // NUL and control bytes count as blanks
        {"\x7fx\x7f", "\x7fx\x7f"},                   // DEL is above 32 and stays
        {" \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"}, // accented letters at both ends stay
        {"  inner  space ", "inner  space"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.expected) << "input '" << c.in << "'";
}

TEST(Strings, Split) {
    using List = std::vector<std::string>;
    struct Case {
        std::string in;
        char delimiter;
        List expected;
    } cases[] = {
        {"", ',', {""}},          {"abc", ',', {"abc"}},
        {"a,b", ',', {"a", "b"}}, {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a", ""}},   {",", ',', {"", ""}},
        {",a", ',', {"", "a"}},   {"name\tstyle\t400", '\t', {"name", "style", "400"}},
        {"a,b", '\t', {"a,b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.in, c.delimiter), c.expected) << "input '" << c.in << "'";
}

TEST(Strings, AsciiLower) {
    struct Case {
        std::string in, expected;
    } cases[] = {
        {"", ""},
        {"Arial BOLD", "arial bold"},
        {"AZaz09", "azaz09"},
        {"@[`{", "@[`{"},                         // the bytes around A-Z and a-z stay
        {"\xC3\x80\xC3\x89", "\xC3\x80\xC3\x89"}, // "ÀÉ": multi-byte letters stay
        {"\xC4\xB0X", "\xC4\xB0x"},               // only the ASCII letter changes
    };
    for (const Case& c : cases) EXPECT_EQ(asciiLower(c.in), c.expected) << "input '" << c.in << "'";
}

TEST(Strings, AppendUtf8) {
    struct Case {
        uint32_t codePoint;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"}, // surrogates are encoded like any other value
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        appendUtf8(out, c.codePoint);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << "U+" << c.codePoint;
    }
    std::string nul;
    appendUtf8(nul, 0);
    EXPECT_EQ(nul, std::string(1, '\0'));
}

// Code points as the text of a strip is read: one value per character, one
// U+FFFD per ill-formed part, the byte that broke a sequence read anew.
TEST(Encodings, Utf8ToCodePoints) {
    const uint32_t R = kt::kReplacementChar;
    struct Case {
        const char* what;
        std::string utf8;
        std::vector<uint32_t> codePoints;
    } cases[] = {
        {"empty", "", {}},
        {"ascii", "Az", {'A', 'z'}},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
        {"stray continuation byte", "a\x80z", {'a', R, 'z'}},
        {"bytes F8 and FF", "\xF8\xFF", {R, R}},
        {"sequence broken by ascii keeps the ascii", "\xE2\x82z", {R, 'z'}},
        {"sequence cut by the end", "x\xF0\x9F\x98", {'x', R}},
        {"overlong slash", "\xC0\xAF", {R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
    };
    for (const Case& c : cases) EXPECT_EQ(kt::decodeUtf8(c.utf8), c.codePoints) << c.what;
}

TEST(Encodings, Utf8ToUtf16) {
    const char16_t R = 0xFFFD;
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes -> surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"lone continuation byte", "a\x80z", {u'a', R, u'z'}},
        {"byte never used", "\xFF", {R}},
        {"lead byte above U+10FFFF", "\xF5\x80", {R, R}},
        {"truncated at the end", "\xE2\x82", {R}},
        {"truncated before ascii", "\xE2\x82z", {R, u'z'}},
        {"truncated four bytes", "\xF0\x9F\x98", {R}},
        {"overlong two bytes", "\xC0\xAF", {R, R}},
        {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"valid after invalid", "\xFF\xC3\xA9", {R, u'\u00E9'}},
    };
    for (const Case& c : cases) EXPECT_EQ(toWide(c.utf8), c.utf16) << c.what;
}

TEST(Encodings, Utf16ToUtf8) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"empty", u"", ""},
        {"bmp", u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high at the end", u"a\xD800", "a" + R},
        {"lone low",
         u"\xDC00"
         u"b",
         R + "b"},
        {"high before a letter",
         u"\xD800"
         u"A",
         R + "A"},
        {"high before a pair", u"\xD800\xD83D\xDE00", R + "\xF0\x9F\x98\x80"},
        {"pair in the wrong order", u"\xDE00\xD83D", R + R},
    };
    for (const Case& c : cases) EXPECT_EQ(toUtf8(c.utf16), c.utf8) << c.what;
}

// Every Unicode scalar value survives UTF-8 -> UTF-16 -> UTF-8, and the UTF-16
// form has one unit per BMP value and two per supplementary value.
TEST(Encodings, EveryScalarValueRoundTrips) {
    std::string utf8;
    size_t expectedUnits = 0;
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        appendUtf8(utf8, cp);
        expectedUnits += cp < 0x10000 ? 1 : 2;
    }
    std::u16string wide = toWide(utf8);
    EXPECT_EQ(wide.size(), expectedUnits);
    EXPECT_TRUE(toUtf8(wide) == utf8);
}

} // namespace
