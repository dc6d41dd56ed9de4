// ktool render end to end: the command-line host loads a built plugin, waits
// for its text, renders frames and writes pictures; bad requests end with a
// clear message and no output.
#include "support/files.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using kt::test::CommandRun;
using kt::test::ktoolPath;

// Runs ktool through the shell; arguments are quoted where they need it.
CommandRun ktool(const std::string& args, const std::string& environment = "") {
    return kt::test::runCommand(environment + ktoolPath() + " " + args);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

bool load(const std::string& path, Picture& p) {
    int channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> data(stbi_load(path.c_str(), &p.w, &p.h, &channels, 4),
                                                         stbi_image_free);
    if (!data) return false;
    p.rgba.assign(data.get(), data.get() + (size_t)p.w * p.h * 4);
    return true;
}

class KtoolRender : public ::testing::Test {
protected:
    void SetUp() override {
        KT_NEED(exists(ktoolPath()), "ktool is not built");
        KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
        dir = kt::test::makeTempDir("ktool-render");
    }
    std::string dir;
};

TEST_F(KtoolRender, SourceAndEffectRenderTheirText) {
    const std::string source = kt::test::pluginPath("typography");
    const std::string effect = kt::test::pluginPath("glyphwave");
    // The source draws over opaque black; the effect over its test pattern,
    // whose top left bar is light grey (192).
    CommandRun a =
        ktool("render " + source + " --size 160x90 --frames 3 --set Rows=3 --out " + dir + "/source.png");
    ASSERT_EQ(a.status, 0) << a.output;
    CommandRun b = ktool("render " + effect +
                         " --size 320x180 --frames 3 --input pattern --set Rows=3 --set 'Text Span=0.5' "
                         "--set Foreground=1,0,0 --out " +
                         dir + "/effect.png");
    ASSERT_EQ(b.status, 0) << b.output;

    Picture s, e;
    ASSERT_TRUE(load(dir + "/source.png", s));
    ASSERT_TRUE(load(dir + "/effect.png", e));
    ASSERT_EQ(s.w, 160);
    ASSERT_EQ(s.h, 90);
    int yellow = 0, black = 0;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            const unsigned char* p = s.at(x, y);
            EXPECT_EQ(p[3], 255);
            yellow += p[0] > 240 && p[1] > 220 && p[2] < 15;
            black += p[0] < 5 && p[1] < 5 && p[2] < 5;
        }
    }
    EXPECT_GT(yellow, 200);
    EXPECT_GT(black, 160 * 90 / 3);
    int red = 0;
    for (int y = 0; y < e.h; ++y)
        for (int x = 0; x < e.w; ++x) red += e.at(x, y)[0] > 240 && e.at(x, y)[1] < 15 && e.at(x, y)[2] < 15;
    EXPECT_GT(red, 200);
    // Between the letters the pattern shows through untouched: its grid lines
    // (32) and the left bar's light grey (192). The text scrolls in real time,
    // so the test counts them instead of probing one pixel a letter may cover.
    int grid = 0, bar = 0;
    for (int y = 0; y < e.h; ++y) {
        for (int x = 0; x < e.w; ++x) {
            const unsigned char* p = e.at(x, y);
            grid += p[0] == 32 && p[1] == 32 && p[2] == 32;
            bar += p[0] == 192 && p[1] == 192 && p[2] == 192;
        }
    }
    EXPECT_GT(grid, 400);
    EXPECT_GT(bar, 1000);
}

TEST_F(KtoolRender, RibbonStylesShowTheirBands) {
    // The source over opaque black: the bands are the yellow text colour,
    // shaded between 0.3 and 1, with the letters cut out of them in black.
    for (const char* style : {"Ring Ribbon", "Tangled Ribbons"}) {
        const std::string out = dir + "/ribbon.png";
        CommandRun r = ktool("render " + kt::test::pluginPath("typography") +
                             " --size 160x90 --frames 2 --set 'Style=" + style + "' --out " + out);
        ASSERT_EQ(r.status, 0) << r.output;
        Picture p;
        ASSERT_TRUE(load(out, p));
        int band = 0, black = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const unsigned char* q = p.at(x, y);
                band += q[0] > 70 && q[1] > 0.8 * q[0] && q[2] < 10;
                black += q[0] < 5 && q[1] < 5 && q[2] < 5;
            }
        EXPECT_GT(band, 160 * 90 / 15) << style;
        EXPECT_GT(black, 160 * 90 / 10) << style;
    }
}

TEST_F(KtoolRender, NumberedSequenceWithFrameTimings) {
    CommandRun r = ktool("render " + kt::test::pluginPath("typography") +
                         " --size 64x36 --frames 3 --timings --out " + dir + "/f%03d.png");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* name : {"/f001.png", "/f002.png", "/f003.png"}) EXPECT_TRUE(exists(dir + name)) << name;
    EXPECT_FALSE(exists(dir + "/f004.png"));
    // One line per frame kept, then the summary, whose worst is one of the
    // frames listed.
    int frames = 0;
    double worstListed = 0, median = -1, worst = -1;
    unsigned worstFrame = 0;
    size_t count = 0;
    for (size_t at = 0; at < r.output.size();) {
        size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(at, end - at);
        at = end + 1;
        unsigned n = 0;
        double ms = 0;
        if (std::sscanf(line.c_str(), "frame %u: %lf ms", &n, &ms) == 2) {
            EXPECT_EQ(n, (unsigned)++frames);
            EXPECT_GT(ms, 0.0);
            worstListed = std::max(worstListed, ms);
        }
        std::sscanf(line.c_str(), "frames: %zu, median %lf ms, worst %lf ms (frame %u)", &count, &median,
                    &worst, &worstFrame);
    }
    EXPECT_GE(frames, 3);
    EXPECT_EQ(count, (size_t)frames) << r.output;
    EXPECT_GT(median, 0.0);
    EXPECT_LE(median, worst);
    EXPECT_NEAR(worst, worstListed, 0.006);
    EXPECT_GE(worstFrame, 1u);
    EXPECT_LE(worstFrame, (unsigned)frames);
}

TEST_F(KtoolRender, AssignmentsAtAFrameChangeTheFramesFromThereOn) {
    // The background turns from opaque black to blue at the third frame.
    CommandRun r = ktool("render " + kt::test::pluginPath("typography") +
                         " --size 64x36 --frames 4 --set Rows=1 --at 3 --set Background=0,0,1 --out " + dir +
                         "/at%d.png");
    ASSERT_EQ(r.status, 0) << r.output;
    for (int frame = 1; frame <= 4; ++frame) {
        Picture p;
        ASSERT_TRUE(load(dir + "/at" + std::to_string(frame) + ".png", p)) << frame;
        int black = 0, blue = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const unsigned char* q = p.at(x, y);
                black += q[0] < 5 && q[1] < 5 && q[2] < 5;
                blue += q[0] < 5 && q[1] < 5 && q[2] > 250;
            }
        const int most = p.w * p.h / 3;
        EXPECT_EQ(black > most, frame < 3) << "frame " << frame;
        EXPECT_EQ(blue > most, frame >= 3) << "frame " << frame;
    }
}

// Frame n shows the animation at n / fps however fast the machine draws:
// the same 30 frames come out with two busy processes competing for the
// processor as without, the ribbon program (built in the background or not)
// included, while the picture moves from frame to frame.
TEST_F(KtoolRender, TheSameFramesOnALoadedMachine) {
    const std::string render = ktoolPath() + " render " + kt::test::pluginPath("glyphwave") +
                               " --size 96x54 --frames 30 --set 'Style=Tangled Ribbons' --out ";
    CommandRun quiet = kt::test::runCommand(render + dir + "/quiet%02d.png");
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    CommandRun loaded = kt::test::runCommand("(while :; do :; done) & a=$!; (while :; do :; done) & b=$!; " +
                                             render + dir + "/loaded%02d.png; s=$?; kill $a $b; exit $s");
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    auto bytes = [](const std::string& path) {
        std::vector<uint8_t> b;
        EXPECT_TRUE(kt::readFile(path, b, 1 << 20)) << path;
        return b;
    };
    for (int i = 1; i <= 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.png", i);
        EXPECT_EQ(bytes(dir + "/quiet" + name), bytes(dir + "/loaded" + name)) << "frame " << i;
    }
    EXPECT_NE(bytes(dir + "/quiet01.png"), bytes(dir + "/quiet30.png")) << "the animation stood still";
}

// Below 10 fps a frame's step is longer than the plugin takes at once, so it
// is drawn in equal steps: frame n at 5 fps is frame 2n at 10 fps.
TEST_F(KtoolRender, SlowRatesStillShowTheirExactTime) {
    const std::string render =
        "render " + kt::test::pluginPath("typography") + " --size 64x36 --set Speed=3 ";
    CommandRun five = ktool(render + "--fps 5 --frames 3 --out " + dir + "/five%d.png");
    ASSERT_EQ(five.status, 0) << five.output;
    CommandRun ten = ktool(render + "--fps 10 --frames 5 --out " + dir + "/ten%d.png");
    ASSERT_EQ(ten.status, 0) << ten.output;
    Picture a, b, first;
    for (int n : {1, 2}) {
        ASSERT_TRUE(load(dir + "/five" + std::to_string(n + 1) + ".png", a));
        ASSERT_TRUE(load(dir + "/ten" + std::to_string(2 * n + 1) + ".png", b));
        EXPECT_TRUE(a.rgba == b.rgba) << "0." << 2 * n << " s";
    }
    ASSERT_TRUE(load(dir + "/five1.png", first));
    EXPECT_FALSE(first.rgba == a.rgba) << "the animation stood still";
}

// A text read from a file (UTF-8, its last line end dropped) draws exactly
// what the same text typed draws, before and after an --at change.
TEST_F(KtoolRender, TextFromAFileDrawsAsTyped) {
    ASSERT_TRUE(kt::test::writeBytes(dir + "/text.txt", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x86\x92 42\r\n"));
    ASSERT_TRUE(kt::test::writeBytes(dir + "/later.txt", "ZZ\n"));
    const std::string render = "render " + kt::test::pluginPath("typography") + " --size 96x54 --frames 3 ";
    struct Way {
        const char* name;
        std::string texts;
    } ways[] = {
        {"typed", "--text 'Text=Gr\xC3\xBC\xC3\x9F\x65 \xE2\x86\x92 42' --at 3 --text Text=ZZ"},
        {"file", "--text-file Text=" + dir + "/text.txt --at 3 --text-file Text=" + dir + "/later.txt"},
    };
    for (const Way& w : ways) {
        CommandRun r = ktool(render + w.texts + " --out " + dir + "/" + w.name + "%d.png");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    for (int frame = 1; frame <= 3; ++frame) {
        Picture typed, file;
        ASSERT_TRUE(load(dir + "/typed" + std::to_string(frame) + ".png", typed));
        ASSERT_TRUE(load(dir + "/file" + std::to_string(frame) + ".png", file));
        EXPECT_TRUE(typed.rgba == file.rgba) << "frame " << frame;
    }
}

// Characters no face draws: the plugin's one log line for the text becomes
// one warning, however many frames show it.
TEST_F(KtoolRender, WarnsOnceOfCharactersWithoutAFont) {
    KT_NEED(kt::test::runCommand("fc-list ':charset=f0000'", false).output.empty(),
            "no installed face with U+F0000");
    CommandRun r =
        ktool("render " + kt::test::pluginPath("typography") +
              " --size 96x54 --frames 4 --text 'Text=A\xF3\xB0\x80\x80' --out " + dir + "/lost%d.png");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string warning = "ktool render: warning: 1 character has no font here: U+F0000\n";
    const size_t at = r.output.find(warning);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("no font here", at + warning.size()), std::string::npos) << "once: " << r.output;
}

TEST_F(KtoolRender, BadRequestsFailClearly) {
    const std::string plugin = kt::test::pluginPath("typography");
    const std::string out = " --frames 1 --size 32x32 --out " + dir + "/x.png";
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {dir + "/missing.so" + out, 1, "no plugin library"},
        {kt::test::sourceDir() + "/CMakeLists.txt" + out, 1, "cannot load"},
        {plugin + " --set Nonsense=1" + out, 2, "no parameter 'Nonsense'"},
        {plugin + " --set Style=Nonsense" + out, 2, "no option 'Nonsense'"},
        {plugin + " --set Rows=many" + out, 2, "expects a number"},
        {plugin + " --text Rows=7" + out, 2, "not a text parameter"},
        {plugin + " --size 0x10" + out, 2, "--size"},
        {plugin + " --frames 1 --out " + dir + "/x.gif", 2, "unsupported output"},
        {plugin + " --frames 1 --out " + dir + "/x%s.png", 2, "%d"},
        {plugin + " --bogus" + out, 2, "unknown option"},
        {plugin + " --seconds 1" + out, 2, "either --seconds or --frames"},
        {plugin + " --at 0 --set Rows=2" + out, 2, "--at expects"},
        {plugin + " --at 2 --set Rows=2" + out, 2, "past the last frame"},
        {plugin + " --at 1 --set Nonsense=1" + out, 2, "no parameter 'Nonsense'"},
    };
    for (const Case& c : cases) {
        CommandRun r = ktool("render " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
    // A video needs ffmpeg; without it on the PATH nothing is rendered.
    {
        CommandRun r = ktool("render " + plugin + " --frames 1 --out " + dir + "/x.mp4", "PATH=" + dir + " ");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("needs ffmpeg"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(exists(dir + "/x.png"));
    EXPECT_FALSE(exists(dir + "/x.mp4"));
}

} // namespace

TEST_F(KtoolRender, SheetShowsEveryStyleInALabelledGrid) {
    const std::string out = dir + "/sheet.png";
    CommandRun run = ktool("sheet " + kt::test::pluginPath("typography") +
                           " --tile 64x36 --columns 10 --time 2 --text 'Hi' --set Rows=3 --out " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    Picture p;
    ASSERT_TRUE(load(out, p));
    // 29 tiles in 10 columns: 3 rows of a tile and its label bar, 4 pixel gaps.
    const int tileW = 64, tileH = 36, label = 26, gap = 4;
    ASSERT_EQ(p.w, 10 * tileW + 11 * gap);
    ASSERT_EQ(p.h, 3 * (tileH + label) + 4 * gap);
    auto tile = [&](int i) {
        std::vector<unsigned char> px;
        int x0 = gap + (i % 10) * (tileW + gap), y0 = gap + (i / 10) * (tileH + label + gap);
        for (int y = 0; y < tileH; ++y)
            for (int x = 0; x < tileW; ++x)
                px.insert(px.end(), p.at(x0 + x, y0 + y), p.at(x0 + x, y0 + y) + 3);
        return px;
    };
    auto labelInk = [&](int i) {
        int x0 = gap + (i % 10) * (tileW + gap), y0 = gap + (i / 10) * (tileH + label + gap) + tileH;
        int white = 0;
        for (int y = 0; y < label; ++y)
            for (int x = 0; x < tileW; ++x) white += p.at(x0 + x, y0 + y)[0] > 200;
        return white;
    };
    // Every tile has its name under it, and the styles draw different pictures
    // (Rows, Tunnel, Cube, Checker).
    for (int i = 0; i < 29; ++i) EXPECT_GT(labelInk(i), 20) << "label of tile " << i;
    EXPECT_NE(tile(19), tile(1));
    EXPECT_NE(tile(19), tile(5));
    EXPECT_NE(tile(19), tile(28));
    // The slot after the last tile stays empty.
    EXPECT_EQ(labelInk(29), 0);
}

// The effect's sheet comes out the same twice, and its two ribbon tiles show
// their bands (without them both would show the bare input pattern).
TEST_F(KtoolRender, EffectSheetIsTheSameEachTimeWithItsRibbons) {
    const std::string args =
        "sheet " + kt::test::pluginPath("glyphwave") + " --tile 64x36 --columns 10 --out ";
    for (const char* name : {"/one.png", "/two.png"}) {
        CommandRun run = ktool(args + dir + name);
        ASSERT_EQ(run.status, 0) << run.output;
    }
    Picture one, two;
    ASSERT_TRUE(load(dir + "/one.png", one));
    ASSERT_TRUE(load(dir + "/two.png", two));
    EXPECT_TRUE(one.rgba == two.rgba);
    const int tileW = 64, tileH = 36, label = 26, gap = 4;
    auto tile = [&](int i) {
        std::vector<unsigned char> px;
        int x0 = gap + (i % 10) * (tileW + gap), y0 = gap + (i / 10) * (tileH + label + gap);
        for (int y = 0; y < tileH; ++y)
            for (int x = 0; x < tileW; ++x)
                px.insert(px.end(), one.at(x0 + x, y0 + y), one.at(x0 + x, y0 + y) + 3);
        return px;
    };
    EXPECT_NE(tile(9), tile(17)) << "Tangled Ribbons and Ring Ribbon drew no bands";
}

TEST_F(KtoolRender, SheetRefusesBadRequests) {
    const std::string plugin = kt::test::pluginPath("typography");
    const std::string bad[] = {
        "sheet " + plugin,                                                // no output
        "sheet " + plugin + " --out " + dir + "/x.jpg",                   // not a PNG
        "sheet " + plugin + " --tile 8x8 --out " + dir + "/x.png",        // tile too small
        "sheet " + plugin + " --columns 0 --out " + dir + "/x.png",       // no columns
        "sheet " + plugin + " --time -1 --out " + dir + "/x.png",         // negative time
        "sheet " + plugin + " --set Rows --out " + dir + "/x.png",        // not NAME=VALUE
        "sheet " + plugin + " --set Nope=1 --out " + dir + "/x.png",      // no such parameter
        "sheet " + plugin + " --text A --text B --out " + dir + "/x.png", // two texts
    };
    for (const std::string& args : bad) {
        CommandRun run = ktool(args);
        EXPECT_EQ(run.status, 2) << args << "\n" << run.output;
        EXPECT_NE(run.output.find("ktool sheet: "), std::string::npos) << args << "\n" << run.output;
    }
    EXPECT_FALSE(exists(dir + "/x.png"));
    EXPECT_FALSE(exists(dir + "/x.jpg"));
}
