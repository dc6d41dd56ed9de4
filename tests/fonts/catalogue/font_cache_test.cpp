// The font cache file: its line format, damaged and oversized files, and how
// the scan reuses it and when it rewrites it.
#include "fonts/catalogue/catalogue.h"
#include "support/files.h"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <utime.h>

using namespace kt::fonts;
using kt::test::writeBytes;
using kt::test::fonts::copyFixtures;
using kt::test::fonts::fileBytes;
using kt::test::fonts::fixtureDir;
using kt::test::fonts::listedFace;
using kt::test::fonts::listedFaceCount;

namespace {

constexpr uint64_t kCacheLimit = 32u << 20;

FontFace makeFace(const std::string& path, int32_t index, const std::string& family, const std::string& style,
                  int32_t weight, bool italic) {
    FontFace f;
    f.path = path;
    f.index = index;
    f.family = family;
    f.style = style;
    f.weight = weight;
    f.italic = italic;
    return f;
}

std::string cacheFileIn(const std::string& dir) {
    return dir + "/Morvo/fontcache-v4.tsv";
}

int64_t mtimeOf(const std::string& path) {
    int64_t mtime = 0;
    uint64_t size = 0;
    EXPECT_TRUE(kt::fileInfo(path, mtime, size)) << path;
    return mtime;
}

bool setMtime(const std::string& path, int64_t mtime) {
    utimbuf times{};
    times.actime = time_t(mtime);
    times.modtime = time_t(mtime);
    return utime(path.c_str(), &times) == 0;
}

std::vector<std::string> familyNames(const std::vector<FontFamily>& families) {
    std::vector<std::string> names;
    for (const FontFamily& f : families) names.push_back(f.name);
    return names;
}

// Every face of `families` has its line in the cache file, with the fields
// its file gives it (grouping may list it under a family of its own).
void expectCached(const std::string& cachePath, const std::vector<FontFamily>& families) {
    const auto cache = loadFontCache(cachePath);
    for (const FontFamily& family : families) {
        for (const FontFace& face : family.faces) {
            SCOPED_TRACE(face.path);
            const auto it = cache.find(face.path);
            ASSERT_NE(it, cache.end());
            const std::vector<FontFace> read = readFileFaces(face.path);
            const auto inFile = std::find_if(read.begin(), read.end(),
                                             [&](const FontFace& f) { return f.index == face.index; });
            ASSERT_NE(inFile, read.end());
            bool found = false;
            for (const CachedFace& c : it->second) {
                if (c.face.index != face.index) continue;
                found = true;
                EXPECT_EQ(c.face.family, inFile->family);
                EXPECT_EQ(c.face.style, inFile->style);
                EXPECT_EQ(c.face.weight, face.weight);
                EXPECT_EQ(c.face.italic, face.italic);
                EXPECT_EQ(c.face.typoFamily, inFile->typoFamily);
                EXPECT_EQ(c.face.typoStyle, inFile->typoStyle);
            }
            EXPECT_TRUE(found);
        }
    }
}

} // namespace

TEST(FontCache, WritesOneLinePerFaceAndReadsItBack) {
    const std::string dir = kt::test::makeTempDir("kt-fontcache");
    // The folder does not exist yet: saving creates it.
    const std::string path = dir + "/deeper/Morvo/fontcache-v1.tsv";
    const std::vector<FontFace> faces = {
        makeFace("/f/a.ttc", 0, "Fam", "Bold", 700, false),
        makeFace("/f/a.ttc", 1, "Fam", "Bold Italic", 700, true),
        makeFace("/f/b.ttf", 0, "Tab\tFam\nily\r", "St\tyle", -5, false),
        makeFace("/f/\xC3\xA9.otf", 2, "\xC3\x89t\xC3\xA9", "Regular", 400, false),
    };
    const std::map<std::string, std::pair<int64_t, int64_t>> found = {
        {"/f/a.ttc", {1700000000, 1234}},
        {"/f/b.ttf", {-3, 0}},
        {"/f/\xC3\xA9.otf", {INT64_MAX, 5000000000}}};
    ASSERT_TRUE(saveFontCache(path, faces, found));

    EXPECT_EQ(fileBytes(path),
              "/f/a.ttc\t1700000000\t1234\t0\t700\t0\tFam\tBold\n"
              "/f/a.ttc\t1700000000\t1234\t1\t700\t1\tFam\tBold Italic\n"
              "/f/b.ttf\t-3\t0\t0\t-5\t0\tTab Fam ily \tSt yle\n"
              "/f/\xC3\xA9.otf\t9223372036854775807\t5000000000\t2\t400\t0\t\xC3\x89t\xC3\xA9\tRegular\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    const auto cache = loadFontCache(path);
    ASSERT_EQ(cache.size(), 3u);
    for (const FontFace& face : faces) {
        SCOPED_TRACE(face.path + " " + std::to_string(face.index));
        ASSERT_EQ(cache.count(face.path), 1u);
        const std::vector<CachedFace>& list = cache.at(face.path);
        const CachedFace* c = nullptr;
        for (const CachedFace& e : list)
            if (e.face.index == face.index) c = &e;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mtime, found.at(face.path).first);
        EXPECT_EQ(c->size, found.at(face.path).second);
        EXPECT_EQ(c->face.path, face.path);
        EXPECT_EQ(c->face.weight, face.weight);
        EXPECT_EQ(c->face.italic, face.italic);
        // Tabs, line feeds and carriage returns come back as blanks.
        std::string family = face.family, style = face.style;
        for (std::string* s : {&family, &style})
            for (char& ch : *s)
                if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
        EXPECT_EQ(c->face.family, family);
        EXPECT_EQ(c->face.style, style);
    }
    // A collection's faces keep their file order.
    EXPECT_EQ(cache.at("/f/a.ttc")[0].face.index, 0);
    EXPECT_EQ(cache.at("/f/a.ttc")[1].face.index, 1);
}

TEST(FontCache, PathsThatWouldBreakTheLineAreLeftOut) {
    const std::string path = kt::test::makeTempDir("kt-fontcache") + "/fontcache-v1.tsv";
    const std::vector<FontFace> faces = {
        makeFace("/f/tab\tname.ttf", 0, "A", "Regular", 400, false),
        // Stored as is, this would inject a line for another path.
        makeFace("/f/x\n/f/fake.ttf\t1\t2\t0\t400\t0\tFake\tRegular", 0, "B", "Regular", 400, false),
        makeFace("/f/cr\r.ttf", 0, "C", "Regular", 400, false),
        makeFace("/f/ok.ttf", 0, "D", "Regular", 400, false),
    };
    std::map<std::string, std::pair<int64_t, int64_t>> found;
    for (const FontFace& f : faces) found[f.path] = {1, 2};
    ASSERT_TRUE(saveFontCache(path, faces, found));
    const auto cache = loadFontCache(path);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.begin()->first, "/f/ok.ttf");
}

TEST(FontCache, DamagedLinesAreSkippedAndNumbersReadLeniently) {
    struct Case {
        std::string line;
        bool record = false;
        int64_t mtime = 0, size = 0;
        int32_t index = 0, weight = 0;
        bool italic = false;
        std::string family = {}, style = {};
    };
    const std::vector<Case> cases = {
        {"p\t1\t2\t3\t400\t1\tF\tS", true, 1, 2, 3, 400, true, "F", "S"},
        {"p\t1\t2\t3\t400\t1\tF", false},       // seven fields
        {"p\t1\t2\t3\t400\t1\tF\tS\tX", false}, // a tab too many
        {"p\t1\t2\t3\t400\t1\tF\tS\t", false},  // trailing tab: nine fields
        {"", false},
        {"p 1 2 3 400 1 F S", false},
        {"p\tabc\t\t x\t-\t0\tF\tS", true, 0, 0, 0, 0, false, "F", "S"},
        {"p\t  -12x\t+5\t 7 \t0400\t1\tF\tS", true, -12, 5, 7, 400, true, "F", "S"},
        {"p\t--1\t+-2\t3-\t4.5\t1\tF\tS", true, 0, 0, 3, 4, true, "F", "S"},
        {"p\t99999999999999999999\t-99999999999999999999\t99999999999\t-99999999999\t0\tF\tS", true,
         INT64_MAX, INT64_MIN, INT32_MAX, INT32_MIN, false, "F", "S"},
        {"p\t-9223372036854775808\t9223372036854775807\t-2147483648\t2147483647\t0\tF\tS", true, INT64_MIN,
         INT64_MAX, INT32_MIN, INT32_MAX, false, "F", "S"},
        {"p\t1\t2\t3\t400\ttrue\tF\tS", true, 1, 2, 3, 400, false, "F", "S"},
        {"p\t1\t2\t3\t400\t01\tF\tS", true, 1, 2, 3, 400, false, "F", "S"},
        {"p\t1\t2\t3\t400\t1 \tF\tS", true, 1, 2, 3, 400, false, "F", "S"},
        {"p\t1\t2\t3\t400\t\tF\tS", true, 1, 2, 3, 400, false, "F", "S"},
        // Text fields are taken as they are, a carriage return included.
        {"p\t1\t2\t3\t400\t0\t F \tS\r", true, 1, 2, 3, 400, false, " F ", "S\r"},
        {"p\t1\t2\t3\t400\t0\t\t", true, 1, 2, 3, 400, false, "", ""},
    };
    const std::string dir = kt::test::makeTempDir("kt-fontcache");
    for (const Case& c : cases) {
        for (const bool lineFeed : {true, false}) {
            SCOPED_TRACE("'" + c.line + "'" + (lineFeed ? " with line feed" : " as last line"));
            const std::string path = dir + "/fontcache-v1.tsv";
            ASSERT_TRUE(writeBytes(path, c.line + (lineFeed ? "\n" : "")));
            const auto cache = loadFontCache(path);
            if (!c.record) {
                EXPECT_TRUE(cache.empty());
                continue;
            }
            ASSERT_EQ(cache.size(), 1u);
            ASSERT_EQ(cache.count("p"), 1u);
            ASSERT_EQ(cache.at("p").size(), 1u);
            const CachedFace& e = cache.at("p")[0];
            EXPECT_EQ(e.mtime, c.mtime);
            EXPECT_EQ(e.size, c.size);
            EXPECT_EQ(e.face.path, "p");
            EXPECT_EQ(e.face.index, c.index);
            EXPECT_EQ(e.face.weight, c.weight);
            EXPECT_EQ(e.face.italic, c.italic);
            EXPECT_EQ(e.face.family, c.family);
            EXPECT_EQ(e.face.style, c.style);
        }
    }

    // Good lines around damaged ones keep their order; CRLF line ends leave
    // the carriage return in the last field.
    const std::string path = dir + "/mixed.tsv";
    ASSERT_TRUE(writeBytes(path, "p\t1\t2\t0\t400\t0\tF\tA\nbroken line\n\n"
                                 "q\t1\t2\t0\t400\t0\tG\tB\r\n"
                                 "p\t1\t2\t1\t400\t0\tF\tC\n"));
    const auto cache = loadFontCache(path);
    ASSERT_EQ(cache.size(), 2u);
    ASSERT_EQ(cache.at("p").size(), 2u);
    EXPECT_EQ(cache.at("p")[0].face.style, "A");
    EXPECT_EQ(cache.at("p")[1].face.style, "C");
    EXPECT_EQ(cache.at("q")[0].face.style, "B\r");
}

TEST(FontCache, UnreadableOrOversizedFilesGiveAnEmptyCache) {
    const std::string dir = kt::test::makeTempDir("kt-fontcache");
    const std::string record = "p\t1\t2\t0\t400\t0\tF\tS\n";
    auto fileOfSize = [&](uint64_t size) {
        std::string text = record;
        text += std::string(size - text.size() - 1, 'x');
        text += '\n';
        return text;
    };
    struct Case {
        const char* what;
        uint64_t size;
        size_t records;
    };
    for (const Case& c :
         {Case{"exactly 32 MiB", kCacheLimit, 1}, Case{"one byte over 32 MiB", kCacheLimit + 1, 0}}) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/big.tsv";
        ASSERT_TRUE(writeBytes(path, fileOfSize(c.size)));
        ASSERT_EQ(std::filesystem::file_size(path), c.size);
        EXPECT_EQ(loadFontCache(path).size(), c.records);
    }
    EXPECT_TRUE(loadFontCache(dir + "/missing.tsv").empty());
    EXPECT_TRUE(loadFontCache(dir).empty()); // a folder
    EXPECT_TRUE(loadFontCache("").empty());
}

// The "Font" identifiers the file remembers: lines of four fields after the
// faces, which the face reader (and so every earlier version's reader)
// skips; damaged ones are skipped one by one.
TEST(FontCache, RemembersFontValuesInLinesFaceReadersSkip) {
    const std::string path = kt::test::makeTempDir("kt-fontcache") + "/Morvo/fontcache-v4.tsv";
    const std::vector<FontFace> faces = {makeFace("/f/a.ttf", 0, "Fam", "Bold", 700, false)};
    const std::vector<HeldFontValue> held = {{"Fam", familySlotValue(5), 8388700.f},
                                             {"Tab\tName", familySlotValue(kFamilySlots - 1), 0.f}};
    ASSERT_TRUE(saveFontCache(path, faces, {{"/f/a.ttf", {1700000000, 1234}}}, held));
    const std::string text = fileBytes(path);
    EXPECT_EQ(text, "/f/a.ttf\t1700000000\t1234\t0\t700\t0\tFam\tBold\n"
                    "#font\tFam\t16777226\t8388700\n"
                    "#font\tTab Name\t2147483520\t0\n");
    const auto cachedFaces = parseFontCache(text);
    ASSERT_EQ(cachedFaces.size(), 1u);
    EXPECT_EQ(cachedFaces.begin()->first, "/f/a.ttf");
    const std::vector<HeldFontValue> back = parseHeldFontValues(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].family, "Fam");
    EXPECT_EQ(back[0].value, familySlotValue(5));
    EXPECT_EQ(back[0].earlier, 8388700.f);
    EXPECT_EQ(back[1].family, "Tab Name");
    EXPECT_EQ(back[1].earlier, 0.f);

    const char* damaged[] = {
        "#font\tX\t16777216.5\t0",      "#font\tX\t16777217\t0",        // not a float's whole number
        "#font\tX\t8388608\t0",         "#font\tX\t2147483648\t0",      // outside the range
        "#font\tX\t16777216\t5",        "#font\tX\t16777216\t16777216", // earlier outside its range
        "#font\tX\t-16777216\t0",       "#font\tX\t+16777216\t0",       "#font\t\t16777216\t0",
        "#font\tX\t16777216\t0\textra", "#font\tX\t16777216",           "#fonts\tX\t16777216\t0",
        "#font\tX\t99999999999999\t0",
    };
    for (const char* line : damaged) EXPECT_TRUE(parseHeldFontValues(line).empty()) << line;
    EXPECT_EQ(parseHeldFontValues("#font\tX\t16777216\t8388608\n").size(), 1u);
}

// The version-3 file (same face lines, nothing remembered) gives its faces
// while no version-4 file exists, and is never written: builds that read it
// keep it as they left it.
TEST(FontScanCache, TheEarlierVersionsFileGivesItsFacesAndStaysAsItWas) {
    EXPECT_EQ(earlierFontCachePath("/x/Morvo/fontcache-v4.tsv"), "/x/Morvo/fontcache-v3.tsv");
    EXPECT_EQ(earlierFontCachePath("fontcache-v4.tsv"), "fontcache-v3.tsv");
    EXPECT_EQ(earlierFontCachePath("/x/myfontcache-v4.tsv"), "");
    EXPECT_EQ(earlierFontCachePath("/x/fontcache.tsv"), "");

    const std::string fonts = copyFixtures("styles");
    const std::string dir = kt::test::makeTempDir("kt-fontcache");
    const std::string cache = cacheFileIn(dir), earlier = dir + "/Morvo/fontcache-v3.tsv";
    // An earlier version's file, whose faces name the family otherwise, so
    // that their use shows.
    std::vector<FontFace> faces;
    std::map<std::string, std::pair<int64_t, int64_t>> found;
    for (const FontFamily& family : scanFonts({fonts}, "").families) {
        for (FontFace face : family.faces) {
            int64_t mtime = 0;
            uint64_t size = 0;
            ASSERT_TRUE(kt::fileInfo(face.path, mtime, size));
            found[face.path] = {mtime, int64_t(size)};
            if (face.family == "Spelt") face.family = "Cached Spelt";
            faces.push_back(face);
        }
    }
    ASSERT_TRUE(saveFontCache(earlier, faces, found));
    const std::string earlierBytes = fileBytes(earlier);

    const ScanResult first = scanFonts({fonts}, cache);
    EXPECT_GE(findFamilyIn(first.families, "Cached Spelt"), 0) << "the earlier file's faces";
    EXPECT_TRUE(first.cacheWritten);
    EXPECT_EQ(parseHeldFontValues(fileBytes(cache)).size(), first.families.size());
    EXPECT_EQ(fileBytes(earlier), earlierBytes);
    const ScanResult second = scanFonts({fonts}, cache);
    EXPECT_FALSE(second.cacheWritten);
    EXPECT_EQ(second.values.values, first.values.values);
    EXPECT_EQ(fileBytes(earlier), earlierBytes);
}

TEST(FontScanCache, RewritesOnlyWhenTheFontFilesChange) {
    const std::string fonts = copyFixtures("catalogue");
    const std::string cache = cacheFileIn(kt::test::makeTempDir("kt-fontcache"));
    const std::string regular = fonts + "/fixture-sans-regular.ttf";
    const std::string extra = fonts + "/extra.ttf";
    const std::vector<std::string> expected = familyNames(scanFonts({fonts}, "").families);

    struct Step {
        const char* what;
        std::function<void()> change;
        bool written;
    };
    const std::vector<Step> steps = {
        {"first scan: no cache", [] {}, true},
        {"nothing changed", [] {}, false},
        {"nothing changed, again", [] {}, false},
        {"a newer modification time", [&] { ASSERT_TRUE(setMtime(regular, mtimeOf(regular) + 100)); }, true},
        {"settled after that", [] {}, false},
        {"a file added", [&] { std::filesystem::copy_file(regular, extra); }, true},
        {"a file removed", [&] { std::filesystem::remove(extra); }, true},
        {"a file grown", [&] { ASSERT_TRUE(writeBytes(regular, fileBytes(regular) + "pad")); }, true},
        {"settled at the end", [] {}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::string before = std::filesystem::exists(cache) ? fileBytes(cache) : "";
        const ScanResult scan = scanFonts({fonts}, cache);
        EXPECT_EQ(scan.cacheWritten, step.written);
        EXPECT_EQ(familyNames(scan.families), expected);
        expectCached(cache, scan.families);
        if (!step.written) {
            EXPECT_EQ(fileBytes(cache), before);
        }
        // Faces of the families left out of the list stay in the file.
        const auto cached = loadFontCache(cache);
        EXPECT_EQ(cached.count(fonts + "/dot-family.ttf"), 1u);
        EXPECT_EQ(cached.count(fonts + "/last-resort.ttf"), 1u);
        EXPECT_EQ(cached.count(extra), std::filesystem::exists(extra) ? 1u : 0u);
    }
}

// An unchanged time and size mean an unchanged file: it is not opened again.
// A new time or a new size means a new version: it is read again.
TEST(FontScanCache, TrustsTimeAndSizeAndRereadsAChangedFile) {
    const std::string fonts = kt::test::makeTempDir("kt-fonts");
    const std::string cache = cacheFileIn(kt::test::makeTempDir("kt-fontcache"));
    const std::string face = fonts + "/face.ttf";
    // Two fonts of one size with different family names.
    const std::string original = fileBytes(fixtureDir("catalogue") + "/fixture-sans-regular.ttf");
    const std::string replacement = fileBytes(fixtureDir("catalogue") + "/fixture-sans.ttf.bak");
    ASSERT_EQ(original.size(), replacement.size());
    ASSERT_TRUE(writeBytes(face, original));
    const int64_t mtime = mtimeOf(face);

    struct Step {
        const char* what;
        std::string content;
        int64_t mtime;
        std::string family;
        bool written;
    };
    const std::vector<Step> steps = {
        {"first scan", original, mtime, "Fixture Sans", true},
        {"replaced, same size and time: the cache answers", replacement, mtime, "Fixture Sans", false},
        {"same size, newer time: read again", replacement, mtime + 100, "Backup Sans", true},
        {"same size, older time: read again", replacement, mtime - 100, "Backup Sans", true},
        {"longer, same time: read again", original + "tail", mtime - 100, "Fixture Sans", true},
        {"unchanged since", original + "tail", mtime - 100, "Fixture Sans", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(writeBytes(face, step.content));
        ASSERT_TRUE(setMtime(face, step.mtime));
        const ScanResult scan = scanFonts({fonts}, cache);
        EXPECT_EQ(scan.cacheWritten, step.written);
        ASSERT_EQ(scan.families.size(), 1u);
        EXPECT_EQ(scan.families[0].name, step.family);
    }
}

TEST(FontScanCache, BrokenCacheIsIgnoredAndRewritten) {
    const std::string fonts = copyFixtures("catalogue");
    const ScanResult fresh = scanFonts({fonts}, "");
    const std::string regular = fonts + "/fixture-sans-regular.ttf";

    std::string oversized = "garbage\n";
    oversized.resize(kCacheLimit + 1, 'x');
    struct Case {
        const char* what;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"binary noise", std::string("\x00\xFF\xFE\x01\t\t\n\x80\x81", 9)},
        {"empty", ""},
        {"lines of the wrong shape", "a\tb\nc\td\te\n\n\n"},
        {"numbers damaged", regular + "\tx\ty\t0\t400\t0\tStale Name\tRegular\n"},
        {"over 32 MiB", oversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cache = cacheFileIn(kt::test::makeTempDir("kt-fontcache"));
        std::filesystem::create_directories(std::filesystem::path(cache).parent_path());
        ASSERT_TRUE(writeBytes(cache, c.content));
        const ScanResult scan = scanFonts({fonts}, cache);
        EXPECT_TRUE(scan.cacheWritten);
        EXPECT_EQ(familyNames(scan.families), familyNames(fresh.families));
        EXPECT_EQ(listedFaceCount(scan.families), listedFaceCount(fresh.families));
        expectCached(cache, scan.families);
        EXPECT_LT(std::filesystem::file_size(cache), kCacheLimit);
        EXPECT_FALSE(scanFonts({fonts}, cache).cacheWritten);
    }
}

// A file that yields no face has no line, so its count never matches and
// every scan writes the file again (at no harm to the faces cached).
TEST(FontScanCache, AFileWithoutFacesKeepsTheCacheBeingRewritten) {
    const std::string fonts = kt::test::makeTempDir("kt-fonts");
    const std::string cache = cacheFileIn(kt::test::makeTempDir("kt-fontcache"));
    std::filesystem::copy_file(fixtureDir("catalogue") + "/no-style.ttf", fonts + "/no-style.ttf");
    std::filesystem::copy_file(fixtureDir("hostile") + "/truncated.ttf", fonts + "/truncated.ttf");
    for (int i = 0; i < 2; ++i) {
        const ScanResult scan = scanFonts({fonts}, cache);
        EXPECT_TRUE(scan.cacheWritten);
        ASSERT_EQ(scan.families.size(), 1u);
        EXPECT_EQ(scan.families[0].name, "No Style Sans");
        EXPECT_EQ(loadFontCache(cache).size(), 1u);
    }
}

TEST(FontScanCache, FontFileNamesWithTabsOrLineFeedsAreListedButNotCached) {
    const std::string fonts = kt::test::makeTempDir("kt-fonts");
    const std::string cache = cacheFileIn(kt::test::makeTempDir("kt-fontcache"));
    const std::string plain = fonts + "/plain.ttf";
    const std::string tabbed = fonts + "/tab\tname.ttf";
    const std::string broken = fonts + "/line\nfeed.ttf";
    std::filesystem::copy_file(fixtureDir("catalogue") + "/no-style.ttf", plain);
    std::filesystem::copy_file(fixtureDir("catalogue") + "/os2-short.ttf", tabbed);
    std::filesystem::copy_file(fixtureDir("catalogue") + "/zero-weight-bold.otf", broken);

    const ScanResult scan = scanFonts({fonts}, cache);
    EXPECT_EQ(listedFaceCount(scan.families), 3u);
    EXPECT_NE(listedFace(scan.families, tabbed), nullptr);
    EXPECT_NE(listedFace(scan.families, broken), nullptr);
    const auto cached = loadFontCache(cache);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached.begin()->first, plain);
    // They are read again next time, and still listed.
    EXPECT_EQ(listedFaceCount(scanFonts({fonts}, cache).families), 3u);
}

TEST(FontScanCache, AnUnwritableCacheLeavesTheScanWhole) {
    const std::string fonts = copyFixtures("catalogue");
    const std::string dir = kt::test::makeTempDir("kt-fontcache");
    // The cache's folder is a file: no one, root included, can write below it.
    ASSERT_TRUE(writeBytes(dir + "/Morvo", "a file, not a folder"));
    const ScanResult scan = scanFonts({fonts}, cacheFileIn(dir));
    EXPECT_FALSE(scan.cacheWritten);
    EXPECT_EQ(familyNames(scan.families), familyNames(scanFonts({fonts}, "").families));
    EXPECT_EQ(fileBytes(dir + "/Morvo"), "a file, not a folder");
}
