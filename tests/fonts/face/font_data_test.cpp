// Loaded faces: the six-entry cache and the file bytes its faces share, faces
// that cannot be used, damaged and hostile font files, and the choice of font
// and glyph for a code point.
#include "fonts/face/big_endian.h"
#include "fonts/face/sdf.h"
#include "fonts/line/shape.h"
#include "support/files.h"
#include "tests/common/common.h"
#include "tests/fonts/test_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

using namespace kt::fonts;

namespace {

const FontFace* faceOf(const std::string& family) {
    const int32_t i = findFamily(family);
    return i < 0 ? nullptr : bestFace(families()[(size_t)i], kStyleRegular);
}

// The bytes of two different font files (DejaVu Sans, Liberation Sans), for
// the tests that replace a font file on disk; false when either is missing.
bool twoFontFiles(std::vector<uint8_t>& first, std::vector<uint8_t>& second) {
    const FontFace* dejavu = faceOf(kt::test::kDejaVuFamily);
    const FontFace* liberation = faceOf(kt::test::kLatinFamily);
    return dejavu && liberation && kt::readFile(dejavu->path, first, 64u << 20) &&
           kt::readFile(liberation->path, second, 64u << 20);
}

uint32_t be16(const std::vector<uint8_t>& b, size_t o) {
    return kt::fonts::be16(b.data() + o);
}
uint32_t be32(const std::vector<uint8_t>& b, size_t o) {
    return kt::fonts::be32(b.data() + o);
}
void put16(std::vector<uint8_t>& b, size_t o, uint32_t v) {
    b[o] = uint8_t(v >> 8);
    b[o + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
    put16(b, o, v >> 16);
    put16(b, o + 2, v & 0xFFFF);
}
// Offset of a table in a single-font file, 0 when absent.
size_t tableOffset(const std::vector<uint8_t>& b, const char* tag, uint32_t* length = nullptr) {
    const uint32_t n = be16(b, 4);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t rec = 12 + 16 * i;
        if (std::equal(tag, tag + 4, b.begin() + (long)rec)) {
            if (length) *length = be32(b, rec + 12);
            return be32(b, rec + 8);
        }
    }
    return 0;
}

// Everything the strip builder does with a face, on a few glyphs; a damaged
// face must come through without crashing or hanging.
void exercise(const FontData& font) {
    if (!font.ok) return;
    const float scale = font.scaleFor(24.f);
    for (uint32_t cp : {0x20u, 0x41u, 0x56u, 0x67u, 0xE9u, 0x6C38u}) {
        const int g = font.glyphFor(cp);
        int x0, y0, x1, y1;
        font.bitmapBox(g, scale, x0, y0, x1, y1);
        (void)font.advance(g);
        (void)font.kerning(g, font.glyphFor('V'));
        (void)glyphField(font, g, scale, 6);
        (void)outlineGlyphField(font, g, scale, 6, 128, 128.f / 6);
    }
}

// The cache keeps six faces, the oldest going first. The faces of one
// collection share one copy of the file, guard zone included: loading more
// of them, or one evicted while a sibling still lives, reads nothing again
// and holds no further bytes.
TEST(FontData, SixEntryCacheEvictsTheOldestFacesShareTheirFile) {
    const FontFace* face = faceOf(kt::test::kCffFamily);
    KT_NEED(face, "the font family \'" << kt::test::kCffFamily << "\'");
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    // Earlier tests leave faces in the process-wide cache, possibly older
    // entries of this very collection: six other keys (a small fixture's
    // face and five indices it does not have, cached as failed) push them
    // all out first.
    for (int i = 0; i < 6; ++i)
        loadFontData(kt::test::sourceDir() + "/tests/fixtures/fonts/colour/colr.ttf", i);
    // Seven faces of one collection are seven distinct keys. Six fill the
    // cache: no other file's face is left in it.
    std::vector<FontDataPtr> held;
    for (int i = 0; i < 6; ++i) held.push_back(loadFontData(face->path, i));
    for (const FontDataPtr& f : held) EXPECT_TRUE(f->ok) << f->key;
    EXPECT_EQ(held[0]->key, face->path + "#0");
    EXPECT_EQ(loadFontData(face->path, 0), held[0]) << "a hit returns the cached entry";
    const FontBytesStats sixFaces = fontBytesStats();
    FontDataPtr seventh = loadFontData(face->path, 6);
    const std::vector<std::string> keys = fontDataCacheKeys();
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), face->path + "#0"), 0) << "the first loaded went first";
    EXPECT_EQ(keys.back(), face->path + "#6");
    FontDataPtr again = loadFontData(face->path, 0);
    EXPECT_NE(again, held[0]) << "loading the evicted face builds it again";
    EXPECT_TRUE(again->ok);

    held.push_back(seventh);
    held.push_back(again);
    const FontBytesStats eightFaces = fontBytesStats();
    const FontBytesPtr bytes = held[0]->bytes;
    ASSERT_TRUE(bytes);
    for (const FontDataPtr& f : held) EXPECT_EQ(f->bytes, bytes) << "one copy of the file: " << f->key;
    EXPECT_NE(held[1]->info.fontstart, held[0]->info.fontstart) << "each face reads its own part of it";
    EXPECT_EQ(eightFaces.files, sixFaces.files);
    EXPECT_EQ(eightFaces.bytes, sixFaces.bytes);
    EXPECT_GE(eightFaces.bytes, bytes->data.size());

    EXPECT_EQ(bytes->fileSize, held[0]->fileSize);
    std::vector<uint8_t> file;
    ASSERT_TRUE(kt::readFile(face->path, file, 64u << 20));
    ASSERT_GT(bytes->data.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), bytes->data.begin()));
    EXPECT_TRUE(std::all_of(bytes->data.begin() + (long)file.size(), bytes->data.end(), [](uint8_t b) {
        return b == 0;
    })) << "a zeroed guard zone follows the file";
}

// The cache also bounds the bytes of the files it holds: faces of large
// files push the oldest out before six are cached.
TEST(FontData, CachedFilesStayWithinTheByteBound) {
    const FontFace* dejavu = faceOf(kt::test::kDejaVuFamily);
    KT_NEED(dejavu, "the font family \'" << kt::test::kDejaVuFamily << "\'");
    std::vector<uint8_t> font;
    ASSERT_TRUE(kt::readFile(dejavu->path, font, 64u << 20));
    // Three fonts padded to two fifths of the bound each: two fit, three not.
    std::string padded(font.begin(), font.end());
    padded.resize((size_t)(kFontDataCacheBytes * 2 / 5), '\0');
    const std::string dir = kt::test::makeTempDir("large-fonts");
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(dir + "/large-" + std::to_string(i) + ".ttf");
        ASSERT_TRUE(kt::test::writeBytes(paths.back(), padded));
    }
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    auto cached = [](const FontDataPtr& f) {
        const std::vector<std::string> keys = fontDataCacheKeys();
        return std::count(keys.begin(), keys.end(), f->key) == 1;
    };
    const FontDataPtr first = loadFontData(paths[0], 0), second = loadFontData(paths[1], 0);
    ASSERT_TRUE(first->ok && second->ok);
    EXPECT_TRUE(cached(first) && cached(second)) << "two fit";
    const FontDataPtr third = loadFontData(paths[2], 0);
    ASSERT_TRUE(third->ok);
    EXPECT_FALSE(cached(first)) << "the oldest made room";
    EXPECT_TRUE(cached(second) && cached(third));
    EXPECT_LT(fontDataCacheKeys().size(), 6u);
    std::filesystem::remove_all(dir);
}

TEST(FontData, UnusableFacesLoadAsFailedAndStayCached) {
    const FontFace* face = faceOf(kt::test::kCffFamily);
    KT_NEED(face, "the font family \'" << kt::test::kCffFamily << "\'");
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const std::string missing = kt::test::makeTempDir("strip") + "/missing.ttf";
    struct Case {
        std::string path;
        int32_t index;
    } cases[] = {{face->path, 10}, {face->path, 1000000}, {face->path, -1}, {missing, 0}};
    for (const Case& c : cases) {
        FontDataPtr f = loadFontData(c.path, c.index);
        EXPECT_FALSE(f->ok) << f->key;
        EXPECT_EQ(loadFontData(c.path, c.index), f) << "a failed face is cached as failed: " << f->key;
        exercise(*f);
    }
}

TEST(FontData, DamagedFilesNeverCrash) {
    const FontFace* face = faceOf(kt::test::kDejaVuFamily);
    KT_NEED(face, "the font family \'" << kt::test::kDejaVuFamily << "\'");
    std::vector<uint8_t> file;
    ASSERT_TRUE(kt::readFile(face->path, file, 64u << 20));
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    ASSERT_TRUE(fontDataFromBytes("intact", file, 0)->ok);

    // Truncated anywhere: a table past the end fails the face.
    // The end of the last table: cutting one byte before it truncates a table.
    size_t tablesEnd = 0;
    for (uint32_t i = 0; i < be16(file, 4); ++i)
        tablesEnd = std::max<size_t>(tablesEnd, be32(file, 12 + 16 * i + 8) + be32(file, 12 + 16 * i + 12));
    ASSERT_LE(tablesEnd, file.size());
    for (size_t cut : {size_t(0), size_t(11), size_t(100), file.size() / 3, tablesEnd - 1}) {
        std::vector<uint8_t> part(file.begin(), file.begin() + (long)cut);
        FontDataPtr f = fontDataFromBytes("cut", part, 0);
        EXPECT_FALSE(f->ok) << "cut at " << cut << " of " << file.size();
    }

    // A composite glyph that contains itself: the library would recurse
    // until the stack overflows.
    {
        std::vector<uint8_t> b = file;
        FontDataPtr intact = fontDataFromBytes("intact", b, 0);
        const int g = intact->glyphFor(0xE9); // é is built from e and the acute accent
        uint32_t glyfLen = 0;
        const size_t glyf = tableOffset(b, "glyf", &glyfLen), loca = tableOffset(b, "loca");
        const bool longLoca = be16(b, tableOffset(b, "head") + 50) == 1;
        const size_t start = glyf + (longLoca ? be32(b, loca + 4 * g) : 2 * be16(b, loca + 2 * g));
        ASSERT_LT((int16_t)be16(b, start), 0) << "the fixture glyph must be a composite";
        put16(b, start + 10 + 2, (uint32_t)g); // first component: the glyph itself
        FontDataPtr f = fontDataFromBytes("cycle", b, 0);
        ASSERT_TRUE(f->ok);
        EXPECT_FALSE(f->glyphUsable(g));
        int x0, y0, x1, y1;
        f->bitmapBox(g, f->scaleFor(96), x0, y0, x1, y1);
        EXPECT_EQ(x1 - x0, 0) << "a glyph that fails the checks is drawn as empty";
        EXPECT_TRUE(glyphField(*f, g, f->scaleFor(96), 22).pixels.empty());
        EXPECT_TRUE(f->glyphUsable(f->glyphFor('e'))) << "other glyphs stay usable";

        // A glyph whose outline the index puts far past the end of the file.
        std::vector<uint8_t> c = file;
        const int a = intact->glyphFor('A');
        if (longLoca)
            put32(c, loca + 4 * a, 0x7FFFFFF0u);
        else
            put16(c, loca + 2 * a, 0xFFF0u);
        FontDataPtr far = fontDataFromBytes("far", c, 0);
        if (far->ok) {
            EXPECT_FALSE(far->glyphUsable(a));
        }
        exercise(*far);
    }

    // Random damage to the table directory and the tables (fixed seed).
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> b = file;
        const int flips = 1 + (int)(rng() % 8);
        for (int k = 0; k < flips; ++k) {
            // Half of the damage goes to the first 4 KiB, where the directory
            // and the small tables live.
            const size_t limit = (rng() & 1) ? std::min<size_t>(4096, b.size()) : b.size();
            b[rng() % limit] = (uint8_t)rng();
        }
        exercise(*fontDataFromBytes("damaged", std::move(b), 0));
    }
}

// The installed CFF face, its file's bytes and the face read intact from
// them, with the strip builder's lock held for the test.
class CffFace : public ::testing::Test {
protected:
    void SetUp() override {
        face = faceOf(kt::test::kCffFamily);
        KT_NEED(face, "the font family \'" << kt::test::kCffFamily << "\'");
        ASSERT_TRUE(kt::readFile(face->path, file, 64u << 20));
        lock = std::unique_lock<std::mutex>(stripBuilderMutex());
        intact = fontDataFromBytes("intact", file, face->index);
        ASSERT_TRUE(intact->ok);
    }

    const FontFace* face = nullptr;
    std::vector<uint8_t> file;
    std::unique_lock<std::mutex> lock;
    FontDataPtr intact;
};

TEST_F(CffFace, DamagedTablesNeverCrash) {
    const size_t cff = (size_t)(intact->info.cff.data - intact->bytes->data.data());
    std::mt19937 rng(777);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> b = file;
        // The CFF header, its first indexes and top dictionary.
        for (int k = 0; k < 4; ++k) b[cff + rng() % 512] = (uint8_t)rng();
        exercise(*fontDataFromBytes("damaged", std::move(b), face->index));
    }
}

// Entry `i` of a CFF INDEX held by the library: offset of its data from the
// start of the font bytes, and its length.
std::pair<size_t, size_t> cffIndexEntry(const FontData& f, const stbtt__buf& index, int i) {
    const uint8_t* p = index.data;
    const int offSize = p[2];
    auto off = [&](int k) {
        size_t v = 0;
        for (int j = 0; j < offSize; ++j) v = (v << 8) | p[3 + k * offSize + j];
        return v;
    };
    const int count = (int)kt::fonts::be16(p);
    const size_t data = size_t(p - f.bytes->data.data()) + 3 + size_t(count + 1) * offSize - 1;
    return {data + off(i), off(i + 1) - off(i)};
}

TEST_F(CffFace, CharstringsThatWouldNeverEndAreRefused) {
    const int glyph = intact->glyphFor(0x9B31); // 鬱, a long charstring
    ASSERT_TRUE(intact->glyphUsable(glyph));

    // Ten of the longest global subroutines form a chain in which each calls
    // the next as often as it fits; the glyph calls the first. Ten deep is
    // within the library's nesting limit, and six calls a level make ten
    // million operations for one glyph.
    const int count = (int)kt::fonts::be16(intact->info.gsubrs.data);
    ASSERT_GT(count, 10);
    const int bias = count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
    std::vector<std::pair<size_t, int>> bySize;
    for (int i = 0; i < count; ++i)
        bySize.push_back({cffIndexEntry(*intact, intact->info.gsubrs, i).second, i});
    std::sort(bySize.rbegin(), bySize.rend());
    ASSERT_GE(bySize[9].first, 25u) << "subroutines long enough for six calls";
    auto call = [bias](int subr) {
        const int v = subr - bias;
        return std::vector<uint8_t>{28, uint8_t((v >> 8) & 0xFF), uint8_t(v & 0xFF), 0x1D};
    };
    std::vector<uint8_t> b = file;
    for (int level = 0; level < 10; ++level) {
        auto [at, len] = cffIndexEntry(*intact, intact->info.gsubrs, bySize[(size_t)level].second);
        size_t k = 0;
        if (level < 9) {
            const std::vector<uint8_t> c = call(bySize[(size_t)level + 1].second);
            for (; k + 4 < len; k += 4) std::copy(c.begin(), c.end(), b.begin() + (long)(at + k));
        }
        for (; k < len; ++k) b[at + k] = 0x0B; // return
    }
    const std::vector<uint8_t> first = call(bySize[0].second);
    auto [gat, glen] = cffIndexEntry(*intact, intact->info.charstrings, glyph);
    ASSERT_GE(glen, 5u);
    std::copy(first.begin(), first.end(), b.begin() + (long)gat);
    b[gat + 4] = 0x0E; // endchar

    FontDataPtr hostile = fontDataFromBytes("hostile", std::move(b), face->index);
    ASSERT_TRUE(hostile->ok);
    EXPECT_FALSE(hostile->glyphUsable(glyph));
    int x0, y0, x1, y1;
    hostile->bitmapBox(glyph, hostile->scaleFor(96), x0, y0, x1, y1);
    EXPECT_EQ(x1 - x0, 0);
    EXPECT_TRUE(glyphField(*hostile, glyph, hostile->scaleFor(96), 22).pixels.empty());
}

// A font file replaced on disk while the host runs: the face and its glyph
// fields are read again as soon as the file's size or time differs, and the
// stale entries are dropped; an unchanged file stays a cache hit.
TEST(FontData, ReplacedFontFilesAreReadAgain) {
    std::vector<uint8_t> first, second;
    KT_NEED(twoFontFiles(first, second), "the DejaVu Sans and Liberation Sans fonts");
    ASSERT_NE(first.size(), second.size());
    namespace fs = std::filesystem;
    const std::string path = kt::test::makeTempDir("replaced") + "/face.ttf";
    auto write = [&](const std::vector<uint8_t>& bytes, int secondsLater) {
        ASSERT_TRUE(kt::test::writeBytes(path, std::string(bytes.begin(), bytes.end())));
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(secondsLater));
    };
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    // The shape of 'A' from a face, through the glyph-field cache.
    auto fieldOfA = [](const FontDataPtr& f) {
        return cachedGlyphField(*f, f->glyphFor('A'), f->scaleFor(48), 8);
    };
    auto entriesOf = [](const std::string& key) {
        const std::vector<std::string> keys = fontDataCacheKeys();
        return std::count(keys.begin(), keys.end(), key);
    };

    write(first, 0);
    const FontDataPtr a = loadFontData(path, 0);
    ASSERT_TRUE(a->ok);
    const auto fieldA = fieldOfA(a);
    EXPECT_EQ(loadFontData(path, 0), a) << "an unchanged file is a cache hit";
    const uint64_t missesBefore = glyphCacheStats().misses;
    EXPECT_EQ(fieldOfA(a), fieldA);
    EXPECT_EQ(glyphCacheStats().misses, missesBefore);

    struct Step {
        const char* what;
        const std::vector<uint8_t>* bytes;
        int secondsLater;
    };
    const Step steps[] = {
        {"another font, another size", &second, 10},
        {"the same size, a later time", &second, 20},
        {"back to the first font", &first, 30},
    };
    FontDataPtr previous = a;
    auto previousField = fieldA;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        write(*step.bytes, step.secondsLater);
        const size_t fieldsBefore = glyphCacheStats().entries;
        const FontDataPtr b = loadFontData(path, 0);
        ASSERT_TRUE(b->ok);
        EXPECT_NE(b, previous) << "the changed file is read again";
        EXPECT_EQ(b->key, previous->key);
        EXPECT_EQ(b->fileSize, step.bytes->size());
        EXPECT_NE(b->bytes, previous->bytes) << "the changed file's bytes are its own";
        ASSERT_EQ(b->bytes->fileSize, step.bytes->size());
        EXPECT_TRUE(std::equal(step.bytes->begin(), step.bytes->end(), b->bytes->data.begin()));
        EXPECT_EQ(entriesOf(b->key), 1) << "the stale face left the cache";
        EXPECT_LT(glyphCacheStats().entries, fieldsBefore) << "the stale face's glyph fields were dropped";
        const auto field = fieldOfA(b);
        EXPECT_NE(field, previousField) << "no stale glyph field is handed out";
        const GlyphField fresh = glyphField(*b, b->glyphFor('A'), b->scaleFor(48), 8);
        EXPECT_EQ(field->pixels, fresh.pixels);
        previous = b;
        previousField = field;
    }
    EXPECT_NE(previousField->pixels, std::vector<uint8_t>()) << "the fixture glyph has ink";

    // A file that went away: the face loads as failed.
    fs::remove(path);
    const FontDataPtr gone = loadFontData(path, 0);
    EXPECT_FALSE(gone->ok);
    EXPECT_EQ(entriesOf(gone->key), 1);
}

// A face that a build still holds when the cache lets go of it (its file
// replaced, then gone) keeps its bytes: it still measures, draws and
// shapes as before. The bytes go with the last face that holds them.
TEST(FontData, FacesOutlivingTheCacheStayUsable) {
    std::vector<uint8_t> first, second;
    KT_NEED(twoFontFiles(first, second), "the DejaVu Sans and Liberation Sans fonts");
    namespace fs = std::filesystem;
    const std::string path = kt::test::makeTempDir("outlived") + "/face.ttf";
    ASSERT_TRUE(kt::test::writeBytes(path, std::string(first.begin(), first.end())));
    std::lock_guard<std::mutex> lock(stripBuilderMutex());

    FontDataPtr held = loadFontData(path, 0);
    ASSERT_TRUE(held->ok);
    const std::vector<uint32_t> text = {'W', 'a', 'v', 'e', 0xE9};
    auto drawn = [&text](const FontDataPtr& f) {
        std::vector<uint8_t> all;
        for (const ShapedGlyph& g : shapeLine(text, f).glyphs) {
            const GlyphField field = glyphField(*g.font, g.glyph, g.font->scaleFor(40), 6);
            all.insert(all.end(), field.pixels.begin(), field.pixels.end());
            all.push_back(uint8_t(g.advance));
            all.push_back(uint8_t(g.advance >> 8));
        }
        return all;
    };
    const std::vector<uint8_t> before = drawn(held);
    ASSERT_FALSE(before.empty());
    const std::weak_ptr<const FontBytes> bytes = held->bytes;

    ASSERT_TRUE(kt::test::writeBytes(path, std::string(second.begin(), second.end())));
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
    const FontDataPtr replacement = loadFontData(path, 0);
    ASSERT_TRUE(replacement->ok);
    EXPECT_NE(drawn(replacement), before) << "the new file draws other shapes";
    fs::remove(path);
    EXPECT_FALSE(loadFontData(path, 0)->ok);
    const std::vector<std::string> keys = fontDataCacheKeys();
    ASSERT_EQ(std::count(keys.begin(), keys.end(), held->key), 1) << "only the failed face is cached";

    const FontBytesStats whileHeld = fontBytesStats();
    EXPECT_EQ(drawn(held), before) << "the face left in a build's hands";
    held.reset();
    EXPECT_TRUE(bytes.expired());
    const FontBytesStats afterwards = fontBytesStats();
    EXPECT_EQ(afterwards.files, whileHeld.files - 1);
    EXPECT_GT(whileHeld.bytes - afterwards.bytes, first.size()) << "the file and its guard zone";
}

// A character map in a copy of `font`: the table is rebuilt at the end of the
// file from the given encoding records and subtables, and the directory
// points at it.
struct CmapRecord {
    uint16_t platform, encoding;
    std::vector<uint8_t> subtable;
};
std::vector<uint8_t> withCharacterMap(std::vector<uint8_t> font, const std::vector<CmapRecord>& records) {
    std::vector<uint8_t> cmap(4 + 8 * records.size(), 0);
    put16(cmap, 2, (uint32_t)records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        put16(cmap, 4 + 8 * i, records[i].platform);
        put16(cmap, 4 + 8 * i + 2, records[i].encoding);
        put32(cmap, 4 + 8 * i + 4, (uint32_t)cmap.size());
        cmap.insert(cmap.end(), records[i].subtable.begin(), records[i].subtable.end());
        while (cmap.size() % 4) cmap.push_back(0);
    }
    while (font.size() % 4) font.push_back(0);
    const size_t at = font.size();
    font.insert(font.end(), cmap.begin(), cmap.end());
    for (uint32_t i = 0; i < be16(font, 4); ++i) {
        const size_t rec = 12 + 16 * i;
        if (std::equal(rec + font.begin(), rec + font.begin() + 4, "cmap")) {
            put32(font, rec + 8, (uint32_t)at);
            put32(font, rec + 12, (uint32_t)cmap.size());
        }
    }
    return font;
}

// The subtable of the face's own first Windows Unicode BMP record.
std::vector<uint8_t> bmpSubtable(const std::vector<uint8_t>& font) {
    const size_t cmap = tableOffset(font, "cmap");
    for (uint32_t i = 0; i < be16(font, cmap + 2); ++i) {
        const size_t rec = cmap + 4 + 8 * i;
        if (be16(font, rec) == 3 && be16(font, rec + 2) == 1) {
            const size_t sub = cmap + be32(font, rec + 4);
            if (be16(font, sub) != 4) break;
            return std::vector<uint8_t>(font.begin() + (long)sub,
                                        font.begin() + (long)(sub + be16(font, sub + 2)));
        }
    }
    return {};
}

// Format 12 with one group per character, as the face maps them.
std::vector<uint8_t> format12(const std::vector<std::pair<uint32_t, int>>& map) {
    std::vector<uint8_t> t(16 + 12 * map.size(), 0);
    put16(t, 0, 12);
    put32(t, 4, (uint32_t)t.size());
    put32(t, 12, (uint32_t)map.size());
    for (size_t i = 0; i < map.size(); ++i) {
        put32(t, 16 + 12 * i, map[i].first);
        put32(t, 16 + 12 * i + 4, map[i].first);
        put32(t, 16 + 12 * i + 8, (uint32_t)map[i].second);
    }
    return t;
}

// Unicode variation sequences (format 14) with no records, and format 2
// (a high-byte map for legacy CJK encodings), neither of which the glyph
// library reads as a character map.
const std::vector<uint8_t> kFormat14 = {0, 14, 0, 0, 0, 10, 0, 0, 0, 0};
std::vector<uint8_t> format2() {
    std::vector<uint8_t> t(6 + 512 + 8, 0);
    put16(t, 0, 2);
    put16(t, 2, (uint32_t)t.size());
    return t;
}

// Faces whose preferred character map is one the glyph library cannot read
// load through the best map it can read, and only a face with none of those
// is refused.
TEST(FontData, PicksTheBestCharacterMapTheLibraryReads) {
    const FontFace* face = faceOf(kt::test::kDejaVuFamily);
    KT_NEED(face, "the font family '" << kt::test::kDejaVuFamily << "'");
    std::vector<uint8_t> file;
    ASSERT_TRUE(kt::readFile(face->path, file, 64u << 20));
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr intact = fontDataFromBytes("intact", file, 0);
    ASSERT_TRUE(intact->ok);
    const std::vector<uint8_t> bmp = bmpSubtable(file);
    ASSERT_FALSE(bmp.empty()) << "the fixture font needs a format 4 Windows map";
    // The full map only knows 'A' and U+1F600 (a glyph DejaVu does not have
    // is given the glyph of 'B', so its use shows).
    const int gA = intact->glyphFor('A'), gB = intact->glyphFor('B');
    const std::vector<uint8_t> full = format12({{'A', gA}, {0x1F600, gB}});

    struct Case {
        const char* what;
        std::vector<CmapRecord> records;
        bool ok;
        int glyphOfA, glyphOfEmoji;
    };
    const Case cases[] = {
        // The common system-font layout, which must not be refused: the last
        // Unicode record holds the variation sequences.
        {"BMP map, then variation sequences", {{0, 3, bmp}, {0, 5, kFormat14}}, true, gA, 0},
        {"variation sequences first", {{0, 5, kFormat14}, {3, 1, bmp}}, true, gA, 0},
        {"full map beats the BMP map wherever it stands",
         {{3, 10, full}, {3, 1, bmp}, {0, 5, kFormat14}},
         true,
         gA,
         gB},
        {"a high-byte map is skipped", {{3, 1, bmp}, {0, 4, format2()}}, true, gA, 0},
        {"only variation sequences", {{0, 5, kFormat14}}, false, 0, 0},
        {"only unreadable formats", {{0, 5, kFormat14}, {3, 10, format2()}}, false, 0, 0},
        {"a readable map outside Unicode is not used", {{1, 0, bmp}, {0, 5, kFormat14}}, false, 0, 0},
        {"a map whose groups run past the file",
         {{3, 10, std::vector<uint8_t>(full.begin(), full.begin() + 20)}},
         false,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rebuilt map is the last thing in the file, so a shortened
        // subtable's groups run past its end.
        const FontDataPtr f = fontDataFromBytes("cmap", withCharacterMap(file, c.records), 0);
        EXPECT_EQ(f->ok, c.ok);
        EXPECT_EQ(f->glyphFor('A'), c.glyphOfA);
        EXPECT_EQ(f->glyphFor(0x1F600), c.glyphOfEmoji);
        exercise(*f);
    }
}

TEST(ResolveGlyph, ChosenFaceFallbackFontAndMissingGlyph) {
    KT_REQUIRE_FONT(latin, kt::test::kLatinFamily);
    KT_REQUIRE_FONT(cjk, kt::test::kCffFamily);
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const uint32_t ideograph = 0x6C38; // 永
    ASSERT_EQ(latin->glyphFor(ideograph), 0) << "the Latin face must lack the fixture character";
    ASSERT_NE(latin->unitsPerEm, cjk->unitsPerEm) << "the fixture needs two different em sizes";

    FallbackFonts fallback;
    fallback.useOnly({"No Such Family", kt::test::kCffFamily});
    GlyphChoice a = resolveGlyph('A', latin, 96.f, fallback);
    EXPECT_EQ(a.font, latin);
    EXPECT_EQ(a.glyph, latin->glyphFor('A'));
    EXPECT_FLOAT_EQ(a.scale, 96.f / (float)latin->unitsPerEm);

    GlyphChoice c = resolveGlyph(ideograph, latin, 96.f, fallback);
    ASSERT_TRUE(c.font);
    EXPECT_EQ(c.font->key, cjk->key);
    EXPECT_EQ(c.glyph, cjk->glyphFor(ideograph));
    EXPECT_FLOAT_EQ(c.scale, 96.f / (float)cjk->unitsPerEm) << "the fallback font's own scale";
    EXPECT_EQ(fallback.nameOf(c.font.get()).family, kt::test::kCffFamily);

    // A character neither font has: glyph 0 of the chosen face.
    GlyphChoice none = resolveGlyph(0x10FFFD, latin, 96.f, fallback);
    EXPECT_EQ(none.font, latin);
    EXPECT_EQ(none.glyph, 0);

    // No usable fallback family: glyph 0 of the chosen face.
    FallbackFonts nothing;
    nothing.useOnly({"No Such Family"});
    GlyphChoice lost = resolveGlyph(ideograph, latin, 96.f, nothing);
    EXPECT_EQ(lost.font, latin);
    EXPECT_EQ(lost.glyph, 0);
}

} // namespace
