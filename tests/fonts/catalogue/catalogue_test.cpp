// The font catalogue on purpose-made fixture fonts: the name and OS/2 reader,
// hostile files, the folder walk, grouping into families, the look-ups and
// the best-face choice.
#include "fonts/face/big_endian.h"
#include "fonts/catalogue/catalogue.h"
#include "support/files.h"
#include "tests/common/common.h"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

using namespace kt::fonts;
using kt::test::fonts::fileBytes;
using kt::test::fonts::fixtureDir;
using kt::test::fonts::listedFace;
using kt::test::fonts::listedFaceCount;

namespace {

// One row of the expected catalogue: the fixture file and face index to look up, and the family,
// style, weight and italic flag the reader must give that face.
struct ExpectedFace {
    const char* file;
    int32_t index;
    std::string family;
    std::string style;
    int32_t weight;
    bool italic;
};

// Every face the catalogue fixture folder must yield. The first test compares the listed face
// count with this list's size, so a fixture face without a row fails as surely as a row without a
// face.
std::vector<ExpectedFace> expectedCatalogue() {
    std::vector<ExpectedFace> rows = {
        {"fixture-sans-regular.ttf", 0, "Fixture Sans", "Regular", 400, false},
        {"fixture-sans.ttc", 0, "Fixture Sans", "Bold", 700, false},
        {"fixture-sans.ttc", 1, "Fixture Sans", "Bold Italic", 700, true},
        // No style record: "Regular"; the OS/2 weight still counts.
        {"no-style.ttf", 0, "No Style Sans", "Regular", 500, false},
        // Weight class 0 is repaired from the style name.
        {"zero-weight-bold.otf", 0, "Zero Weight", "Bold", 700, false},
        {"zero-weight-light.otf", 0, "Zero Weight", "Light", 400, false},
        // Weight 5000 with "Semibold" (contains "bold"); italic from the style.
        {"huge-weight.ttf", 0, "Huge Weight", "Semibold Italic", 700, true},
        // The LastResort rule is case-sensitive.
        {"lastresort-lower.ttf", 0, "lastresort Lower", "Regular", 400, false},
        // Macintosh names only: bytes outside 32..126 dropped; upper-case extension.
        {"MAC-ONLY.TTF", 0, "Mac Only", "Italic", 400, true},
        // Unicode platform only: a surrogate pair joined, a control unit dropped.
        {"unicode-only.ttf", 0, "\xC3\x9Cnicode \xF0\x9D\x84\x9E Face", "Regular", 400, false},
        // Windows English beats Macintosh beats the rest; an empty record fills no slot.
        {"slot-order.ttf", 0, "Windows Name", "Mac Style", 400, false},
        // The first record of a slot wins over later ones of the same slot.
        {"first-record-wins.ttf", 0, "First Family", "Erste", 400, false},
        // A record outside the table is skipped, the next good one used.
        {"partly-outside.ttf", 0, "Inside", "Regular", 400, false},
        // OS/2 shorter than 64 bytes is not read; "Oblique" still sets italic.
        {"os2-short.ttf", 0, "Short OS2", "Oblique", 400, true},
        // OS/2 beyond the end of the file: defaults stay, but a face named
        // plainly Bold is its family's Bold (700).
        {"os2-past-eof.ttf", 0, "Far OS2", "Bold", 700, false},
        // A later `name` record replaces an earlier one.
        {"duplicate-name.ttf", 0, "Second Name", "Regular", 400, false},
    };
    // 64 faces of one family that four "Font Style" choices cannot all
    // reach: each style's word joins the family, as a Windows menu lists them.
    for (int i = 0; i < 64; ++i) {
        // Pads single digits (W00 to W09) so that the names sort numerically as plain strings. The
        // weights run 100, 110, ... up to 730 for i = 0 to 63.
        const std::string style = (i < 10 ? "W0" : "W") + std::to_string(i);
        rows.push_back({"sixty-four.ttc", i, "Sixty Four " + style, "Regular", 100 + 10 * i, false});
    }
    return rows;
}

// Path of a fixture in the catalogue folder; the expected rows give file names relative to it.
std::string catalogueFile(const char* name) {
    return fixtureDir("catalogue") + "/" + name;
}

// Properties every face the reader returns must have, whatever the input.
void expectSaneFace(const FontFace& face) {
    // Family and style must be non-empty and already trimmed, so blanks from a broken name record
    // never reach a face.
    EXPECT_FALSE(face.family.empty());
    EXPECT_EQ(face.family, kt::trim(face.family));
    EXPECT_FALSE(face.style.empty());
    EXPECT_EQ(face.style, kt::trim(face.style));
    // The weight stays within 100..1000 whatever the font's own value.
    EXPECT_GE(face.weight, 100);
    EXPECT_LE(face.weight, 1000);
    // The index packs the face within the file together with the named instance (see the instance
    // << 16 checks below), and each part must stay within the limits of 64 faces per file and
    // kMaxNamedInstances.
    EXPECT_GE(face.index, 0);
    EXPECT_LT(faceInFile(face.index), 64);
    EXPECT_LE(uint32_t(namedInstanceOf(face.index)), kMaxNamedInstances);
}

} // namespace

TEST(FontCatalogue, ReadsTheNamesWeightAndSlantOfEveryFixtureFace) {
    const ScanResult scan = scanFonts({fixtureDir("catalogue")}, "");
    const std::vector<ExpectedFace> rows = expectedCatalogue();
    for (const ExpectedFace& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " face " + std::to_string(row.index));
        // listedFace searches the grouped families, so a face that was read but not listed fails
        // here as well.
        const FontFace* face = listedFace(scan.families, catalogueFile(row.file), row.index);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->family, row.family);
        EXPECT_EQ(face->style, row.style);
        EXPECT_EQ(face->weight, row.weight);
        EXPECT_EQ(face->italic, row.italic);
    }
    // Nothing else is listed: not readme.txt, not the ".bak" copy, not the
    // dot-named or LastResort families.
    EXPECT_EQ(listedFaceCount(scan.families), rows.size());
    // Files that give no face still appear in scan.files (see the hostile test), so these names
    // must have been skipped by the walk itself.
    for (const FoundFile& file : scan.files) {
        EXPECT_EQ(file.path.find("readme.txt"), std::string::npos);
        EXPECT_EQ(file.path.find(".bak"), std::string::npos);
    }
}

TEST(FontCatalogue, FamiliesAreSortedByLowerCasedNameAsUnsignedBytes) {
    const ScanResult scan = scanFonts({fixtureDir("catalogue")}, "");
    std::vector<std::string> names;
    for (const FontFamily& family : scan.families) names.push_back(family.name);
    // "lastresort Lower" sorts among the l's although it starts lower-case;
    // the family starting with a two-byte letter sorts after every ASCII one.
    std::vector<std::string> expected = {"Far OS2",     "First Family",     "Fixture Sans", "Huge Weight",
                                         "Inside",      "lastresort Lower", "Mac Only",     "No Style Sans",
                                         "Second Name", "Short OS2"};
    // The padded names fall between "Short OS2" and "Windows Name" because the comparison is on
    // lower-cased bytes and "si" comes after "sh".
    for (int i = 0; i < 64; ++i)
        expected.push_back((i < 10 ? "Sixty Four W0" : "Sixty Four W") + std::to_string(i));
    // The multi-byte name comes last because its first byte is above 0x7F when compared as
    // unsigned.
    for (const char* name : {"Windows Name", "Zero Weight", "\xC3\x9Cnicode \xF0\x9D\x84\x9E Face"})
        expected.push_back(name);
    EXPECT_EQ(names, expected);
}

TEST(FontCatalogue, DotNamedAndLastResortFacesAreReadButNotListed) {
    for (const char* file : {"dot-family.ttf", "last-resort.ttf"}) {
        SCOPED_TRACE(file);
        // readFileFaces still returns the face and only groupFamilies drops it, so this filtering
        // belongs to grouping, not to reading.
        const std::vector<FontFace> faces = readFileFaces(catalogueFile(file));
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_TRUE(groupFamilies(faces).empty());
    }
}

TEST(FontCatalogue, HostileFilesYieldNoFaces) {
    // Every file listed here must give no face from either the file reader or the byte reader.
    const std::vector<std::string> files = {"empty.ttf",
                                            "short.ttf",
                                            "truncated.ttf",
                                            "bad-tag.ttf",
                                            "no-name-table.ttf",
                                            "name-outside.ttf",
                                            "name-past-eof.ttf",
                                            "name-offset-zero.ttf",
                                            "name-too-long.ttf",
                                            "name-too-short.ttf",
                                            "huge-counts.ttf",
                                            "blank-family.ttf",
                                            "no-tables.ttf",
                                            "too-many-tables.ttf",
                                            "collection-65.ttc",
                                            "collection-0.ttc",
                                            "collection-huge-count.ttc",
                                            "collection-truncated.ttc",
                                            "collection-past-eof.ttc"};
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string path = fixtureDir("hostile") + "/" + name;
        const std::string bytes = fileBytes(path);
        // Both readers are tried on the same bytes. Their agreement on good files is checked
        // separately below.
        EXPECT_TRUE(readFileFaces(path).empty());
        EXPECT_TRUE(
            readFontBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path).empty());
    }
    // The scan finds every one of them, lists nothing and carries on.
    const ScanResult scan = scanFonts({fixtureDir("hostile")}, "");
    // Every hostile file still counts as found even though none of them lists a face.
    EXPECT_EQ(scan.files.size(), files.size());
    EXPECT_TRUE(scan.families.empty());
    // A path that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(readFileFaces(fixtureDir("hostile") + "/no-such-file.ttf").empty());
}

TEST(FontCatalogue, FileAndMemoryReadersAgree) {
    const ScanResult scan = scanFonts({fixtureDir("catalogue")}, "");
    ASSERT_FALSE(scan.files.empty());
    for (const FoundFile& file : scan.files) {
        SCOPED_TRACE(file.path);
        const std::string bytes = fileBytes(file.path);
        const std::vector<FontFace> fromFile = readFileFaces(file.path);
        const std::vector<FontFace> fromMemory =
            readFontBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file.path);
        // The two readers are compared field by field. The path must also equal the one the scan
        // found, so neither reader rewrites it.
        ASSERT_EQ(fromFile.size(), fromMemory.size());
        for (size_t i = 0; i < fromFile.size(); ++i) {
            EXPECT_EQ(fromFile[i].path, file.path);
            EXPECT_EQ(fromFile[i].path, fromMemory[i].path);
            EXPECT_EQ(fromFile[i].index, fromMemory[i].index);
            EXPECT_EQ(fromFile[i].family, fromMemory[i].family);
            EXPECT_EQ(fromFile[i].style, fromMemory[i].style);
            EXPECT_EQ(fromFile[i].weight, fromMemory[i].weight);
            EXPECT_EQ(fromFile[i].italic, fromMemory[i].italic);
        }
    }
}

// Every prefix of every fixture, and every fixture with one byte forced to
// 0x00 or 0xFF: the reader never invents a name from partial data, and what
// it returns is always a sane face.
TEST(FontCatalogue, TruncatedAndCorruptedFontsNeverYieldBrokenFaces) {
    // These fixtures cover a collection, the name-slot rules, a record outside the table,
    // single-platform names, a repeated name table and a zero weight class.
    for (const char* file : {"fixture-sans.ttc", "slot-order.ttf", "partly-outside.ttf", "MAC-ONLY.TTF",
                             "unicode-only.ttf", "duplicate-name.ttf", "zero-weight-bold.otf"}) {
        SCOPED_TRACE(file);
        const std::string bytes = fileBytes(catalogueFile(file));
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        const std::vector<FontFace> whole = readFontBytes(data, bytes.size(), file);
        ASSERT_FALSE(whole.empty());
        // For every length n below the full size, each face found must keep the full file's family
        // and style for its index. A prefix may lose faces, but it may never rename them.
        for (size_t n = 0; n < bytes.size(); ++n) {
            for (const FontFace& face : readFontBytes(data, n, file)) {
                expectSaneFace(face);
                // Guards the next two lines, which index whole by face.index.
                ASSERT_LT(size_t(face.index), whole.size());
                EXPECT_EQ(face.family, whole[size_t(face.index)].family) << "prefix " << n;
                EXPECT_EQ(face.style, whole[size_t(face.index)].style) << "prefix " << n;
            }
        }
        // Each byte is set to 0x00 and then to 0xFF, which gives two parses per byte. Names may
        // change here, so only sanity is checked.
        for (size_t at = 0; at < bytes.size(); ++at) {
            for (const char value : {'\x00', '\xFF'}) {
                std::string damaged = bytes;
                damaged[at] = value;
                const auto* d = reinterpret_cast<const uint8_t*>(damaged.data());
                for (const FontFace& face : readFontBytes(d, damaged.size(), file)) expectSaneFace(face);
            }
        }
    }
}

TEST(FontCatalogue, DecodesBigEndianUtf16Names) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Code units below 32 are dropped, and a trailing odd byte is ignored. Only a high surrogate
    // followed by a low one joins into four bytes, so 0xD834 0xDD1E joins while 0xD834 0x0041
    // keeps the lone surrogate as its own three-byte sequence.
    const std::vector<Case> cases = {
        {"", ""},
        {std::string("\x00\x41\x00\x62", 4), "Ab"},
        {std::string("\x00\x41\x00", 3), "A"},                      // last odd byte ignored
        {std::string("\x00\x09\x00\x41\x00\x1F\x00\x20", 8), "A "}, // units below 32 dropped
        {std::string("\x00\xE9", 2), "\xC3\xA9"},
        {std::string("\x30\x00", 2), "\xE3\x80\x80"},
        {std::string("\xD8\x34\xDD\x1E", 4), "\xF0\x9D\x84\x9E"}, // surrogate pair
        {std::string("\xD8\x34\x00\x41", 4), "\xED\xA0\xB4"
                                             "A"},                        // high surrogate, no low
        {std::string("\xDD\x1E\xD8\x34", 4), "\xED\xB4\x9E\xED\xA0\xB4"}, // low before high
        {std::string("\xD8\x34", 2), "\xED\xA0\xB4"},                     // high surrogate at the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeUtf16Be(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text)
            << "input of " << c.bytes.size() << " bytes";
    }
}

TEST(FontCatalogue, WalksFourFolderLevelsBelowEachRoot) {
    const ScanResult scan = scanFonts({fixtureDir("depth")}, "");
    // Exactly one file is found, at d1/d2/d3/d4; any font deeper in this fixture that the walk
    // also reached would break the count.
    ASSERT_EQ(scan.files.size(), 1u);
    EXPECT_EQ(scan.files[0].path, fixtureDir("depth") + "/d1/d2/d3/d4/depth-four.ttf");
    ASSERT_EQ(scan.families.size(), 1u);
    EXPECT_EQ(scan.families[0].name, "Depth Four");
}

TEST(FontCatalogue, FoldersGivenTwiceAreScannedOnce) {
    const ScanResult once = scanFonts({fixtureDir("catalogue")}, "");
    // Giving the same root twice must leave both the file count and the face count unchanged, so
    // the repeated root adds no second copy of any file.
    const ScanResult twice = scanFonts({fixtureDir("catalogue"), fixtureDir("catalogue")}, "");
    EXPECT_EQ(twice.files.size(), once.files.size());
    EXPECT_EQ(listedFaceCount(twice.families), listedFaceCount(once.families));
}

TEST(FontCatalogue, FamiliesDifferingInLetterCaseMergeAndTheFirstFoundWins) {
    // Copies with one file time: neither file is the newer version.
    const std::string root = kt::test::fonts::copyFixtures("first-found");
    const std::string a = root + "/a", b = root + "/b";
    // Gives the collection the same modification time as the single file, so file time cannot
    // decide between them.
    const auto time = std::filesystem::last_write_time(a + "/case-family.ttf");
    std::filesystem::last_write_time(b + "/case-family.ttc", time);
    struct Case {
        std::vector<std::string> folders;
        std::string name;
        // (path, face index, style) in the family's order
        std::vector<std::tuple<std::string, int32_t, std::string>> faces;
    };
    // With a first, a's Bold wins and the family keeps a's spelling. With b first, the
    // collection's lower-case "bold" wins and the name takes the upper-case spelling. Either way
    // the Italic comes only from the collection.
    const std::vector<Case> cases = {
        {{a, b}, "Case Family", {{a + "/case-family.ttf", 0, "Bold"}, {b + "/case-family.ttc", 1, "Italic"}}},
        {{b, a}, "CASE FAMILY", {{b + "/case-family.ttc", 0, "bold"}, {b + "/case-family.ttc", 1, "Italic"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanResult scan = scanFonts(c.folders, "");
        ASSERT_EQ(scan.families.size(), 1u);
        EXPECT_EQ(scan.families[0].name, c.name);
        ASSERT_EQ(scan.families[0].faces.size(), c.faces.size());
        for (size_t i = 0; i < c.faces.size(); ++i) {
            EXPECT_EQ(scan.families[0].faces[i].path, std::get<0>(c.faces[i]));
            EXPECT_EQ(scan.families[0].faces[i].index, std::get<1>(c.faces[i]));
            EXPECT_EQ(scan.families[0].faces[i].style, std::get<2>(c.faces[i]));
        }
    }
}

TEST(FontCatalogue, GroupingSkipsUnwantedFamiliesAndRepeatedStyles) {
    auto face = [](const std::string& family, const std::string& style, int32_t index) {
        FontFace f;
        f.path = "mem";
        f.family = family;
        f.style = style;
        f.index = index;
        return f;
    };
    // Empty, dot-started and "LastResort"-named families are dropped, while "lastResort" with
    // other letter case is kept. "ab" and "AB" merge, and face 5's "regular" repeats face 4's
    // style regardless of case, so it is dropped, which leaves indices 4 and 6.
    const std::vector<FontFace> faces = {face("b", "Regular", 0),
                                         face("", "Regular", 1),
                                         face(".SF UI", "Regular", 2),
                                         face("Apple LastResort", "Regular", 3),
                                         face("ab", "Regular", 4),
                                         face("AB", "regular", 5),
                                         face("AB", "Bold", 6),
                                         face("a", "Regular", 7),
                                         face("\xC3\xA4", "Regular", 8),
                                         face("Z", "Regular", 9),
                                         face("lastResort", "Regular", 10)};
    const std::vector<FontFamily> families = groupFamilies(faces);
    std::vector<std::string> names;
    for (const FontFamily& f : families) names.push_back(f.name);
    // The sort is on lower-cased bytes, so "lastResort" sits among the l's, "Z" comes after it,
    // and the multi-byte name comes last.
    const std::vector<std::string> expected = {"a", "ab", "b", "lastResort", "Z", "\xC3\xA4"};
    EXPECT_EQ(names, expected);
    const FontFamily& ab = families[size_t(findFamilyIn(families, "ab"))];
    ASSERT_EQ(ab.faces.size(), 2u);
    EXPECT_EQ(ab.faces[0].index, 4);
    EXPECT_EQ(ab.faces[1].index, 6);
}

TEST(FontCatalogue, FindsFamiliesByTrimmedCaseInsensitiveName) {
    const std::vector<FontFamily> families = scanFonts({fixtureDir("catalogue")}, "").families;
    const int32_t fixtureSans = findFamilyIn(families, "Fixture Sans");
    const int32_t zeroWeight = findFamilyIn(families, "Zero Weight");
    ASSERT_GE(fixtureSans, 0);
    ASSERT_GE(zeroWeight, 0);
    EXPECT_EQ(families[size_t(fixtureSans)].name, "Fixture Sans");
    EXPECT_EQ(families[size_t(zeroWeight)].name, "Zero Weight");
    const std::string unicodeName = "\xC3\x9Cnicode \xF0\x9D\x84\x9E Face";

    struct Case {
        std::string name;
        int32_t index;
    };
    // A lookup is trimmed and folds ASCII case only; a prefix, a longer name or a blank name finds
    // nothing (-1), and hidden or LastResort names are never found because they are never listed.
    const std::vector<Case> lookups = {
        {"  FIXTURE SANS\t\n", fixtureSans},
        {"fixture sans", fixtureSans},
        {"Fixture San", -1},
        {"Fixture Sans Bold", -1},
        {"", -1},
        {"   ", -1},
        {"\xC3\x9Cnicode \xF0\x9D\x84\x9E FACE", findFamilyIn(families, unicodeName)},
        // Only ASCII letters fold: a lower-case umlaut is another name.
        {"\xC3\xBCnicode \xF0\x9D\x84\x9E Face", -1},
        {".Hidden UI", -1},
        {"LastResort", -1},
    };
    for (const Case& c : lookups) EXPECT_EQ(findFamilyIn(families, c.name), c.index) << "'" << c.name << "'";
    EXPECT_GE(findFamilyIn(families, unicodeName), 0);

    struct FirstCase {
        std::vector<std::string> names;
        int32_t index;
    };
    // findFirstFamilyIn returns the first name that is found in the order of the names given, not
    // in family order. When no name is found, including an empty name list, it falls back to 0.
    // Only an empty family list gives -1.
    const std::vector<FirstCase> firsts = {
        {{"Nope", "zero weight", "Fixture Sans"}, zeroWeight},
        {{"Fixture Sans", "zero weight"}, fixtureSans},
        {{"Nope", "Also Nope"}, 0},
        {{}, 0},
    };
    for (const FirstCase& c : firsts) EXPECT_EQ(findFirstFamilyIn(families, c.names), c.index);
    EXPECT_EQ(findFirstFamilyIn({}, {"Fixture Sans"}), -1);
    EXPECT_EQ(findFamilyIn({}, "Fixture Sans"), -1);
}

TEST(FontCatalogue, BestFaceFitsTheFontStyle) {
    struct Face {
        const char* style;
        int32_t weight;
        bool italic;
    };
    struct Case {
        const char* what;
        std::vector<Face> faces;
        int fontStyle;
        int expected; // index into faces
    };
    // Each case gives the faces and a style constant, and expected is the position of the face
    // bestFace must pick. Together the cases fix the scoring: slant before weight, then the
    // nearest weight, a bonus for Regular or Roman only when neither bold nor italic is wanted,
    // condensed, narrow and compressed widths scoring worse, out-of-range style numbers treated as
    // regular, and the first face winning a tie.
    const std::vector<Case> cases = {
        {"bold from regular and bold", {{"Regular", 400, false}, {"Bold", 700, false}}, kStyleBold, 1},
        {"regular from regular and bold", {{"Bold", 700, false}, {"Regular", 400, false}}, kStyleRegular, 1},
        {"Regular beats Book at equal weight",
         {{"Book", 400, false}, {"Regular", 400, false}},
         kStyleRegular,
         1},
        {"Roman beats a heavier Medium", {{"Medium", 500, false}, {"Roman", 400, false}}, kStyleRegular, 1},
        {"plain bold beats bold condensed",
         {{"Bold Condensed", 700, false}, {"Bold", 700, false}},
         kStyleBold,
         1},
        {"italic wanted, none there: nearest 400, condensed 300 further",
         {{"Light", 300, false}, {"Condensed", 400, false}, {"Medium", 500, false}},
         kStyleItalic,
         0},
        {"narrow counts like condensed",
         {{"Narrow", 400, false}, {"Semibold", 600, false}},
         kStyleRegular,
         1},
        {"compressed counts like condensed",
         {{"Compressed", 700, false}, {"Black", 900, false}},
         kStyleBold,
         1},
        {"slant outweighs weight", {{"Bold", 700, false}, {"Light Italic", 300, true}}, kStyleItalic, 1},
        {"bold italic from the four",
         {{"Regular", 400, false}, {"Bold", 700, false}, {"Italic", 400, true}, {"Bold Italic", 700, true}},
         kStyleBoldItalic,
         3},
        {"italic from the four",
         {{"Regular", 400, false}, {"Bold", 700, false}, {"Italic", 400, true}, {"Bold Italic", 700, true}},
         kStyleItalic,
         2},
        {"the regular bonus only without bold or italic",
         {{"Oblique", 400, true}, {"Regular", 400, true}},
         kStyleItalic,
         0},
        {"out-of-range style counts as regular", {{"Bold", 700, false}, {"Regular", 400, false}}, 7, 1},
        {"negative style counts as regular", {{"Bold", 700, false}, {"Regular", 400, false}}, -1, 1},
        {"equal scores: the first wins", {{"A", 500, false}, {"B", 300, false}}, kStyleRegular, 0},
    };
    for (const Case& c : cases) {
        FontFamily family;
        family.name = "Family";
        for (const Face& f : c.faces) {
            FontFace face;
            face.family = family.name;
            face.style = f.style;
            face.weight = f.weight;
            face.italic = f.italic;
            family.faces.push_back(face);
        }
        const FontFace* best = bestFace(family, c.fontStyle);
        ASSERT_NE(best, nullptr) << c.what;
        // The position is taken by pointer difference, so bestFace must return a pointer into
        // family.faces.
        EXPECT_EQ(best - family.faces.data(), c.expected) << c.what;
    }
    // A family with no faces gives nullptr.
    EXPECT_EQ(bestFace(FontFamily{}, kStyleBold), nullptr);
}

TEST(FontCatalogue, ScanLogsFamiliesFilesAndTime) {
    kt::test::LogCapture log;
    const ScanResult scan = scanFonts({fixtureDir("catalogue"), fixtureDir("depth")}, "");
    const std::vector<std::string> logged = log.lines();
    // One line per scan, however many roots are given.
    ASSERT_EQ(logged.size(), 1u);
    // The line must carry the family and file counts of the returned result and end in a whole
    // number of milliseconds, for example "... in 12 ms".
    const std::string expectedStart = "Quarnix: " + std::to_string(scan.families.size()) +
                                      " font families (" + std::to_string(scan.files.size()) + " files) in ";
    ASSERT_EQ(logged[0].compare(0, expectedStart.size(), expectedStart), 0) << logged[0];
    const std::string rest = logged[0].substr(expectedStart.size());
    ASSERT_GE(rest.size(), 4u) << logged[0];
    EXPECT_EQ(rest.substr(rest.size() - 3), " ms");
    // The first non-digit must be the space before "ms". The size check above guarantees at least
    // one digit, so a decimal point or a missing number fails.
    EXPECT_EQ(rest.find_first_not_of("0123456789"), rest.size() - 3) << "whole milliseconds: " << rest;
}

// The one process-wide catalogue: the installed font folders, the cache below
// the roaming folder (pointed at a scratch folder here), scanned once however
// many threads ask at the same moment.
TEST(FontCatalogue, ProcessWideCatalogueIsBuiltOnceForAllThreads) {
    // Points the config home at a scratch folder and checks that the cache path lies under it, so
    // this test writes no cache outside that folder.
    const std::string config = kt::test::makeTempDir("kt-fonts-config");
    kt::test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", config);
    ASSERT_EQ(fontCachePath().rfind(config, 0), 0u) << fontCachePath();

    // Four threads ask at the same moment. Each must get the address of the same list, and a later
    // call must return that address too.
    std::vector<const std::vector<FontFamily>*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &families(); });
    for (std::thread& t : threads) t.join();
    for (const auto* list : seen) EXPECT_EQ(list, &families());

    const std::vector<FontFamily>& list = families();
    // With no match findFirstFamily falls back to 0, or to -1 when nothing is installed.
    EXPECT_EQ(findFirstFamily({"No Such Family Anywhere"}), list.empty() ? -1 : 0);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].name);
        EXPECT_FALSE(list[i].faces.empty());
        // Each family must be found at its own index by its name padded with spaces, which also
        // shows that no two families fold to the same name.
        EXPECT_EQ(findFamily(" " + list[i].name + " "), int32_t(i));
        if (i > 0) {
            // Strictly increasing lower-cased names: the list is sorted and has no names that
            // differ only in case.
            EXPECT_LT(kt::asciiLower(list[i - 1].name), kt::asciiLower(list[i].name));
        }
        for (const FontFace& face : list[i].faces) expectSaneFace(face);
    }
    // Whatever was found was remembered in the cache file.
    if (!list.empty()) {
        // Every listed face's path must be a key of the loaded cache exactly once.
        const auto cache = loadFontCache(fontCachePath());
        for (const FontFamily& family : list)
            for (const FontFace& face : family.faces) EXPECT_EQ(cache.count(face.path), 1u) << face.path;
    }
}

// --- variable faces -----------------------------------------------------------

namespace {

std::string variableFont(const char* name) {
    return fixtureDir("variable") + "/" + name;
}

// fontconfig's named instances of a font file: face index -> (style, slant,
// weight), from fc-query; the index carries the instance as ours does.
struct FcInstance {
    std::string style;
    int slant = 0;
    double weight = 0;
};
// Runs fc-query with a tab-separated format, one line per face fontconfig reports, and keeps only
// the named instances, keyed by face index.
std::map<int32_t, FcInstance> fcNamedInstances(const std::string& path) {
    const std::string out =
        kt::test::runUtf8Command(
            "fc-query --format='%{index}\\t%{style[0]}\\t%{slant}\\t%{weight}\\n' '" + path + "'", false)
            .output;
    std::map<int32_t, FcInstance> instances;
    for (const std::string& line : kt::split(out, '\n')) {
        const std::vector<std::string> f = kt::split(line, '\t');
        // A weight printed with a space or a bracket is the range reported for the variable face
        // as a whole; lines without four fields are skipped too.
        if (f.size() != 4 || f[3].find(' ') != std::string::npos || f[3].find('[') != std::string::npos)
            continue; // the whole variable range, not an instance
        const int32_t index = std::atoi(f[0].c_str());
        // Instance 0 is the plain face, which fontconfig lists as well.
        if (namedInstanceOf(index) == 0) continue;
        instances[index] = {f[1], std::atoi(f[2].c_str()), std::atof(f[3].c_str())};
    }
    return instances;
}

// fontconfig's weight scale for an OS/2 weight class (the steps of its
// FcWeightFromOpenType table at the named weights).
int fcWeightOf(int weightClass) {
    // Exact lookup with no interpolation: a weight class between the listed steps gives -1, so
    // only these named weights can match.
    static const std::pair<int, int> steps[] = {{100, 0},   {200, 40},  {300, 50},  {350, 75},  {400, 80},
                                                {500, 100}, {600, 180}, {700, 200}, {800, 205}, {900, 210}};
    for (const auto& [ot, fc] : steps)
        if (weightClass == ot) return fc;
    return -1;
}

// The style a font menu that lists faces by their full style would show:
// the part of the family past the typographic family, then the style
// without "Regular".
std::string fullStyle(const FontFace& face, const std::string& baseFamily) {
    // With base "Kinetic Var", family "Kinetic Var Thin" and style "Italic" give "Thin Italic",
    // while family "Kinetic Var" with style "Regular" gives "Regular". The +1 skips the space
    // after the base.
    std::string style =
        face.family.size() > baseFamily.size() ? face.family.substr(baseFamily.size() + 1) : "";
    if (face.style != "Regular") style += (style.empty() ? "" : " ") + face.style;
    return style.empty() ? "Regular" : style;
}

// The bytes of an sfnt with its `fvar` table replaced by `fvar` (appended at
// the end; the table record points there).
std::string withFvar(std::string font, const std::string& fvar) {
    // The table count is the 16-bit big-endian value at offset 4 of the sfnt header; the 16-byte
    // table records start at offset 12.
    const uint32_t tables = kt::fonts::be16(reinterpret_cast<const uint8_t*>(&font[4]));
    while (font.size() % 4) font += '\0';
    for (uint32_t i = 0; i < tables; ++i) {
        char* rec = &font[12 + 16 * i];
        // Only the fvar record changes: the offset field at +8 and the length at +12 get the new
        // values, and the old table bytes stay in the file without anything pointing to them.
        if (std::memcmp(rec, "fvar", 4) != 0) continue;
        auto put32 = [](char* p, uint32_t v) {
            for (int k = 0; k < 4; ++k) p[k] = char(v >> (24 - 8 * k));
        };
        put32(rec + 8, uint32_t(font.size()));
        put32(rec + 12, uint32_t(fvar.size()));
    }
    return font + fvar;
}

std::string be16Bytes(uint32_t v) {
    return {char(v >> 8), char(v)};
}
std::string be32Bytes(uint32_t v) {
    return be16Bytes(v >> 16) + be16Bytes(v & 0xFFFF);
}
// 16.16 fixed point: 1.5 becomes 0x00018000, and -12 goes through int32 to become 0xFFF40000.
std::string fixed(double v) {
    return be32Bytes(uint32_t(int32_t(std::lround(v * 65536))));
}

// An `fvar` of the axes wght 100..900 and slnt -12..0 with the given
// instances (subfamily name ID, wght, slnt).
std::string makeFvar(const std::vector<std::tuple<uint32_t, double, double>>& instances) {
    // Header of 16 bytes: version 1.0, axes at offset 16, a reserved field of 2, 2 axes of 20
    // bytes, the instance count, and 12-byte instances (name ID, flags, two coordinates).
    std::string t = be16Bytes(1) + be16Bytes(0) + be16Bytes(16) + be16Bytes(2) + be16Bytes(2) +
                    be16Bytes(20) + be16Bytes(uint32_t(instances.size())) + be16Bytes(12);
    // Each axis record holds the tag, minimum, default and maximum in 16.16, flags, and the axis
    // name ID (256, 257).
    t += "wght" + fixed(100) + fixed(400) + fixed(900) + be16Bytes(0) + be16Bytes(256);
    t += "slnt" + fixed(-12) + fixed(0) + fixed(0) + be16Bytes(0) + be16Bytes(257);
    for (const auto& [nameId, wght, slnt] : instances)
        t += be16Bytes(nameId) + be16Bytes(0) + fixed(wght) + fixed(slnt);
    return t;
}

} // namespace

TEST(FontCatalogue, VariableFacesListTheNamedInstancesFontconfigLists) {
    // The command prints "yes" only if fc-query runs. KT_NEED skips when the test is run by hand
    // and fails under the test runner.
    KT_NEED(kt::test::runUtf8Command("fc-query --version >/dev/null 2>&1 && echo yes", false)
                    .output.find("yes") != std::string::npos,
            "fc-query (fontconfig)");
    for (const char* file : {"kinetic-var.ttf", "kinetic-var-cff2.otf"}) {
        SCOPED_TRACE(file);
        const std::string path = variableFont(file);
        const std::vector<FontFace> faces = readFileFaces(path);
        const std::map<int32_t, FcInstance> fc = fcNamedInstances(path);
        ASSERT_GE(fc.size(), 8u) << "fc-query lists the fixture's instances";
        // fontconfig leaves out the instance that repeats the default one.
        EXPECT_EQ(faces.size(), 9u);
        const std::string base =
            std::string(file).find("cff2") != std::string::npos ? "Kinetic Var Cubic" : "Kinetic Var";
        for (const auto& [index, want] : fc) {
            SCOPED_TRACE(index);
            const auto it = std::find_if(faces.begin(), faces.end(),
                                         [index = index](const FontFace& f) { return f.index == index; });
            ASSERT_NE(it, faces.end());
            EXPECT_EQ(fullStyle(*it, base), want.style);
            EXPECT_EQ(it->italic, want.slant != 0);
            // Compared on fontconfig's weight scale; a weight outside the named steps maps to -1
            // and fails.
            EXPECT_EQ(fcWeightOf(it->weight), int(want.weight));
            EXPECT_EQ(it->family.rfind(base, 0), 0u);
        }
        for (const FontFace& f : faces) {
            // Every face of these variable files is instance 1 or higher of face 0 in the file;
            // the default face is not listed as instance 0.
            EXPECT_EQ(faceInFile(f.index), 0);
            EXPECT_GE(namedInstanceOf(f.index), 1);
        }
    }
}

TEST(FontCatalogue, NamedInstancesGroupAsWindowsFontMenusShowThem) {
    const ScanResult scan = scanFonts({fixtureDir("variable")}, "");
    struct Row {
        const char* family;
        std::vector<std::string> styles; // in fvar order
    };
    const std::vector<Row> rows = {
        {"Kinetic Var", {"Regular", "Bold", "Italic", "Bold Italic"}},
        {"Kinetic Var Black", {"Regular"}},
        {"Kinetic Var Cubic", {"Regular", "Bold", "Italic", "Bold Italic"}},
        {"Kinetic Var Light", {"Regular"}},
        {"Kinetic Var Medium", {"Regular"}},
        {"Kinetic Var Thin", {"Regular", "Italic"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family);
        const int32_t i = findFamilyIn(scan.families, row.family);
        ASSERT_GE(i, 0);
        std::vector<std::string> styles;
        for (const FontFace& f : scan.families[size_t(i)].faces) styles.push_back(f.style);
        EXPECT_EQ(styles, row.styles);
    }
    // bestFace works on instances like on any face.
    const FontFamily& family = scan.families[size_t(findFamilyIn(scan.families, "Kinetic Var"))];
    const struct {
        int fontStyle;
        int instance; // fvar order + 1
        int weight;
        bool italic;
    } picks[] = {{kStyleRegular, 3, 400, false},
                 {kStyleBold, 5, 700, false},
                 {kStyleItalic, 7, 400, true},
                 {kStyleBoldItalic, 9, 700, true}};
    // Instances are numbered from 1 in fvar order and stored as instance << 16, so instance 3 of
    // face 0 has index 0x30000.
    for (const auto& p : picks) {
        const FontFace* face = bestFace(family, p.fontStyle);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->index, p.instance << 16) << p.fontStyle;
        EXPECT_EQ(face->weight, p.weight);
        EXPECT_EQ(face->italic, p.italic);
    }
}

// Instances whose own name IDs name nothing take the names of STAT's axis
// values at their coordinates, elidable ones left out; an axis value whose
// name is missing leaves the instance to its coordinates' name.
TEST(FontCatalogue, InstancesWithoutNamesTakeStatsAxisValueNames) {
    const std::vector<FontFace> faces = readFileFaces(variableFont("kinetic-var-stat.ttf"));
    const struct {
        const char* family;
        const char* style;
        int weight;
        bool italic;
    } want[] = {
        {"Kinetic Stat Hairline", "Regular", 100, false}, // not "Thin": STAT named it
        {"Kinetic Stat Light", "Regular", 300, false},
        {"Kinetic Stat", "Regular", 400, false},        // both axis values elided
        {"Kinetic Stat Medium", "Regular", 500, false}, // its axis value's name is missing
        {"Kinetic Stat", "Bold", 700, false},
        {"Kinetic Stat Heavy", "Regular", 900, false}, // not "Black"
        {"Kinetic Stat", "Italic", 400, true},
        {"Kinetic Stat Hairline", "Italic", 100, true},
        {"Kinetic Stat", "Bold Italic", 700, true},
    };
    // The instance numbers run from 1 to 9, so the list order is the fvar order.
    ASSERT_EQ(faces.size(), std::size(want));
    for (size_t i = 0; i < faces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(faces[i].family, want[i].family);
        EXPECT_EQ(faces[i].style, want[i].style);
        EXPECT_EQ(faces[i].weight, want[i].weight);
        EXPECT_EQ(faces[i].italic, want[i].italic);
        EXPECT_EQ(namedInstanceOf(faces[i].index), int(i + 1));
    }
}

TEST(FontCatalogue, DamagedFvarTablesGiveSaneFaces) {
    const std::string font = fileBytes(variableFont("kinetic-var.ttf"));
    std::vector<std::tuple<uint32_t, double, double>> thousands;
    // 3000 instances, all with name ID 2 and weights cycling through 100..899, so that the count
    // hits the kMaxNamedInstances cap.
    for (int i = 0; i < 3000; ++i) thousands.emplace_back(2, 100 + i % 800, 0);
    struct Case {
        const char* what;
        std::string fvar;
        std::vector<std::tuple<std::string, std::string, int, bool>> faces; // family, style, weight, italic
        size_t count;
    };
    // The cut at 16 + 40 + 30 keeps the header, both axes and 30 bytes of instances, which is two
    // whole 12-byte records and half of the third; the half is dropped. The cut at 40 ends inside
    // the axis array and leaves only the default face.
    const std::vector<Case> cases = {
        {"no instances: the default face", makeFvar({}), {{"Kinetic Var", "Regular", 400, false}}, 1},
        // Name IDs the name table lacks: named from the coordinates; values
        // past the axes' ranges are clamped to them.
        {"missing names, coordinates out of range",
         makeFvar({{999, 700, 0}, {998, 5000, -40}, {997, 400, -3}, {996, -50, 0}}),
         {{"Kinetic Var", "Bold", 700, false},
          {"Kinetic Var Black", "Italic", 900, true},
          {"Kinetic Var", "Italic", 400, true},
          {"Kinetic Var Thin", "Regular", 100, false}},
         4},
        {"thousands of instances", makeFvar(thousands), {}, kMaxNamedInstances},
        {"a table cut short holds two",
         makeFvar({{2, 400, 0}, {2, 700, 0}, {2, 900, 0}}).substr(0, 16 + 40 + 30),
         {},
         2},
        {"axes past the table",
         makeFvar({{2, 400, 0}}).substr(0, 40),
         {{"Kinetic Var", "Regular", 400, false}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = withFvar(font, c.fvar);
        const std::vector<FontFace> faces =
            readFontBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "mem");
        ASSERT_EQ(faces.size(), c.count);
        for (size_t i = 0; i < c.faces.size(); ++i) {
            EXPECT_EQ(faces[i].family, std::get<0>(c.faces[i]));
            EXPECT_EQ(faces[i].style, std::get<1>(c.faces[i]));
            EXPECT_EQ(faces[i].weight, std::get<2>(c.faces[i]));
            EXPECT_EQ(faces[i].italic, std::get<3>(c.faces[i]));
        }
        for (const FontFace& f : faces) expectSaneFace(f);
    }
}

TEST(FontCatalogue, OfTwoFacesWithOneStyleTheMatchingThenTheNewerWins) {
    auto face = [](const char* path, const char* style, int weight, bool italic) {
        FontFace f;
        f.path = path;
        f.family = "Fam";
        f.style = style;
        f.weight = weight;
        f.italic = italic;
        return f;
    };
    // Versions by path: (head revision, file time).
    static std::map<std::string, FaceVersion> versions;
    // Revisions are 16.16 values (0x10000 is 1.0 and 0x20000 is 2.0), followed by a file time.
    versions = {{"old", {0x10000, 500}},
                {"new", {0x20000, 100}},
                {"new-copy", {0x20000, 100}},
                {"newer-file", {0x20000, 900}}};
    // map::at throws for an unknown path, so every face path used below must be a key of versions.
    auto versionOf = [](const FontFace& f) { return versions.at(f.path); };
    struct Case {
        const char* what;
        std::vector<FontFace> faces;
        std::string winner;
    };
    // A higher revision wins in either order. With equal revisions the newer file time wins, and
    // with both equal the first found wins. A face whose weight or slant contradicts its style
    // name loses even to an older face; a style that names no weight cannot contradict.
    const std::vector<Case> cases = {
        {"higher revision", {face("old", "Regular", 400, false), face("new", "Regular", 400, false)}, "new"},
        {"higher revision first",
         {face("new", "Regular", 400, false), face("old", "Regular", 400, false)},
         "new"},
        {"same revision: newer file",
         {face("new", "Bold", 700, false), face("newer-file", "Bold", 700, false)},
         "newer-file"},
        {"equal versions: first found",
         {face("new", "Bold", 700, false), face("new-copy", "bold", 700, false)},
         "new"},
        {"a Medium calling itself Regular loses to an older Regular",
         {face("new", "Regular", 500, false), face("old", "Regular", 400, false)},
         "old"},
        {"an italic face calling itself Bold loses",
         {face("new", "Bold", 700, true), face("old", "Bold", 700, false)},
         "old"},
        {"a matching face is not replaced by a newer contradicting one",
         {face("old", "Regular", 400, false), face("new", "Regular", 300, false)},
         "old"},
        {"styles that name no weight never contradict",
         {face("old", "Thin", 250, false), face("new", "Thin", 100, false)},
         "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FontFace> faces = c.faces;
        // The Italic from "old" must come after the winner, so choosing a winner only replaces the
        // repeated style.
        faces.push_back(face("old", "Italic", 400, true)); // another style, kept after them
        const std::vector<FontFamily> families = groupFamilies(faces, versionOf);
        ASSERT_EQ(families.size(), 1u);
        ASSERT_EQ(families[0].faces.size(), 2u);
        EXPECT_EQ(families[0].faces[0].path, c.winner);
        EXPECT_EQ(families[0].faces[1].style, "Italic");
    }
}

TEST(FontCatalogue, FaceVersionsComeFromTheHeadTableAndTheFileTime) {
    FontFace f;
    f.path = variableFont("kinetic-var.ttf");
    // Instance 5 of face 0 in the file.
    f.index = 5 << 16;
    const FaceVersion v = readFaceVersion(f);
    // 0x28000 is 2.5 in 16.16.
    EXPECT_EQ(v.revision, 0x28000) << "fontRevision 2.5";
    int64_t mtime = 0;
    uint64_t size = 0;
    ASSERT_TRUE(kt::fileInfo(f.path, mtime, size));
    EXPECT_EQ(v.mtime, mtime);
    f.path = fixtureDir("hostile") + "/short.ttf";
    // The short hostile file gives revision 0 rather than failing.
    EXPECT_EQ(readFaceVersion(f).revision, 0);
}

TEST(FontCatalogue, NamedInstancesKeepTheirIndexThroughTheCacheFile) {
    const std::string cache = kt::test::makeTempDir("kt-varcache") + "/fontcache-v3.tsv";
    const ScanResult first = scanFonts({fixtureDir("variable")}, cache);
    // The first scan must write the cache. The second scan reads the same unchanged files, so
    // every file matches and nothing is written.
    ASSERT_TRUE(first.cacheWritten);
    const ScanResult second = scanFonts({fixtureDir("variable")}, cache);
    EXPECT_FALSE(second.cacheWritten) << "every file matched its cached faces";
    ASSERT_EQ(second.families.size(), first.families.size());
    size_t instances = 0;
    for (size_t i = 0; i < first.families.size(); ++i) {
        ASSERT_EQ(second.families[i].faces.size(), first.families[i].faces.size());
        for (size_t k = 0; k < first.families[i].faces.size(); ++k) {
            const FontFace &a = first.families[i].faces[k], &b = second.families[i].faces[k];
            // The cache must keep path, packed index, names, weight and slant exactly, and in the
            // same family order.
            EXPECT_EQ(std::tie(a.path, a.index, a.family, a.style, a.weight, a.italic),
                      std::tie(b.path, b.index, b.family, b.style, b.weight, b.italic));
            // Counts the faces that carry a named instance.
            instances += namedInstanceOf(b.index) > 0;
        }
    }
    EXPECT_EQ(instances, 27u) << "nine named instances in each of the three files";
}
