// The 27 styles of the text program drawn in a real headless GL context over
// hand-made strips, with the animation frozen: each draws a picture of its
// own, the styles that reduce to Rows do so, the surfaces leave the
// background where their mapping says, the colour modes, Alternate, the
// outline and the anti-aliased edge follow their formulas, a per-letter
// style moves each cluster of a shaped Arabic word as one piece, and no style
// draws a non-finite pixel at the extremes of its parameters. The style ids
// the shaders name are checked against the style table.
#include "fonts/catalogue/catalogue.h"
#include "fonts/line/strip.h"
#include "gpu/shader_sources.h"
#include "tests/typography/text_pass.h"
#include "typography/styles.h"
#include "typography/typography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using kt::test::BlockStrip;
using kt::test::Rgba;
using kt::test::TextPass;

// "Rows Wave" -> "ROWS_WAVE".
std::string constantName(const std::string& label) {
    std::string out;
    for (char c : label) out += c == ' ' ? '_' : (char)std::toupper((unsigned char)c);
    return out;
}

// The "#define PREFIXNAME value" lines of the shader pieces.
std::map<std::string, int> shaderConstants(const std::string& prefix) {
    std::map<std::string, int> out;
    const std::regex line("#define " + prefix + "([A-Z0-9_]+) (-?[0-9]+)");
    for (const char* piece : {"text_block", "style_common"}) {
        const char* text = kt::shaderSource(piece);
        if (!text) continue;
        std::string s = text;
        for (std::sregex_iterator it(s.begin(), s.end(), line), end; it != end; ++it)
            out[(*it)[1].str()] = std::stoi((*it)[2].str());
    }
    return out;
}

std::vector<std::string> optionLabels(const kt::Typography& plugin, const std::string& name) {
    for (const kt::ParamDesc& d : plugin.paramDescs())
        if (d.name == name) return d.labels;
    return {};
}

TEST(StyleIds, TheShadersNameTheIdsOfTheStyleAndOptionTables) {
    kt::Typography plugin;
    struct Table {
        std::string prefix;
        std::vector<std::string> labels;
    } tables[] = {
        {"STYLE_", kt::styleLabels()},
        {"COLOR_MODE_", optionLabels(plugin, "Color Mode")},
        {"VIDEO_", optionLabels(plugin, "Video")},
    };
    for (const Table& t : tables) {
        ASSERT_FALSE(t.labels.empty()) << t.prefix;
        std::map<std::string, int> constants = shaderConstants(t.prefix);
        constants.erase("BACKGROUND_ONLY"); // the style value -1, not a label
        EXPECT_EQ(constants.size(), t.labels.size()) << t.prefix;
        for (size_t id = 0; id < t.labels.size(); ++id) {
            auto it = constants.find(constantName(t.labels[id]));
            ASSERT_NE(it, constants.end()) << t.prefix << constantName(t.labels[id]) << " is missing";
            EXPECT_EQ(it->second, (int)id) << t.prefix << it->first;
        }
    }
    EXPECT_EQ(shaderConstants("STYLE_")["BACKGROUND_ONLY"], -1);
    // The shader bounds the counted letter cells by the CPU's own limit.
    EXPECT_EQ(shaderConstants("COUNTED_CELL_")["LIMIT"], kt::kCountedCellLimit);
}

bool isTextStyle(int id) {
    return !kt::isRibbonStyle(id);
}

struct Colour {
    double r, g, b, a;
};
Colour colourOf(const Rgba& p) {
    return {p.r / 255.0, p.g / 255.0, p.b / 255.0, p.a / 255.0};
}

class Styles : public TextPass {
protected:
    void SetUp() override {
        TextPass::SetUp();
        if (IsSkipped()) return;
        // Six letters of 50 strip pixels, each an ink block 30 wide over the
        // upper 60 % of the line box (a true distance field).
        letters.createField([](float x, float y) {
            float dy = std::min(y, 60.f - y); // ink in the upper 60 % of the line box
            float dx = -1e9f;
            for (int i = 0; i < 6; ++i)
                dx = std::max(dx, std::min(x - (50.f * i + 10.f), 50.f * i + 40.f - x));
            return std::min(dx, dy);
        });
        // Ink over the whole line box, the distance growing towards its middle.
        field.createField([](float, float y) { return std::min(y, 100.f - y); });
    }
    void TearDown() override {
        letters.release();
        field.release();
        TextPass::TearDown();
    }

    // Frozen at a moment a little into the animation.
    static kt::AnimationState moment() {
        kt::AnimationState a;
        a.scroll = 37;
        a.phase = 0.3;
        a.travel = 1.3;
        return a;
    }

    std::vector<Rgba> drawn(const kt::FrameParams& p, const BlockStrip& strip,
                            const kt::AnimationState& anim = moment()) {
        target.clear(0, 0, 0, 0);
        draw(p, strip, 0, anim, cells);
        return target.read();
    }

    static kt::FrameParams opaque(int style) {
        kt::FrameParams p;
        p.styleValue = (float)style;
        p.fg[0] = 1, p.fg[1] = 0, p.fg[2] = 0, p.fg[3] = 1; // red text
        p.bg[0] = 0, p.bg[1] = 1, p.bg[2] = 0, p.bg[3] = 1; // on green
        p.fitDirection = false;                             // tall areas keep their rows horizontal
        return p;
    }

    BlockStrip letters, field;
    const std::vector<float> cells = {0, 50, 100, 150, 200, 250, 300};
};

int differingPixels(const std::vector<Rgba>& a, const std::vector<Rgba>& b, int tolerance = 2) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += std::abs(a[i].r - b[i].r) > tolerance || std::abs(a[i].g - b[i].g) > tolerance ||
             std::abs(a[i].b - b[i].b) > tolerance || std::abs(a[i].a - b[i].a) > tolerance;
    return n;
}

TEST_F(Styles, NoTwoStylesDrawTheSamePicture) {
    const int W = 160, H = 90;
    wholeOutput(W, H);
    std::map<int, std::vector<Rgba>> pictures;
    for (int id = 0; id < kt::kStyleCount; ++id) {
        if (!isTextStyle(id)) continue;
        kt::FrameParams p = opaque(id);
        p.rows = 5;
        pictures[id] = drawn(p, letters);
    }
    for (auto a = pictures.begin(); a != pictures.end(); ++a)
        for (auto b = std::next(a); b != pictures.end(); ++b)
            EXPECT_GT(differingPixels(a->second, b->second), W * H / 50)
                << kt::styleLabels()[(size_t)a->first] << " draws the picture of "
                << kt::styleLabels()[(size_t)b->first];
}

TEST_F(Styles, StylesWithoutWarpReduceToRows) {
    const int W = 160, H = 90;
    wholeOutput(W, H);
    kt::FrameParams rows = opaque(19);
    rows.rows = 5;
    rows.warp = 0;
    rows.twist = 0;
    const std::vector<Rgba> expected = drawn(rows, letters);
    for (int id : {27, 22, 25, 24, 0}) { // Glitch, Bounce, Stretch, Spin; Rows Wave also without Twist
        kt::FrameParams p = rows;
        p.styleValue = (float)id;
        EXPECT_EQ(differingPixels(drawn(p, letters), expected), 0) << kt::styleLabels()[(size_t)id];
    }
    // With Twist, Rows Wave tilts every copy of the text like a brick.
    kt::FrameParams tilted = rows;
    tilted.styleValue = 0;
    tilted.twist = 1;
    EXPECT_GT(differingPixels(drawn(tilted, letters), expected), W * H / 50);
}

TEST_F(Styles, TunnelHasAnEvenNumberOfRowsAround) {
    const int W = 200, H = 200;
    wholeOutput(W, H);
    for (int rows : {1, 2, 4, 13}) {
        kt::FrameParams p = opaque(1);
        p.rows = (float)rows;
        p.rowGap = 0; // every row all ink
        p.warp = 0;
        p.twist = 0;
        p.colorMode = 1; // Alternate Rows: red and blue
        p.col2[0] = 0, p.col2[1] = 0, p.col2[2] = 1, p.col2[3] = 1;
        std::vector<Rgba> px = drawn(p, field);
        // Around a circle, the row colour changes once per row.
        std::vector<int> classes;
        for (int i = 0; i < 1440; ++i) {
            double a = i * 2 * M_PI / 1440;
            int x = (int)std::lround(100 + 70 * std::cos(a)), y = (int)std::lround(100 + 70 * std::sin(a));
            const Rgba& q = px[(size_t)y * W + x];
            if (std::abs(q.r - q.b) > 80) classes.push_back(q.r > q.b ? 0 : 1);
        }
        ASSERT_GT(classes.size(), 700u) << rows;
        int changes = 0;
        for (size_t i = 0; i < classes.size(); ++i)
            changes += classes[i] != classes[(i + 1) % classes.size()];
        EXPECT_EQ(changes, 2 * std::max(1, (int)std::floor(rows * 0.5 + 0.5))) << rows << " rows";
    }
}

TEST_F(Styles, SurfacesLeaveTheBackgroundWhereTheirMappingHasNoText) {
    struct Point {
        int x, y;
    };
    struct Case {
        int style;
        int w, h;
        float rows;
        bool blankStrip;          // Cube: its faces are tapes, the surface shows without letters
        std::vector<Point> empty; // background, with Invert off and on
        std::vector<Point> inked; // the text colour, Invert off
    } cases[] = {
        // Cylinder: 98 % of the width; blank beyond.
        {3, 200, 100, 4, false, {{0, 50}, {199, 50}, {0, 10}}, {{30, 50}, {100, 50}, {170, 50}}},
        // Cube: rays that miss show the background.
        {5, 160, 160, 5, true, {{2, 2}, {157, 2}, {2, 157}, {157, 157}}, {{80, 80}}},
        // Spiral: nothing before its first turn, just above the centre.
        {16, 200, 200, 4, false, {{100, 94}, {97, 95}}, {{100, 106}}},
        // Tilt Plane: the right part of the view meets the plane behind the viewer.
        {13, 240, 80, 5, false, {{230, 40}, {220, 10}, {235, 70}}, {{60, 40}}},
    };
    for (const Case& c : cases) {
        wholeOutput(c.w, c.h);
        for (bool invert : {false, true}) {
            kt::FrameParams p = opaque(c.style);
            p.rows = c.rows;
            p.rowGap = 0;
            p.warp = 0;
            p.twist = 0;
            p.invert = invert;
            std::vector<Rgba> px = drawn(p, c.blankStrip ? blank : field, kt::AnimationState{});
            auto at = [&](Point q) { return px[(size_t)q.y * c.w + q.x]; };
            for (Point q : c.empty) {
                Rgba v = at(q);
                EXPECT_TRUE(v.r < 3 && v.g > 252 && v.b < 3)
                    << kt::styleLabels()[(size_t)c.style] << " invert " << invert << " at " << q.x << ","
                    << q.y << ": " << (int)v.r << "," << (int)v.g << "," << (int)v.b;
            }
            if (invert) continue;
            for (Point q : c.inked) {
                Rgba v = at(q);
                EXPECT_TRUE(v.r > 60 && v.g < 20)
                    << kt::styleLabels()[(size_t)c.style] << " at " << q.x << "," << q.y << ": " << (int)v.r
                    << "," << (int)v.g << "," << (int)v.b;
            }
        }
        target.release();
    }
}

TEST_F(Styles, KaleidoHasTwoMirrorPairsWithoutTwistAndSixWithIt) {
    const int W = 200, H = 200;
    wholeOutput(W, H);
    for (float twist : {0.f, 1.f}) {
        kt::FrameParams p = opaque(14);
        p.rows = 5;
        p.twist = twist;
        p.warp = 0;
        std::vector<Rgba> px = drawn(p, letters, kt::AnimationState{});
        auto inked = [&](double x, double y) {
            int ix = (int)std::floor(x), iy = (int)std::floor(y);
            return px[(size_t)std::clamp(iy, 0, H - 1) * W + std::clamp(ix, 0, W - 1)].r > 127;
        };
        // Share of the pixels within 80 of the centre that differ from their
        // mirror image across the line through the centre at `degrees`.
        auto asymmetry = [&](double degrees) {
            const double a = degrees * M_PI / 180, c = std::cos(2 * a), s = std::sin(2 * a);
            int differ = 0, n = 0;
            for (int y = 20; y < 180; ++y)
                for (int x = 20; x < 180; ++x) {
                    double dx = x + 0.5 - 100, dy = 100 - (y + 0.5); // y up
                    if (dx * dx + dy * dy > 80 * 80) continue;
                    double mx = c * dx + s * dy, my = s * dx - c * dy;
                    differ += inked(x + 0.5, y + 0.5) != inked(100 + mx, 100 - my);
                    ++n;
                }
            return (double)differ / n;
        };
        // Mirror axes every 180 / pairs degrees from the horizontal.
        const bool six = twist > 0.5f;
        EXPECT_LT(asymmetry(0), 0.03) << twist;
        EXPECT_LT(asymmetry(90), 0.03) << twist;
        if (six) {
            EXPECT_LT(asymmetry(30), 0.05);
            EXPECT_LT(asymmetry(60), 0.05);
        } else {
            EXPECT_GT(asymmetry(30), 0.1);
            EXPECT_GT(asymmetry(60), 0.1);
        }
        EXPECT_GT(asymmetry(45), 0.1) << twist;
    }
}

TEST_F(Styles, FlipAndSpinLeaveTheGapAfterEachCopyEmpty) {
    // One letter cell over pen x 0..300, then a gap as long again where the
    // strip still holds ink (up to x 390): N = 1 row filling the height,
    // 100 strip pixels per area unit, the area 8 units wide.
    const int W = 320, H = 40;
    wholeOutput(W, H);
    for (int id : {23, 24, 22, 25}) { // Flip, Spin: no ink there; Bounce, Stretch: the strip's ink
        kt::FrameParams p = opaque(id);
        p.rows = 1;
        p.rowGap = 0;
        p.textWidth = 1;
        p.gap = 1;
        p.warp = 0;
        p.alternate = false;
        target.clear(0, 0, 0, 0);
        draw(p, ink, 0, kt::AnimationState{}, {0, BlockStrip::kAdvance});
        std::vector<Rgba> px = target.read();
        const bool gapInked = id == 22 || id == 25;
        for (int x : {10, 30, 175, 185}) // inside the cell
            EXPECT_GT(px[(size_t)(H / 2) * W + x].r, 250) << kt::styleLabels()[(size_t)id] << " x " << x;
        for (int x : {292, 300, 308}) // pen x 330..380: in the gap
            EXPECT_EQ(px[(size_t)(H / 2) * W + x].r > 250, gapInked)
                << kt::styleLabels()[(size_t)id] << " x " << x;
    }
}

// A per-letter style over a shaped Arabic word: "سلام" is three clusters
// (seen, the lam-alef ligature, meem). Bounce lifts every cell by its own
// height, so each cluster, the ligature's two letters included, moves as one
// piece; cells cut per code point would tear the ligature apart.
TEST_F(Styles, BounceMovesEachClusterOfAnArabicWordAsOnePiece) {
    KT_NEED(kt::fonts::findFamily("DejaVu Sans") >= 0, "the font family 'DejaVu Sans'");
    StripRequest r;
    r.text = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";
    r.family = "DejaVu Sans";
    r.size = 64;
    auto real = kt::fonts::buildStrip(r);
    ASSERT_TRUE(real->ok);
    ASSERT_EQ(real->cells.size(), 4u) << "three clusters";
    ASSERT_EQ(real->rows, 1);
    // The real strip's distance field resampled into the block strip's line
    // box (100 strip pixels high).
    const float k = 100.f / (real->ascent - real->descent);
    auto sample = [&](float x, float y) {
        const int ix = (int)std::floor(x), iy = (int)std::floor(y);
        if (ix < 0 || iy < 0 || ix >= real->texW || iy >= real->texH) return 0.f;
        return (float)real->pixels[(size_t)iy * real->texW + ix];
    };
    BlockStrip word;
    word.createField([&](float penX, float lineY) {
        const float v = sample(real->originX + penX / k, real->pad + lineY / k);
        return (v - 128.f) * real->pad / 128.f * k;
    });
    std::vector<float> clusterCells;
    for (float c : real->cells) clusterCells.push_back(c * k);
    // The same word cut into one cell per code point at the middle of the
    // ligature: a control that the check below does catch.
    std::vector<float> torn = clusterCells;
    torn.insert(torn.begin() + 2, 0.5f * (clusterCells[1] + clusterCells[2]));

    // One row filling the height: 100 strip pixels per H screen pixels.
    const int W = 640, H = 80;
    wholeOutput(W, H);
    kt::FrameParams p = opaque(19);
    p.rows = 1;
    p.rowGap = 0;
    p.textWidth = 1;
    p.gap = 1;
    p.alternate = false;
    p.warp = 0.3f;
    kt::AnimationState anim;
    anim.phase = 0.3;
    auto picture = [&](int style, const std::vector<float>& cells) {
        p.styleValue = (float)style;
        target.clear(0, 0, 0, 0);
        draw(p, word, 0, anim, cells);
        return target.read();
    };
    const std::vector<Rgba> plain = picture(19, clusterCells);
    const std::vector<Rgba> bounced = picture(22, clusterCells);
    const std::vector<Rgba> tornBounce = picture(22, torn);
    word.release();

    // How far each column's ink moved up from the plain Rows picture: the
    // lift that best matches the column (-1 for a column without ink).
    auto lifts = [&](const std::vector<Rgba>& moved, const std::vector<Rgba>& still) {
        std::vector<int> out(W, -1);
        for (int x = 0; x < W; ++x) {
            int inked = 0;
            for (int y = 0; y < H; ++y) inked += still[(size_t)y * W + x].r > 128;
            if (inked < 3) continue;
            int best = -1, bestMiss = H + 1;
            for (int s = 0; s < H / 2; ++s) {
                int miss = 0;
                for (int y = 0; y < H; ++y) {
                    const int from = y + s;
                    const bool a = moved[(size_t)y * W + x].r > 128;
                    const bool b = from < H && still[(size_t)from * W + x].r > 128;
                    miss += a != b;
                }
                if (miss < bestMiss) bestMiss = miss, best = s;
            }
            out[(size_t)x] = best;
        }
        return out;
    };
    // Per cluster cell, the lifts of the columns well inside it (a copy of
    // the text starts in the middle of the area; pen x of column x is
    // (x + 0.5 − W ÷ 2) × 100 ÷ H).
    auto liftsPerCell = [&](const std::vector<int>& lift) {
        std::vector<std::vector<int>> out(clusterCells.size() - 1);
        for (int x = 0; x < W; ++x) {
            const float pen = (x + 0.5f - W / 2) * 100.f / H;
            for (size_t c = 0; c + 1 < clusterCells.size(); ++c)
                if (pen > clusterCells[c] + 2 && pen < clusterCells[c + 1] - 2 && lift[(size_t)x] >= 0)
                    out[c].push_back(lift[(size_t)x]);
        }
        return out;
    };
    auto spread = [](const std::vector<int>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    const auto cells = liftsPerCell(lifts(bounced, plain));
    std::vector<int> medians;
    for (size_t c = 0; c < cells.size(); ++c) {
        ASSERT_GE(cells[c].size(), 5u) << "cluster " << c << " has ink";
        EXPECT_LE(spread(cells[c]), 1) << "cluster " << c << " moves as one piece";
        std::vector<int> sorted = cells[c];
        std::sort(sorted.begin(), sorted.end());
        medians.push_back(sorted[sorted.size() / 2]);
    }
    EXPECT_GE(*std::max_element(medians.begin(), medians.end()) -
                  *std::min_element(medians.begin(), medians.end()),
              3)
        << "the clusters hop by different heights";
    const auto tornCells = liftsPerCell(lifts(tornBounce, plain));
    EXPECT_GE(spread(tornCells[1]), 3) << "cut per code point, the ligature tears";
}

TEST_F(Styles, CheckerInvertsAlternateTilesOnlyInsideTheRows) {
    const int W = 320, H = 80;
    wholeOutput(W, H);
    kt::FrameParams p = opaque(28);
    p.rows = 2;
    p.textSpan = 0.5f;
    p.rowGap = 0;
    std::vector<Rgba> px = drawn(p, ink, kt::AnimationState{});
    auto red = [&](int x, int y) { return px[(size_t)y * W + x].r > 250 && px[(size_t)y * W + x].g < 5; };
    auto green = [&](int x, int y) { return px[(size_t)y * W + x].g > 250 && px[(size_t)y * W + x].r < 5; };
    // Tiles: one period of the text along the row; rows at y 20..40 and 40..60.
    EXPECT_TRUE(red(212, 30));
    EXPECT_TRUE(green(108, 30));
    EXPECT_TRUE(green(212, 50));
    EXPECT_TRUE(red(108, 50));
    for (int x : {108, 160, 212}) {
        EXPECT_TRUE(green(x, 5)) << x;
        EXPECT_TRUE(green(x, 75)) << x;
    }
}

TEST_F(Styles, GlitchFringesAreRedAndBlueOnlyWithWarp) {
    const int W = 160, H = 90;
    wholeOutput(W, H);
    for (float warp : {0.f, 2.f}) {
        kt::FrameParams p = opaque(27);
        p.fg[1] = 1, p.fg[2] = 1; // white text
        p.bg[3] = 0;              // on nothing
        p.rows = 3;
        p.warp = warp;
        std::vector<Rgba> px = drawn(p, letters);
        int redFringe = 0, blueFringe = 0, alphaOff = 0;
        for (const Rgba& q : px) {
            if (q.r - q.b > 100) ++redFringe;
            if (q.b - q.r > 100) ++blueFringe;
            // The split scales the colour channels below the coverage; the
            // alpha stays the coverage of the strongest one.
            alphaOff += std::abs((int)q.a - (int)std::max({q.r, q.g, q.b})) > 2;
        }
        EXPECT_EQ(alphaOff, 0) << warp;
        if (warp == 0) {
            EXPECT_EQ(redFringe + blueFringe, 0);
        } else {
            EXPECT_GT(redFringe, 20);
            EXPECT_GT(blueFringe, 20);
        }
    }
}

Colour hsv(double h, double s, double v) {
    double c[3];
    const double offsets[3] = {1.0, 2.0 / 3.0, 1.0 / 3.0};
    for (int k = 0; k < 3; ++k) {
        double f = h + offsets[k];
        f -= std::floor(f);
        double q = std::fabs(f * 6 - 3);
        c[k] = v * (1 + (std::clamp(q - 1, 0.0, 1.0) - 1) * s);
    }
    return {c[0], c[1], c[2], 1};
}

TEST_F(Styles, ColourModesColourTheRowsAsTheirFormulasSay) {
    const int W = 64, H = 200, N = 4;
    wholeOutput(W, H);
    const float fg[4] = {1, 0.5f, 0, 1}, col2[4] = {0, 0.25f, 1, 1};
    for (int mode = 0; mode <= 3; ++mode) {
        kt::FrameParams p = opaque(19);
        std::copy(fg, fg + 4, p.fg);
        std::copy(col2, col2 + 4, p.col2);
        p.bg[3] = 0;
        p.rows = N;
        p.rowGap = 0;
        p.colorMode = mode;
        kt::AnimationState anim;
        anim.phase = 0.1;
        std::vector<Rgba> px = drawn(p, field, anim);
        for (int row = 0; row < N; ++row) {
            const int y = row * H / N + H / (2 * N); // the middle of the row
            const double y01 = 1 - (y + 0.5) / H;
            Colour want;
            switch (mode) {
            case 1:
                want = row % 2 ? Colour{col2[0], col2[1], col2[2], 1} : Colour{fg[0], fg[1], fg[2], 1};
                break;
            case 2:
                want = hsv(std::fmod(row / (double)N + 0.1, 1.0), 0.85, 1.0);
                break;
            case 3:
                want = {fg[0] + (col2[0] - fg[0]) * (1 - y01), fg[1] + (col2[1] - fg[1]) * (1 - y01),
                        fg[2] + (col2[2] - fg[2]) * (1 - y01), 1};
                break;
            default:
                want = {fg[0], fg[1], fg[2], 1};
            }
            Colour got = colourOf(px[(size_t)y * W + W / 2]);
            EXPECT_NEAR(got.r, want.r, 3 / 255.0) << "mode " << mode << " row " << row;
            EXPECT_NEAR(got.g, want.g, 3 / 255.0) << "mode " << mode << " row " << row;
            EXPECT_NEAR(got.b, want.b, 3 / 255.0) << "mode " << mode << " row " << row;
            EXPECT_NEAR(got.a, 1.0, 2 / 255.0) << "mode " << mode << " row " << row;
        }
    }
}

TEST_F(Styles, AlternateRunsEveryOtherRowTheOtherWay) {
    const int W = 160, H = 80;
    wholeOutput(W, H);
    kt::FrameParams p = opaque(19);
    p.rows = 2;
    p.rowGap = 0;
    kt::AnimationState forward, backward;
    forward.scroll = 60;
    backward.scroll = 2 * (BlockStrip::kAdvance * 1.15) - 60; // the same as -60, wrapped
    p.alternate = true;
    std::vector<Rgba> alternating = drawn(p, letters, forward);
    p.alternate = false;
    std::vector<Rgba> ahead = drawn(p, letters, forward), back = drawn(p, letters, backward);
    auto rows = [&](const std::vector<Rgba>& px, int first, int last) {
        return std::vector<Rgba>(px.begin() + (size_t)first * W, px.begin() + (size_t)last * W);
    };
    // Row 0 (top half) runs ahead, row 1 (bottom half) backwards.
    EXPECT_EQ(differingPixels(rows(alternating, 2, 38), rows(ahead, 2, 38)), 0);
    EXPECT_EQ(differingPixels(rows(alternating, 42, 78), rows(back, 42, 78)), 0);
    EXPECT_GT(differingPixels(rows(alternating, 42, 78), rows(ahead, 42, 78)), W);
}

TEST_F(Styles, TextFillOutlinesTheLettersBelow098) {
    // One row filling 100 pixels: one strip pixel per screen pixel across it.
    const int W = 16, H = 100;
    wholeOutput(W, H);
    struct Case {
        float fill;
        double inkRows; // rows with ink over more than half a pixel
    } cases[] = {{1.f, 100}, {0.98f, 100}, {0.97f, 2 * 9.0}, {0.5f, 2 * 6.5}, {0.f, 2 * 2.0}};
    for (const Case& c : cases) {
        kt::FrameParams p = opaque(19);
        p.rows = 1;
        p.rowGap = 0;
        p.textFill = c.fill;
        std::vector<Rgba> px = drawn(p, field, kt::AnimationState{});
        int inkRows = 0;
        for (int y = 0; y < H; ++y) inkRows += px[(size_t)y * W + W / 2].r > 127;
        EXPECT_NEAR(inkRows, c.inkRows, 2.5) << "fill " << c.fill;
    }
}

TEST_F(Styles, TheAntiAliasedEdgeIsAboutOnePixelAtEveryScale) {
    // The top edge of the letters in one row over the middle half of the
    // height (150 strip pixels per row), seen at 4, 1 and 1/4 strip pixels
    // per screen pixel: the edge ramp follows the footprint, so it stays one
    // to two screen pixels wide.
    for (int H : {75, 300, 1200}) {
        const int W = 8;
        wholeOutput(W, H);
        kt::FrameParams p = opaque(19);
        p.rows = 1;
        p.rowGap = 0.5f;
        p.textSpan = 0.5f;
        std::vector<Rgba> px = drawn(p, field, kt::AnimationState{});
        int partial = 0;
        for (int y = 0; y < H / 2; ++y) {
            int r = px[(size_t)y * W + W / 2].r;
            partial += r > 3 && r < 252;
        }

        EXPECT_GE(partial, 1) << H;
        EXPECT_LE(partial, 3) << H;
        target.release();
    }
}

// A float render target, so that a NaN drawn shows as such.
struct FloatTarget {
    GLuint fbo = 0, texture = 0;
    int width = 0, height = 0;
    void create(int w, int h) {
        width = w, height = h;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, w, h);
        const float clear[4] = {0, 0, 0, 0};
        glClearBufferfv(GL_COLOR, 0, clear);
    }
    std::vector<float> read() const {
        std::vector<float> out((size_t)width * height * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, out.data());
        return out;
    }
    void release() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
        fbo = texture = 0;
    }
};

TEST_F(Styles, EveryStyleDrawsFinitePixelsAtTheExtremesOfItsParameters) {
    struct Extreme {
        const char* name;
        float kt::FrameParams::*field;
        float value;
    } extremes[] = {
        {"Rows", &kt::FrameParams::rows, 1},
        {"Rows", &kt::FrameParams::rows, 60},
        {"Warp", &kt::FrameParams::warp, 0},
        {"Warp", &kt::FrameParams::warp, 2},
        {"Twist", &kt::FrameParams::twist, 0},
        {"Twist", &kt::FrameParams::twist, 1},
        {"Text Width", &kt::FrameParams::textWidth, 0.2f},
        {"Text Width", &kt::FrameParams::textWidth, 5},
        {"Gap", &kt::FrameParams::gap, 0},
        {"Gap", &kt::FrameParams::gap, 4},
        {"Row Gap", &kt::FrameParams::rowGap, 0},
        {"Row Gap", &kt::FrameParams::rowGap, 2},
        {"Text Span", &kt::FrameParams::textSpan, 0.05f},
        {"Text Span", &kt::FrameParams::textSpan, 1},
    };
    struct Size {
        int w, h;
    } sizes[] = {{48, 27}, {1, 1}, {3, 200}, {1500, 2}};
    for (Size size : sizes) {
        FloatTarget f;
        f.create(size.w, size.h);
        kt::updateAreasWithSet(areas, false, "", nullptr, size.w, size.h);
        for (int id = 0; id < kt::kStyleCount; ++id) {
            if (!isTextStyle(id)) continue;
            for (const Extreme& e : extremes) {
                kt::FrameParams p = opaque(id);
                p.*(e.field) = e.value;
                p.bg[3] = 0.5f;
                glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
                glViewport(0, 0, size.w, size.h);
                drawBound(p, letters, 0, moment(), cells);
                std::vector<float> px = f.read();
                bool finite = true;
                for (float v : px) finite = finite && std::isfinite(v) && v >= -0.01f && v <= 1.01f;
                EXPECT_TRUE(finite) << kt::styleLabels()[(size_t)id] << " " << e.name << " " << e.value
                                    << " at " << size.w << "x" << size.h;
                ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            }
        }
        f.release();
    }
}

TEST_F(Styles, RadialStylesDrawAFinitePixelAtTheCentreOfOddSizedAreas) {
    // The centre pixel of an odd-sized area lies exactly on the centre of the
    // radial styles, where the angle around it has no value of its own; the
    // whole 2 x 2 block around it (its derivatives' neighbours) must stay
    // finite, at the phase 0 and a little into the animation.
    const int radial[] = {1, 8, 10, 14, 16}; // Tunnel, Rings, Sphere, Kaleido, Spiral
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {3, 3}, {641, 361}};
    for (Size size : sizes) {
        FloatTarget f;
        f.create(size.w, size.h);
        kt::updateAreasWithSet(areas, false, "", nullptr, size.w, size.h);
        for (int id : radial) {
            for (const kt::AnimationState& anim : {kt::AnimationState{}, moment()}) {
                kt::FrameParams p = opaque(id);
                p.bg[3] = 0.5f;
                glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
                glViewport(0, 0, size.w, size.h);
                drawBound(p, letters, 0, anim, cells);
                const std::vector<float> px = f.read();
                const int cx = size.w / 2, cy = size.h / 2;
                for (int y = std::max(0, cy - 1); y <= std::min(size.h - 1, cy + 1); ++y)
                    for (int x = std::max(0, cx - 1); x <= std::min(size.w - 1, cx + 1); ++x)
                        for (int c = 0; c < 4; ++c) {
                            const float v = px[((size_t)y * size.w + x) * 4 + c];
                            EXPECT_TRUE(std::isfinite(v) && v >= -0.01f && v <= 1.01f)
                                << kt::styleLabels()[(size_t)id] << " " << size.w << "x" << size.h
                                << " pixel " << x << "," << y << " channel " << c << " = " << v;
                        }
            }
        }
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        f.release();
    }
}

} // namespace
