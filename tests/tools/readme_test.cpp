// The README's commands, read from the README itself so that they stay in
// step with the code: every block marked `sh` runs as written from the
// repository root (here a scratch folder that links to it, so the outputs
// land there), every `synopsis` line names a ktool command whose help knows
// each option it shows, and every `sh setup` line names a ./run command that
// exists or a program on the PATH.
#include "support/files.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using kt::test::CommandRun;

// One fenced block of a Markdown text: its info string ("sh", "sh setup",
// "synopsis", ...), its commands (lines joined where one ends in a
// backslash; blank lines and comment lines left out) and the line of its
// opening fence (from 1).
struct Block {
    std::string info;
    std::vector<std::string> commands;
    int line = 0;
};

std::vector<Block> fencedBlocks(const std::string& markdown) {
    std::vector<Block> blocks;
    bool inside = false;
    std::string pending;
    int number = 0;
    for (const std::string& raw : kt::split(markdown, '\n')) {
        ++number;
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 3, "```") == 0) {
            if (inside) {
                if (!kt::trim(pending).empty()) blocks.back().commands.push_back(kt::trim(pending));
                pending.clear();
            } else {
                blocks.push_back({kt::trim(line.substr(3)), {}, number});
            }
            inside = !inside;
            continue;
        }
        if (!inside) continue;
        const std::string text = kt::trim(line);
        if (pending.empty() && (text.empty() || text[0] == '#')) continue;
        if (!text.empty() && text.back() == '\\') {
            pending += kt::trim(text.substr(0, text.size() - 1)) + " ";
            continue;
        }
        blocks.back().commands.push_back(kt::trim(pending + text));
        pending.clear();
    }
    return blocks;
}

std::vector<std::string> words(const std::string& command) {
    std::vector<std::string> out;
    for (const std::string& w : kt::split(command, ' '))
        if (!w.empty()) out.push_back(w);
    return out;
}

TEST(ReadmeBlocks, ReadsFencesContinuationsAndComments) {
    struct Case {
        const char* markdown;
        std::vector<Block> want;
    } cases[] = {
        {"text\n```sh\na --x   # note\n\n# a comment\nb \\\n    --y\n```\nmore\n",
         {{"sh", {"a --x   # note", "b --y"}, 2}}},
        {"```synopsis\ntool [--a]\n```\n```sh setup\n./run demo\n```\n```\nplain\n```\n",
         {{"synopsis", {"tool [--a]"}, 1}, {"sh setup", {"./run demo"}, 4}, {"", {"plain"}, 7}}},
        // A block left open at the end keeps what it had.
        {"```sh\nx\n", {{"sh", {"x"}, 1}}},
        {"no blocks at all\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        const std::vector<Block> got = fencedBlocks(c.markdown);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].info, c.want[i].info);
            EXPECT_EQ(got[i].commands, c.want[i].commands);
            EXPECT_EQ(got[i].line, c.want[i].line);
        }
    }
}

class Readme : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kt::readFile(kt::test::sourceDir() + "/README.md", bytes, 1 << 20));
        blocks = fencedBlocks(std::string(bytes.begin(), bytes.end()));
    }
    // The commands of every block with this info string, with their lines.
    std::vector<std::pair<std::string, int>> commands(const std::string& info) const {
        std::vector<std::pair<std::string, int>> out;
        for (const Block& b : blocks)
            if (b.info == info)
                for (const std::string& c : b.commands) out.emplace_back(c, b.line);
        return out;
    }
    std::vector<Block> blocks;
};

// A scratch copy of the repository root: a link to each of its entries, and
// `build` linked to the folder that holds the built ktool and plugins.
std::string scratchRoot() {
    namespace fs = std::filesystem;
    const std::string root = kt::test::makeTempDir("readme");
    const fs::path source = kt::test::sourceDir();
    const fs::path built = fs::path(kt::test::ktoolPath()).parent_path();
    for (const fs::directory_entry& e : fs::directory_iterator(source)) {
        const std::string name = e.path().filename().string();
        if (name == "build" || name == "out") continue;
        fs::create_symlink(e.path(), fs::path(root) / name);
    }
    fs::create_directory_symlink(built, fs::path(root) / "build");
    return root;
}

TEST_F(Readme, EveryExampleRunsAsWritten) {
    KT_NEED(kt::test::fileExists(kt::test::ktoolPath()), "ktool is not built");
    KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
    const auto examples = commands("sh");
    ASSERT_GE(examples.size(), 6u) << "the README's examples were not found";
    const std::string root = scratchRoot();
    const bool haveFfmpeg = !kt::platform::findProgram("ffmpeg").empty();
    const std::regex video(R"(\.(mp4|mkv|mov)(\s|$))");
    for (const auto& [command, line] : examples) {
        SCOPED_TRACE("README.md:" + std::to_string(line) + ": " + command);
        // ffmpeg comes with ./run demo; ./run test does not install it.
        if (!haveFfmpeg && std::regex_search(command, video)) {
            std::printf("not run without ffmpeg: %s\n", command.c_str());
            continue;
        }
        const CommandRun r = kt::test::runCommand("cd " + kt::test::shellQuote(root) + " && " + command);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// Each option a synopsis shows is one the command's help describes.
TEST_F(Readme, SynopsesShowOptionsTheCommandsHave) {
    KT_NEED(kt::test::fileExists(kt::test::ktoolPath()), "ktool is not built");
    const auto synopses = commands("synopsis");
    ASSERT_FALSE(synopses.empty());
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (const auto& [synopsis, line] : synopses) {
        SCOPED_TRACE("README.md:" + std::to_string(line) + ": " + synopsis);
        const std::vector<std::string> w = words(synopsis);
        ASSERT_GE(w.size(), 2u);
        ASSERT_EQ(w[0], "build/ktool");
        const CommandRun help = kt::test::runCommand(kt::test::ktoolPath() + " " + w[1] + " --help");
        ASSERT_EQ(help.status, 0) << help.output;
        for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), option), end; it != end; ++it)
            EXPECT_NE(help.output.find(it->str()), std::string::npos) << it->str() << " is not in:\n"
                                                                      << help.output;
    }
}

// The longer workflows name ./run commands that exist and programs that are
// installed.
TEST_F(Readme, SetupCommandsNameWhatExists) {
    const auto setup = commands("sh setup");
    ASSERT_FALSE(setup.empty());
    const CommandRun usage = kt::test::runCommand(kt::test::shellQuote(kt::test::sourceDir() + "/run"));
    ASSERT_EQ(usage.status, 2) << usage.output;
    for (const auto& [command, line] : setup) {
        SCOPED_TRACE("README.md:" + std::to_string(line) + ": " + command);
        const std::vector<std::string> w = words(command);
        ASSERT_FALSE(w.empty());
        if (w[0] == "./run") {
            ASSERT_GE(w.size(), 2u);
            EXPECT_NE(usage.output.find(" " + w[1]), std::string::npos) << usage.output;
        } else {
            EXPECT_FALSE(kt::platform::findProgram(w[0]).empty()) << w[0] << " is not on the PATH";
        }
    }
}

// The README opens with the two commands a newcomer needs.
TEST_F(Readme, StartsWithTheDemoAndTheTests) {
    ASSERT_FALSE(blocks.empty());
    ASSERT_GE(blocks.front().commands.size(), 2u);
    EXPECT_EQ(blocks.front().commands[0].substr(0, 11), "./run demo ");
    EXPECT_EQ(blocks.front().commands[1].substr(0, 11), "./run test ");
}

} // namespace
