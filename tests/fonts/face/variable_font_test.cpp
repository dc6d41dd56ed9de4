// Variable faces drawn at their named instances, against FreeType (which
// reads the same fixture fonts on its own): the glyph fields' zero contour
// against FreeType's outline coverage, stem widths and advances, for a glyf
// (gvar, avar, HVAR) and a CFF2 font; and the faces' load failures.
#include "fonts/face/big_endian.h"
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/sdf.h"
#include "fonts/line/strip.h"
#include "tests/common/common.h"
#include "tests/fonts/font_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if KT_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#endif

using namespace kt::fonts;
using kt::test::fonts::fixtureDir;

namespace {

std::string variableFont(const char* name) {
    return fixtureDir("variable") + "/" + name;
}

const char* const kVariableFonts[] = {"kinetic-var.ttf", "kinetic-var-cff2.otf"};

// Named instances of the fixtures (fvar order + 1) and the stem of "I" in
// font units there: the masters' stems 40, 100, 220 at weights 100, 400,
// 900, with avar placing 700 at 0.8 of the way from 400 to 900.
struct Instance {
    int index;
    const char* name;
    double stemUnits;
    bool slanted;
};
const Instance kInstances[] = {
    {1, "Thin", 40, false},   {3, "Regular", 100, false},    {5, "Bold", 196, false},
    {6, "Black", 220, false}, {9, "Bold Italic", 196, true},
};

// Inside run of row y of a field: the width where the value exceeds 128,
// with the edges placed between pixels by the values (a field changes by
// 128 / pad per pixel).
double insideWidth(const GlyphField& f, int y, int pad) {
    double width = 0;
    const uint8_t* row = f.pixels.data() + (size_t)y * (size_t)f.width;
    for (int x = 0; x < f.width; ++x) {
        const double d = (row[x] - 128.0) * pad / 128.0; // signed distance in pixels
        width += std::clamp(d + 0.5, 0.0, 1.0);
    }
    return width;
}

#if KT_HAVE_FREETYPE
struct FtFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // FreeType's named instance `instance` (1-based, as FT_Set_Named_Instance
    // counts). FreeType 2.12 reads the instances' coordinates as unsigned
    // numbers, so a negative one (slnt -12) comes out as 65524 and is
    // clamped to the axis' maximum: the instance is set by its coordinates,
    // as FreeType read them from `fvar`, taken as signed 16.16 numbers.
    FtFace(const std::string& path, int instance) {
        if (FT_Init_FreeType(&lib) != 0) return;
        if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) face = nullptr;
        FT_MM_Var* mm = nullptr;
        bool set = face && FT_Set_Named_Instance(face, (FT_UInt)instance) == 0 &&
                   FT_Get_MM_Var(face, &mm) == 0 && instance >= 1 && (FT_UInt)instance <= mm->num_namedstyles;
        if (set) {
            std::vector<FT_Fixed> coords(mm->num_axis);
            for (FT_UInt a = 0; a < mm->num_axis; ++a)
                coords[a] = (FT_Fixed)(int32_t)(uint32_t)mm->namedstyle[instance - 1].coords[a];
            set = FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data()) == 0;
        }
        if (mm) FT_Done_MM_Var(lib, mm);
        if (!set && face) {
            FT_Done_Face(face);
            face = nullptr;
        }
    }
    ~FtFace() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
    FtFace(const FtFace&) = delete;
    FtFace& operator=(const FtFace&) = delete;
};

// FreeType's coverage of a glyph at `size` pixels per em, unhinted.
struct Coverage {
    int width = 0, height = 0, left = 0, top = 0;
    std::vector<uint8_t> pixels;
    double advance = 0; // pixels
    int at(int x, int y) const {
        return (x < 0 || y < 0 || x >= width || y >= height) ? 0 : pixels[(size_t)y * width + x];
    }
};

bool ftCoverage(FT_Face face, int glyph, float size, Coverage& out) {
    if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)size) != 0) return false;
    if (FT_Load_Glyph(face, (FT_UInt)glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    out.advance = face->glyph->linearHoriAdvance / 65536.0;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& b = face->glyph->bitmap;
    out.width = (int)b.width;
    out.height = (int)b.rows;
    out.left = face->glyph->bitmap_left;
    out.top = face->glyph->bitmap_top;
    out.pixels.resize((size_t)out.width * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.pixels[(size_t)y * out.width + x] = b.buffer[y * b.pitch + x];
    return true;
}
#endif

} // namespace

TEST(VariableFont, FieldsMatchFreeTypesOutlinesAtEveryNamedInstance) {
#if !KT_HAVE_FREETYPE
    KT_NEED(false, "FreeType (libfreetype-dev) for the test build");
#else
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const float size = 128.f;
    const int pad = stripPad(size, 0.22f);
    for (const char* file : kVariableFonts) {
        const std::string path = variableFont(file);
        double lastStem = 0;
        for (const Instance& in : kInstances) {
            SCOPED_TRACE(std::string(file) + " " + in.name);
            const FontDataPtr font = loadFontData(path, in.index << 16);
            ASSERT_TRUE(font->ok);
            EXPECT_EQ(font->instance, in.index);
            FtFace ft(path, in.index);
            ASSERT_NE(ft.face, nullptr) << "FreeType reads the fixture's instance";
            const float scale = font->scaleFor(size);
            for (uint32_t cp : {U'I', U'H', U'O'}) {
                const int glyph = font->glyphFor(cp);
                ASSERT_NE(glyph, 0);
                ASSERT_EQ((FT_UInt)glyph, FT_Get_Char_Index(ft.face, cp));
                Coverage cov;
                ASSERT_TRUE(ftCoverage(ft.face, glyph, size, cov));
                // Advances at the instance (HVAR).
                EXPECT_NEAR(font->advance(glyph) * scale, cov.advance, 0.6) << (char)cp;
                const GlyphField field = glyphField(*font, glyph, scale, pad);
                ASSERT_GT(field.width, 0);
                // The zero contour: where FreeType's coverage is clearly
                // inside (a full pixel among full neighbours, so its centre
                // is a pixel or more from the outline) the field is a pixel
                // or more above 128, clearly outside as far below: no seam
                // where the overlapping contours of H cross.
                const int onePixel = 128 / pad;
                int checked = 0, inside = 0, bad = 0;
                for (int fy = 0; fy < field.height; ++fy)
                    for (int fx = 0; fx < field.width; ++fx) {
                        const int x = fx + field.xoff - cov.left, y = fy + field.yoff + cov.top;
                        int lo = 255, hi = 0;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                lo = std::min(lo, cov.at(x + dx, y + dy));
                                hi = std::max(hi, cov.at(x + dx, y + dy));
                            }
                        const uint8_t v = field.pixels[(size_t)fy * field.width + fx];
                        if (lo == 255) {
                            ++checked, ++inside;
                            bad += v < 128 + onePixel;
                        } else if (hi == 0) {
                            ++checked;
                            bad += v > 128 - onePixel;
                        }
                    }
                EXPECT_GT(inside, 20) << (char)cp;
                EXPECT_EQ(bad, 0) << (char)cp << ": " << bad << " of " << checked
                                  << " pixels on the wrong side";
                // Every pixel FreeType covers lies inside the field's box.
                for (int y = 0; y < cov.height; ++y)
                    for (int x = 0; x < cov.width; ++x)
                        if (cov.at(x, y) > 0) {
                            const int fx = x + cov.left - field.xoff, fy = y - cov.top - field.yoff;
                            ASSERT_TRUE(fx >= 0 && fy >= 0 && fx < field.width && fy < field.height)
                                << (char)cp << " covered pixel " << x << "," << y << " outside the field";
                        }
                if (cp != U'I') continue;
                // The stem of "I" along the middle row: ours against
                // FreeType's summed coverage and the design's width.
                const int row = field.height / 2, covRow = row + field.yoff + cov.top;
                double ftWidth = 0;
                for (int x = 0; x < cov.width; ++x) ftWidth += cov.at(x, covRow) / 255.0;
                const double ours = insideWidth(field, row, pad);
                EXPECT_NEAR(ours, ftWidth, 0.5);
                EXPECT_NEAR(ftWidth, in.stemUnits * scale, 0.5) << "the fixture's design";
                if (!in.slanted) {
                    EXPECT_GT(ours, lastStem + 2.0) << "stems grow with the weight";
                    lastStem = ours;
                }
            }
        }
    }
#endif
}

TEST(VariableFont, DefaultInstanceAndMissingInstances) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    for (const char* file : kVariableFonts) {
        SCOPED_TRACE(file);
        const std::string path = variableFont(file);
        // Index 0: the default instance (Regular), drawn like the Regular instance.
        const FontDataPtr byDefault = loadFontData(path, 0), regular = loadFontData(path, 3 << 16);
        ASSERT_TRUE(byDefault->ok);
        ASSERT_TRUE(regular->ok);
        EXPECT_EQ(byDefault->instance, 0);
        const int glyph = byDefault->glyphFor('O');
        const float scale = byDefault->scaleFor(96.f);
        const GlyphField a = glyphField(*byDefault, glyph, scale, 22),
                         b = glyphField(*regular, glyph, scale, 22);
        EXPECT_EQ(a.pixels, b.pixels);
        EXPECT_EQ(byDefault->advance(glyph), regular->advance(glyph));
        // The glyph-field cache keeps instances apart.
        const auto thin = cachedGlyphField(*loadFontData(path, 1 << 16), glyph, scale, 22);
        const auto regularCached = cachedGlyphField(*regular, glyph, scale, 22);
        EXPECT_NE(thin->pixels, regularCached->pixels);
        EXPECT_EQ(regularCached->pixels, b.pixels);
        // Instances past fvar's count, and a face index past the file's
        // faces, fail to load.
        EXPECT_FALSE(loadFontData(path, 10 << 16)->ok);
        EXPECT_FALSE(loadFontData(path, int32_t(0xFFFF0000u))->ok);
        EXPECT_FALSE(loadFontData(path, (1 << 16) | 1)->ok);
    }
}

namespace {

// The table record of `tag` in an sfnt: offset and length, or (0, 0).
std::pair<uint32_t, uint32_t> tableOf(const std::string& font, const char* tag) {
    const auto* d = reinterpret_cast<const uint8_t*>(font.data());
    const uint32_t count = kt::fonts::be16(d + 4);
    for (uint32_t i = 0; i < count; ++i)
        if (std::memcmp(d + 12 + 16 * i, tag, 4) == 0)
            return {kt::fonts::be32(d + 12 + 16 * i + 8), kt::fonts::be32(d + 12 + 16 * i + 12)};
    return {0, 0};
}

void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}

// Loads `bytes` at `index` and sets a strip in it: either the face fails to
// load, or the strip is built and sane.
void expectSaneStrip(const std::string& bytes, int32_t index, const std::string& what) {
    static int inputs = 0;
    const FontDataPtr font = fontDataFromBytes("damaged#" + std::to_string(++inputs),
                                               std::vector<uint8_t>(bytes.begin(), bytes.end()), index);
    if (!font->ok) return;
    StripRequest request;
    request.text = "HIO IOH";
    request.size = 64.f;
    request.spread = 0.22f;
    // At the face's own weight and at both ends of its weight axis.
    for (float weight : {0.f, 1.f, -1.f}) {
        request.weight = weight;
        const auto strip = buildStripInFont(font, request, 4096);
        ASSERT_TRUE(strip->ok) << what << ", weight " << weight;
        EXPECT_EQ(strip->pixels.size(), (size_t)strip->texW * (size_t)strip->texH) << what;
        // Letters whose advance a damaged table makes 0 join the cell before.
        ASSERT_GE(strip->cells.size(), 2u) << what;
        EXPECT_LE(strip->cells.size(), 8u) << what;
        EXPECT_TRUE(std::is_sorted(strip->cells.begin(), strip->cells.end())) << what;
        EXPECT_EQ(strip->cells.back(), strip->period) << what;
        EXPECT_TRUE(std::isfinite(strip->period) && strip->period >= 1.f) << what;
        EXPECT_TRUE(std::isfinite(strip->counterDepth) && strip->counterDepth >= 0.f) << what;
    }
}

} // namespace

TEST(VariableFont, DamagedVariableTablesGiveASaneStripOrAFailedFace) {
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    for (const char* file : kVariableFonts) {
        SCOPED_TRACE(file);
        const std::string font = kt::test::fonts::fileBytes(variableFont(file));
        const auto [fvar, fvarLength] = tableOf(font, "fvar");
        ASSERT_GT(fvarLength, 16u);
        {
            // Instance coordinates far outside the axes: drawn at the axes' ends.
            std::string bytes = font;
            const uint32_t first =
                fvar + kt::fonts::be16(reinterpret_cast<const uint8_t*>(&bytes[fvar + 4])) + 2 * 20;
            put16(bytes, first + 4, 0x7FFF); // wght 32767
            put16(bytes, first + 8, 0x8000); // slnt -32768
            expectSaneStrip(bytes, 1 << 16, "coordinates out of range");
            const FontDataPtr far =
                fontDataFromBytes("far", std::vector<uint8_t>(bytes.begin(), bytes.end()), 1 << 16);
            const FontDataPtr black = loadFontData(variableFont(file), 6 << 16);
            ASSERT_TRUE(far->ok);
            EXPECT_EQ(far->advance(far->glyphFor('I')), black->advance(black->glyphFor('I')))
                << "wght past 900 is drawn at 900";
        }
        {
            // No instances: index 0 draws the default, an instance fails.
            std::string bytes = font;
            put16(bytes, fvar + 12, 0);
            EXPECT_TRUE(fontDataFromBytes("none", std::vector<uint8_t>(bytes.begin(), bytes.end()), 0)->ok);
            EXPECT_FALSE(
                fontDataFromBytes("none1", std::vector<uint8_t>(bytes.begin(), bytes.end()), 1 << 16)->ok);
        }
        {
            // Glyph ids past the glyph count (maxp says 3: "H", "I" and "O"
            // are mapped but absent).
            std::string bytes = font;
            const auto [maxp, maxpLength] = tableOf(bytes, "maxp");
            ASSERT_GE(maxpLength, 6u);
            put16(bytes, maxp + 4, 3);
            const FontDataPtr cut =
                fontDataFromBytes("cut", std::vector<uint8_t>(bytes.begin(), bytes.end()), 5 << 16);
            if (cut->ok) {
                EXPECT_EQ(cut->glyphFor('O'), 0);
            }
            expectSaneStrip(bytes, 5 << 16, "glyphs past maxp");
        }
        // Bytes of the variation tables and outlines overwritten, a few at a
        // time, at every instance tried.
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        for (const char* tag : {"fvar", "avar", "gvar", "HVAR", "STAT", "CFF2", "glyf"}) {
            const auto [at, len] = tableOf(font, tag);
            if (len == 0) continue;
            for (int round = 0; round < 40; ++round) {
                std::string bytes = font;
                for (int k = 0; k < 4; ++k) bytes[at + next() % len] = char(next() >> 24);
                expectSaneStrip(bytes, int32_t((next() % 10) << 16), std::string(tag) + " damaged");
            }
        }
    }
}

namespace {

// Distance from (qx, qy) to the edge of the filled area of `font`'s glyph
// (non-zero rule) at `scale`, pixel space with y down, worked out the slow
// way: the outline cut into many short pieces, the pieces with a filled
// side and an empty side kept, the nearest of those measured.
class FilledEdge {
public:
    FilledEdge(const FontData& font, int glyph, float scale) {
        std::vector<OutlineVertex> v;
        font.outline(glyph, v);
        std::vector<std::vector<P>> contours;
        P pen{};
        for (const OutlineVertex& e : v) {
            const P to{e.x * scale, -e.y * scale};
            if (e.type == OutlineVertex::kMove) {
                contours.push_back({to});
                pen = to;
                continue;
            }
            const P c{e.cx * scale, -e.cy * scale}, c1{e.cx1 * scale, -e.cy1 * scale};
            for (int k = 1; k <= 64; ++k) {
                const double t = k / 64.0, s = 1 - t;
                P p;
                if (e.type == OutlineVertex::kLine)
                    p = {s * pen.x + t * to.x, s * pen.y + t * to.y};
                else if (e.type == OutlineVertex::kQuad)
                    p = {s * s * pen.x + 2 * s * t * c.x + t * t * to.x,
                         s * s * pen.y + 2 * s * t * c.y + t * t * to.y};
                else
                    p = {s * s * s * pen.x + 3 * s * s * t * c.x + 3 * s * t * t * c1.x + t * t * t * to.x,
                         s * s * s * pen.y + 3 * s * s * t * c.y + 3 * s * t * t * c1.y + t * t * t * to.y};
                contours.back().push_back(p);
            }
            pen = to;
        }
        for (const auto& c : contours)
            for (size_t i = 0; i < c.size(); ++i) all_.push_back({c[i], c[(i + 1) % c.size()]});
        for (const auto& [a, b] : all_) {
            const double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
            if (len < 1e-9) continue;
            const double nx = -dy / len * 0.01, ny = dx / len * 0.01, mx = (a.x + b.x) / 2,
                         my = (a.y + b.y) / 2;
            if ((winding(mx + nx, my + ny) == 0) != (winding(mx - nx, my - ny) == 0)) edge_.push_back({a, b});
        }
    }
    double distance(double qx, double qy) const {
        double best = 1e300;
        for (const auto& [a, b] : edge_) {
            const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
            const double t = l2 > 0 ? std::clamp(((qx - a.x) * dx + (qy - a.y) * dy) / l2, 0.0, 1.0) : 0.0;
            const double ex = a.x + t * dx - qx, ey = a.y + t * dy - qy;
            best = std::min(best, ex * ex + ey * ey);
        }
        return std::sqrt(best);
    }

private:
    struct P {
        double x = 0, y = 0;
    };
    int winding(double qx, double qy) const {
        int w = 0;
        for (const auto& [a, b] : all_) {
            if ((a.y <= qy) == (b.y <= qy)) continue;
            if (a.x + (qy - a.y) * (b.x - a.x) / (b.y - a.y) > qx) w += b.y > a.y ? 1 : -1;
        }
        return w;
    }
    std::vector<std::pair<P, P>> all_, edge_;
};

// Field values that are off the distance to the filled area's edge by more
// than three levels (unclamped values only).
int fieldErrors(const FontData& font, int glyph, float size, double& worst) {
    const float scale = font.scaleFor(size);
    const int pad = stripPad(size, 0.22f);
    const GlyphField f = glyphField(font, glyph, scale, pad);
    const FilledEdge edge(font, glyph, scale);
    int bad = 0;
    worst = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const int v = f.pixels[(size_t)y * f.width + x];
            if (v == 0 || v == 255) continue;
            const double err = std::abs(std::abs(v - 128.0) -
                                        edge.distance(f.xoff + x + 0.5, f.yoff + y + 0.5) * 128.0 / pad);
            worst = std::max(worst, err);
            bad += err > 3.0;
        }
    return bad;
}

} // namespace

TEST(VariableFont, FieldsMeasureTheEdgeOfOverlappingContours) {
    // Variable outlines keep overlapping contours (H: three bars) and
    // contours that cross themselves (Inter's e); the inside edges of the
    // overlaps must not count.
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    struct Case {
        std::string path;
        int instance;
        std::u32string text;
    };
    std::vector<Case> cases;
    for (const char* file : kVariableFonts)
        for (int instance : {1, 5, 9}) cases.push_back({variableFont(file), instance, U"HO"});
    const std::string inter = "/usr/share/fonts/truetype/inter-vf/Inter-italic.var.ttf";
    const bool haveInter = kt::test::fileExists(inter);
    if (haveInter)
        for (int instance : {4, 7}) cases.push_back({inter, instance, U"etakg4"});
    for (const Case& c : cases) {
        const FontDataPtr font = loadFontData(c.path, c.instance << 16);
        ASSERT_TRUE(font->ok) << c.path;
        for (char32_t cp : c.text) {
            double worst = 0;
            const int bad = fieldErrors(*font, font->glyphFor(cp), 96.f, worst);
            EXPECT_EQ(bad, 0) << c.path << " instance " << c.instance << " U+" << std::hex << (uint32_t)cp
                              << std::dec << ": worst " << worst << " levels";
        }
    }
    KT_NEED(haveInter, "Inter's variable fonts (fonts-inter-variable)");
}

TEST(VariableFont, AnOutlineCrossingItselfMillionsOfTimesEndsWithinBounds) {
    // One contour of 2999 points within a few rows, each edge crossing most
    // others: the search for crossings and inside pieces stops at its work
    // bound, and the field is still built (or refused) in bounded time.
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const FontDataPtr font = loadFontData(fixtureDir("outlines") + "/crossings.ttf", 0);
    ASSERT_TRUE(font->ok);
    const int glyph = font->glyphFor('X');
    ASSERT_NE(glyph, 0);
    std::vector<OutlineVertex> outline;
    ASSERT_TRUE(font->outline(glyph, outline));
    EXPECT_GE(outline.size(), 2999u); // and the line back to the start, if drawn
    for (float size : {64.f, 256.f}) {
        const float scale = font->scaleFor(size);
        const int pad = stripPad(size, 0.22f);
        const GlyphField f = glyphField(*font, glyph, scale, pad);
        if (f.width == 0) continue; // refused by the field's own update bound
        int x0, y0, x1, y1;
        font->bitmapBox(glyph, scale, x0, y0, x1, y1);
        EXPECT_EQ(f.width, x1 - x0 + 2 * pad);
        EXPECT_EQ(f.height, y1 - y0 + 2 * pad);
        EXPECT_EQ(f.pixels.size(), (size_t)f.width * f.height);
    }
}

namespace {

#if KT_HAVE_FREETYPE
// FreeType's face moved along its weight axis to `wght`, every other axis
// left where the named instance put it.
bool ftSetWeight(FtFace& ft, float wght) {
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(ft.face, &mm) != 0) return false;
    std::vector<FT_Fixed> coords(mm->num_axis);
    bool found = false;
    const bool read = FT_Get_Var_Design_Coordinates(ft.face, mm->num_axis, coords.data()) == 0;
    for (FT_UInt a = 0; a < mm->num_axis; ++a)
        if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
            coords[a] = (FT_Fixed)std::lround(wght * 65536.0);
            found = true;
        }
    const bool set =
        read && found && FT_Set_Var_Design_Coordinates(ft.face, mm->num_axis, coords.data()) == 0;
    FT_Done_MM_Var(ft.lib, mm);
    return set;
}
#endif

// The inside width of the strip's row `y` (strip pixels) between x0 and x1.
double stripInsideWidth(const Strip& s, int y, int x0, int x1) {
    double width = 0;
    for (int x = std::max(0, x0); x < std::min(x1, s.texW); ++x) {
        const double d = (s.pixels[(size_t)y * (size_t)s.texW + (size_t)x] - 128.0) * s.pad / 128.0;
        width += std::clamp(d + 0.5, 0.0, 1.0);
    }
    return width;
}

} // namespace

// A variable face set at Weight -1, 0 and +1: the strip's stems and advances
// are FreeType's at the axis' minimum, the face's own coordinate and the
// maximum (the fixtures' Regular instance, and Inter's default where it is
// installed).
TEST(VariableFont, WeightMovesTheStripAlongTheAxisAsFreeTypeDrawsIt) {
#if !KT_HAVE_FREETYPE
    KT_NEED(false, "FreeType (libfreetype-dev) for the test build");
#else
    struct Face {
        std::string path;
        int instance; // named instance + 1, 0 the default
        float min, at, max;
    };
    std::vector<Face> faces = {{variableFont("kinetic-var.ttf"), 3, 100, 400, 900},
                               {variableFont("kinetic-var-cff2.otf"), 3, 100, 400, 900}};
    const std::string inter = "/usr/share/fonts/truetype/inter-vf/Inter.var.ttf";
    if (kt::test::fileExists(inter)) faces.push_back({inter, 0, 100, 400, 900});
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const float size = 128.f;
    for (const Face& face : faces) {
        const FontDataPtr font = loadFontData(face.path, face.instance << 16);
        ASSERT_TRUE(font->ok) << face.path;
        ASSERT_TRUE(font->weight.present) << face.path;
        EXPECT_EQ(font->weight.min, face.min);
        EXPECT_EQ(font->weight.at, face.at);
        EXPECT_EQ(font->weight.max, face.max);
        double lastStem = 0;
        std::vector<float> lineBox;
        for (const auto& [weight, wght] : {std::pair{-1.f, face.min},
                                           {0.f, face.at},
                                           {0.5f, 0.5f * (face.at + face.max)},
                                           {1.f, face.max}}) {
            SCOPED_TRACE(face.path + " at Weight " + std::to_string(weight));
            StripRequest request;
            request.text = "I";
            request.size = size;
            request.weight = weight;
            const auto strip = buildStripInFont(font, request, 4096);
            ASSERT_TRUE(strip->ok);
            EXPECT_TRUE(strip->weightAxis);
            EXPECT_EQ(strip->weightAt, wght);
            EXPECT_EQ(strip->weightDefault, face.at);
            // The line keeps its height while its weight moves.
            if (lineBox.empty()) lineBox = {strip->ascent, strip->descent};
            EXPECT_EQ(strip->ascent, lineBox[0]);
            EXPECT_EQ(strip->descent, lineBox[1]);

            FtFace ft(face.path, face.instance == 0 ? 1 : face.instance);
            ASSERT_NE(ft.face, nullptr);
            ASSERT_TRUE(ftSetWeight(ft, wght));
            Coverage cov;
            const int glyph = font->glyphFor('I');
            ASSERT_TRUE(ftCoverage(ft.face, glyph, size, cov));
            // The advance at the coordinate (HVAR, or gvar's phantom points).
            EXPECT_NEAR(strip->period, cov.advance, 0.6);
            // The stem, a third of the cap height above the baseline.
            const int above = (int)std::lround(0.25 * size);
            const int row = (int)std::floor(strip->baseline) - above;
            const int covRow = cov.top - above - 1;
            ASSERT_TRUE(covRow >= 0 && covRow < cov.height);
            double ftWidth = 0;
            for (int x = 0; x < cov.width; ++x) ftWidth += cov.at(x, covRow) / 255.0;
            const double ours = stripInsideWidth(*strip, row, 0, strip->stripW);
            EXPECT_NEAR(ours, ftWidth, 1.0) << "within a pixel of FreeType's stem";
            EXPECT_GT(ours, lastStem + 1.0) << "heavier along the axis";
            lastStem = ours;
        }
    }
#endif
}

// The weight of a request moves the coordinate linearly from the face's own
// to either end of its axis, and no further.
TEST(VariableFont, WeightCoordinateRunsFromTheFaceToEitherEnd) {
    const struct {
        float min, at, max, weight, want;
    } cases[] = {
        {100, 400, 900, 0, 400},    {100, 400, 900, 1, 900},     {100, 400, 900, -1, 100},
        {100, 400, 900, 0.5f, 650}, {100, 400, 900, -0.5f, 250}, {100, 400, 900, 3, 900},
        {100, 400, 900, -3, 100},   {100, 900, 900, 1, 900},     {100, 900, 900, -0.5f, 500},
        {100, 400, 900, NAN, 400},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(weightCoordinate(c.min, c.at, c.max, c.weight), c.want)
            << c.min << ".." << c.max << " at " << c.at << ", weight " << c.weight;
}

// A strip knows how deep its narrowest counter is (how far the edges may
// move outwards before it closes): half the smaller side of the hole of
// "O", as FreeType draws it, and none in a text without one; and how deep
// its thinnest letter is.
TEST(VariableFont, TheStripMeasuresItsNarrowestCounter) {
#if !KT_HAVE_FREETYPE
    KT_NEED(false, "FreeType (libfreetype-dev) for the test build");
#else
    std::lock_guard<std::mutex> lock(stripBuilderMutex());
    const float size = 128.f;
    const std::string path = variableFont("kinetic-var.ttf");
    const FontDataPtr font = loadFontData(path, 3 << 16);
    ASSERT_TRUE(font->ok);
    double lastDepth = 1e9;
    for (const auto& [weight, wght] : {std::pair{-1.f, 100.f}, {0.f, 400.f}, {1.f, 900.f}}) {
        SCOPED_TRACE(weight);
        StripRequest request;
        request.size = size;
        request.weight = weight;
        request.text = "II";
        const auto plain = buildStripInFont(font, request, 4096);
        request.text = "IOI";
        const auto ring = buildStripInFont(font, request, 4096);
        ASSERT_TRUE(plain->ok && ring->ok);
        EXPECT_EQ(plain->counterDepth, 0.f) << "no counter in I";
        // The stem of I is the thinnest letter: half its width deep.
        FtFace ft(path, 3);
        ASSERT_TRUE(ftSetWeight(ft, wght));
        Coverage i, o;
        ASSERT_TRUE(ftCoverage(ft.face, font->glyphFor('I'), size, i));
        ASSERT_TRUE(ftCoverage(ft.face, font->glyphFor('O'), size, o));
        double stem = 0;
        for (int x = 0; x < i.width; ++x) stem += i.at(x, i.height / 2) / 255.0;
        EXPECT_NEAR(plain->inkDepth, stem / 2, 1.0);
        // The hole of O: its width along the middle row, its height along
        // the middle column (the empty coverage between the ink).
        auto hole = [&](bool across) {
            const int n = across ? o.width : o.height;
            std::vector<double> c(n);
            for (int k = 0; k < n; ++k)
                c[k] = (across ? o.at(k, o.height / 2) : o.at(o.width / 2, k)) / 255.0;
            int a = 0, b = n - 1;
            while (a < n && c[a] < 0.99) ++a; // past the outer edge
            while (a < n && c[a] > 0.01) ++a; // through the stroke
            while (b > a && c[b] < 0.99) --b;
            while (b > a && c[b] > 0.01) --b;
            double empty = 0;
            for (int k = a - 1; k <= b + 1; ++k) empty += 1.0 - c[k];
            return empty;
        };
        const double depth = std::min(hole(true), hole(false)) / 2;
        // (The field knows distances up to its spread.)
        EXPECT_NEAR(ring->counterDepth, std::min(depth, (double)ring->pad), 1.0)
            << "FreeType's hole: " << depth;
        EXPECT_LT(ring->counterDepth, lastDepth) << "a heavier O has a smaller hole";
        lastDepth = ring->counterDepth;
    }
#endif
}
