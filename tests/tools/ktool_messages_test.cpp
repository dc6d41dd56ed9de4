// What ktool tells a user who gets something wrong: one table of command
// lines, each with its exit status, the words its message must hold and
// the words it must not. Nothing a user typed is clamped, cut or replaced
// without a line on stderr saying so, and nothing fails only after a long
// render.
#include "tests/common/common.h"
#include "tests/slices/slices_test_util.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kt::test::CommandRun;
using kt::test::ktoolPath;

using kt::test::fileExists;
using kt::test::shellQuote;

struct Row {
    std::string what;                // the issue a user ran into
    std::string args;                // after "ktool "
    int status;                      // expected exit status
    std::vector<std::string> says;   // words the output must hold
    std::vector<std::string> silent; // words it must not hold
    bool terminal = false;           // run with stderr on a terminal (through script(1))
    std::string environment;         // "NAME=value " before the command

    Row(std::string what_, std::string args_, int status_, std::vector<std::string> says_,
        std::vector<std::string> silent_ = {}, bool terminal_ = false, std::string environment_ = "")
        : what(std::move(what_)), args(std::move(args_)), status(status_), says(std::move(says_)),
          silent(std::move(silent_)), terminal(terminal_), environment(std::move(environment_)) {}
};

CommandRun runRow(const Row& r) {
    const std::string line = r.environment + ktoolPath() + " " + r.args;
    if (!r.terminal) return kt::test::runCommand(line);
    return kt::test::runCommand("script -qec " + shellQuote(line) + " /dev/null");
}

// The longest of ktool's own message lines in a text.
size_t longestMessage(const std::string& text) {
    size_t longest = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 6, "ktool ") == 0) longest = std::max(longest, line.size());
    return longest;
}

// The names after `lead` on its line, split at ", ".
std::vector<std::string> namesAfter(const std::string& text, const std::string& lead) {
    const size_t at = text.find(lead);
    if (at == std::string::npos) return {};
    std::string rest = text.substr(at + lead.size());
    rest = rest.substr(0, std::min(rest.find('\n'), rest.find(" (")));
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        const size_t comma = rest.find(", ", start);
        names.push_back(rest.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 2;
    }
    return names;
}

class KtoolMessages : public ::testing::Test {
protected:
    void SetUp() override {
        KT_NEED(fileExists(ktoolPath()), "ktool is not built");
        KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
        dir = kt::test::makeTempDir("ktool-messages");
    }
    std::string dir;
};

TEST_F(KtoolMessages, EveryMistakeGetsItsStatusAndMessage) {
    KT_NEED(fileExists("/usr/bin/script"), "script(1), for a terminal on stderr");
    const std::string plugin = kt::test::pluginPath("typography");
    const std::string render = "render " + plugin + " --frames 1 --size 32x32 ";
    const std::string out = " --out " + dir + "/x.png";
    const std::string longText(20000, 'a');
    // A file where a folder should be: nothing can be created below it.
    ASSERT_TRUE(kt::test::writeBytes(dir + "/file", "x"));
    ASSERT_EQ(mkdir((dir + "/folder.png").c_str(), 0755), 0);
    // Two ffmpegs that refuse the job as a missing encoder does: one at
    // once, before any frame (the frames then meet a closed pipe), one after
    // reading every frame (the failure shows at the end). ktool says the
    // same either way, so what it says does not hang on the timing.
    const std::string bin = dir + "/bin", lateBin = dir + "/late-bin";
    const std::string refusal = "echo 'some setup line' >&2\necho 'Unknown encoder libx264' >&2\nexit 1\n";
    for (const auto& [folder, script] : {std::pair{bin, "#!/bin/sh\n" + refusal},
                                         std::pair{lateBin, "#!/bin/sh\n/bin/cat >/dev/null\n" + refusal}}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(kt::test::writeBytes(folder + "/ffmpeg", script));
        ASSERT_EQ(chmod((folder + "/ffmpeg").c_str(), 0755), 0);
    }
    // Texts in files for --text-file: not UTF-8, and larger than 1 MiB.
    ASSERT_TRUE(kt::test::writeBytes(dir + "/latin1.txt", "caf\xe9\n"));
    ASSERT_TRUE(kt::test::writeBytes(dir + "/huge.txt", std::string((1 << 20) + 1, 'a')));
    const std::string emptyHome = kt::test::makeTempDir("ktool-empty-home");
    kt::test::HostHome home;
    home.copy(kt::test::kStage, 1000);
    home.copy(kt::test::kArenaLive, 2000);
    home.copy(kt::test::kAvenueLive, 400);

    const Row rows[] = {
        // Parameter values as a host takes them.
        {"a 0..255 colour",
         render + "--set Foreground=128,64,0" + out,
         0,
         {"warning: Foreground=128,64,0 has components above 1: read as 0..255, 0.502,0.251,0 used"}},
        {"a colour name",
         render + "--set Foreground=red" + out,
         2,
         {"'Foreground' expects a colour, got 'red'", "r,g,b[,a]", "0..1", "0..255", "#RRGGBB[AA]"}},
        {"a colour above 1 that is no 0..255 colour",
         render + "--set Foreground=1.5,0,0" + out,
         2,
         {"component above 1", "r,g,b[,a]", "#RRGGBB[AA]"}},
        {"a number past the range",
         render + "--set Rows=500" + out,
         0,
         {"warning: Rows=500 is outside its range 1..60; 60 used"}},
        {"a number below the range",
         render + "--set 'Text Span=-2'" + out,
         0,
         {"warning: Text Span=-2 is outside its range 0.05..1; 0.05 used"}},
        {"an option number past the labels",
         render + "--set 'Color Mode=9'" + out,
         0,
         {"warning: Color Mode=9 is outside its range 0..3; 3 used"}},
        {"a value in range",
         render + "--set Rows=3 --set Foreground=1,0.5,0" + out,
         0,
         {"wrote"},
         {"warning"}},
        // Fonts that are not installed.
        {"strip with a family not installed",
         "strip --text hi --font 'Comic Sans MS' --out " + dir + "/s.png",
         2,
         {"no font family 'Comic Sans MS' is installed", "the closest: "}},
        {"render with a family not installed",
         render + "--set 'Font=Comic Sans MS'" + out,
         2,
         {"'Font' has no option 'Comic Sans MS'"}},
        // Texts longer than the strip.
        {"a long text in render",
         render + "--text 'Text=" + longText + "'" + out,
         0,
         {"warning: the text has 20000 code points; the text strip keeps the first 2000"}},
        {"a long text in strip",
         "strip --size 8 --text " + longText + " --out " + dir + "/s.png",
         0,
         {"warning: the text has 20000 code points; the text strip keeps the first 2000"}},
        // Requests a command cannot follow.
        {"fonts in a missing folder",
         "fonts " + dir + "/no/such/folder",
         2,
         {"ktool fonts: there is no folder '" + dir + "/no/such/folder'"}},
        {"fonts in a folder without fonts",
         "fonts " + emptyHome,
         0,
         {"warning: no font faces found in the folders given"}},
        {"fonts in a file", "fonts " + dir + "/file", 2, {"is a file; give the folder that holds it"}},
        {"slices with a missing home", "slices --home " + dir + "/no/home", 2, {"there is no folder"}},
        {"a Setup that matches nothing, no sets",
         "slices --home " + emptyHome + " --setup nosuch",
         2,
         {"Setup 'nosuch' matches no slice set (none was found)"}},
        {"a Setup that matches nothing",
         "slices --home " + shellQuote(home.home) + " --setup nosuch",
         2,
         {"Setup 'nosuch' matches no slice set; the plugin would draw", "'live', 'auto' or empty"}},
        {"a Setup that matches",
         "slices --home " + shellQuote(home.home) + " --setup ' LIVE '",
         0,
         {"selects: AdvancedOutput"}},
        {"sheet with --set Style",
         "sheet " + plugin + " --tile 16x16 --set Style=Tunnel" + out,
         2,
         {"--set Style would be ignored", "ktool render --set Style=Tunnel"}},
        {"render of a source with --input",
         render + "--input pattern" + out,
         0,
         {"warning: a source takes no input; --input ignored"}},
        // Outputs are checked before anything is drawn.
        {"sheet below a file",
         "sheet " + plugin + " --tile 16x16 --out " + dir + "/file/sheet.png",
         1,
         {"cannot create the folder for '" + dir + "/file/sheet.png'"},
         {"/29"},
         true},
        {"render below a file",
         render + "--out " + dir + "/file/x.png",
         1,
         {"cannot create the folder"},
         {"rendering ["},
         true},
        {"render onto a folder",
         render + "--out " + dir + "/folder.png",
         1,
         {"is not a file"},
         {"rendering ["},
         true},
        {"a sequence below a file",
         render + "--out " + dir + "/file/f%03d.png",
         1,
         {"cannot create the folder for '" + dir + "/file/f001.png'"}},
        {"strip below a file",
         "strip --text hi --out " + dir + "/file/s.png",
         1,
         {"cannot create the folder"}},
        {"ffmpeg fails at once",
         "render " + plugin + " --frames 2 --size 32x32 --out " + dir + "/clip.mp4",
         1,
         {"ktool render: ffmpeg failed, so '" + dir + "/clip.mp4' was not written; ffmpeg's last lines:",
          "ffmpeg: some setup line", "ffmpeg: Unknown encoder libx264"},
         {},
         false,
         "PATH=" + bin + " "},
        {"ffmpeg fails after the last frame",
         "render " + plugin + " --frames 2 --size 32x32 --out " + dir + "/clip.mp4",
         1,
         {"ktool render: ffmpeg failed, so '" + dir + "/clip.mp4' was not written; ffmpeg's last lines:",
          "ffmpeg: some setup line", "ffmpeg: Unknown encoder libx264"},
         {},
         false,
         "PATH=" + lateBin + " "},
        // Texts from files.
        {"a text file that is missing",
         render + "--text-file Text=" + dir + "/none.txt" + out,
         2,
         {"--text-file Text: cannot read '" + dir + "/none.txt'"}},
        {"a text file that is not UTF-8",
         render + "--text-file Text=" + dir + "/latin1.txt" + out,
         2,
         {"'" + dir + "/latin1.txt' is not UTF-8 text"}},
        {"a text file too large",
         render + "--text-file Text=" + dir + "/huge.txt" + out,
         2,
         {"has 1048577 bytes; a text file may have at most 1048576"}},
        // Long renders: the size is called out before loading, and a terminal
        // sees each step and the frames.
        {"a huge frame",
         "render " + dir + "/none.so --size 16384x16384 --out " + dir + "/x.png",
         1,
         {"warning: a 16384x16384 frame is 268 megapixels (1024 MiB a picture)", "no plugin library"}},
        {"progress on a terminal",
         "render " + plugin + " --frames 2 --size 32x32" + out,
         0,
         {"waiting for the plugin's text and shader programs", "rendering [", "2/2",
          "writing " + dir + "/x.png"},
         {},
         true},
        {"no progress in a pipe",
         "render " + plugin + " --frames 2 --size 32x32" + out,
         0,
         {"wrote"},
         {"rendering [", "waiting for"}},
        // Help that stands on its own.
        {"render --help",
         "render --help",
         0,
         {"render.png", "default 1280x720", "default 30", "60 frames", "by its label", "r,g,b[,a]", "0..255",
          "#RRGGBB[AA]", "used clamped", "1..16384", "  1: "}},
        {"strip --help",
         "strip --help",
         0,
         {"0 Regular, 1 Bold, 2 Italic, 3 Bold Italic (default 1)", "8..256 (default 96)",
          "-4..4 (default 0)", "0.06..0.5 (default 0.22)", "2000 code points", "  1: "}},
        {"sheet --help",
         "sheet --help",
         0,
         {"default 320x180", "default 6", "default 3", "not \"Style\"", "by its label", "#RRGGBB[AA]",
          "  1: "}},
        {"slices --help",
         "slices --help",
         0,
         {"--home DIR", "as if DIR were the user's home folder", "Preferences/AdvancedOutput.xml", "'live'",
          "  1: "}},
        {"fonts --help", "fonts --help", 0, {"fontcache-v4.tsv", "delete", "rebuild", "  1: "}},
        {"info --help", "info --help", 0, {"labels", "  1: "}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const CommandRun run = runRow(r);
        EXPECT_EQ(run.status, r.status) << r.args.substr(0, 300) << "\n" << run.output.substr(0, 3000);
        for (const std::string& word : r.says)
            EXPECT_NE(run.output.find(word), std::string::npos) << "missing: " << word << "\n"
                                                                << run.output.substr(0, 3000);
        for (const std::string& word : r.silent)
            EXPECT_EQ(run.output.find(word), std::string::npos) << "unexpected: " << word << "\n"
                                                                << run.output.substr(0, 3000);
        // No message buries the point in a list of everything installed.
        EXPECT_LT(longestMessage(run.output), 1200u) << run.output.substr(0, 3000);
        // A warning is one line, said once.
        const size_t warning = run.output.find("warning: ");
        if (warning != std::string::npos) {
            EXPECT_EQ(run.output.find(run.output.substr(warning, 40), warning + 1), std::string::npos)
                << run.output;
        }
    }
    EXPECT_FALSE(fileExists(dir + "/clip.mp4"));
    EXPECT_FALSE(fileExists(dir + "/file/sheet.png"));
}

// A family that is not installed is answered with at most ten installed
// names, nearest to what was typed first: a typing slip finds its family.
TEST_F(KtoolMessages, UnknownFamiliesNameTheClosestInstalledOnes) {
    const std::string plugin = kt::test::pluginPath("typography");
    const CommandRun fonts = kt::test::runCommand(ktoolPath() + " fonts", false);
    KT_NEED(fonts.output.find("DejaVu Sans\t") != std::string::npos, "the DejaVu fonts installed");
    const CommandRun strip =
        kt::test::runCommand(ktoolPath() + " strip --text hi --font 'dejavu sanz' --out " + dir + "/s.png");
    EXPECT_EQ(strip.status, 2) << strip.output;
    const std::vector<std::string> names = namesAfter(strip.output, "the closest: ");
    ASSERT_FALSE(names.empty()) << strip.output;
    EXPECT_LE(names.size(), 10u) << strip.output;
    EXPECT_EQ(names.front(), "DejaVu Sans") << strip.output;
    for (const std::string& name : names)
        EXPECT_NE(fonts.output.find(name + "\t"), std::string::npos) << name << " is not installed";

    const CommandRun render =
        kt::test::runCommand(ktoolPath() + " render " + plugin +
                             " --frames 1 --size 16x16 --set 'Font=dejavu sanz' --out " + dir + "/x.png");
    EXPECT_EQ(render.status, 2) << render.output;
    std::vector<std::string> offered = namesAfter(render.output, "options: ");
    ASSERT_FALSE(offered.empty()) << render.output;
    EXPECT_LE(offered.size(), 10u) << render.output;
    EXPECT_NE(std::find(offered.begin(), offered.end(), "DejaVu Sans"), offered.end()) << render.output;
    EXPECT_FALSE(fileExists(dir + "/x.png"));
}

// The 0..255 colour is drawn as the colour meant, not clamped to yellow.
TEST_F(KtoolMessages, ByteColoursAreDrawnAsMeant) {
    const std::string out = dir + "/brown.png";
    const CommandRun run =
        kt::test::runCommand(ktoolPath() + " render " + kt::test::pluginPath("typography") +
                             " --frames 2 --size 96x54 --set Rows=2 --set Foreground=128,64,0 "
                             "--set Background=0,0,0 --out " +
                             out);
    ASSERT_EQ(run.status, 0) << run.output;
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> data(stbi_load(out.c_str(), &w, &h, &channels, 4),
                                                         stbi_image_free);
    ASSERT_TRUE(data);
    int brown = 0, bright = 0;
    for (int i = 0; i < w * h; ++i) {
        const unsigned char* p = data.get() + (size_t)i * 4;
        brown += std::abs(p[0] - 128) <= 6 && std::abs(p[1] - 64) <= 6 && p[2] <= 6;
        bright += p[0] > 160 || p[1] > 96;
    }
    EXPECT_GT(brown, 20);
    EXPECT_EQ(bright, 0);
}

} // namespace
