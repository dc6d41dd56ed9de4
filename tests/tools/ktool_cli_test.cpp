// ktool's command line: help for itself and every command, the usage on an
// unknown option, the documented exit status, and the JSON text the
// commands print.
#include "fonts/catalogue/catalogue.h"
#include "tests/common/common.h"
#include "tests/fonts/font_fixtures.h"
#include "tools/ktool/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>

namespace {

using kt::test::CommandRun;

constexpr const char* kExitStatus = "exit status: 0 ok, 1 failure, 2 bad arguments";

CommandRun ktool(const std::string& args, bool withStderr = true) {
    return kt::test::runCommand(kt::test::ktoolPath() + " " + args, withStderr);
}

// The commands `ktool --help` lists ("  ktool NAME ...").
std::set<std::string> listedCommands(const std::string& help) {
    std::set<std::string> names;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const std::string lead = "  ktool ";
        if (line.compare(0, lead.size(), lead) != 0) continue;
        names.insert(line.substr(lead.size(), line.find(' ', lead.size()) - lead.size()));
    }
    return names;
}

class KtoolCli : public ::testing::Test {
protected:
    void SetUp() override { KT_NEED(kt::test::fileExists(kt::test::ktoolPath()), "ktool is not built"); }
};

TEST_F(KtoolCli, HelpListsEveryCommandAndTheExitStatus) {
    for (const char* form : {"--help", "-h", "help"}) {
        const CommandRun r = ktool(form, false);
        EXPECT_EQ(r.status, 0) << form;
        EXPECT_NE(r.output.find(kExitStatus), std::string::npos) << form << "\n" << r.output;
        const std::set<std::string> names = listedCommands(r.output);
        for (const char* name : {"fonts", "info", "render", "slices", "strip"})
            EXPECT_TRUE(names.count(name)) << form << " does not list " << name << "\n" << r.output;
    }
    // Without a command: the same list on stderr, as bad arguments.
    const CommandRun none = ktool("", true);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.output.find(kExitStatus), std::string::npos) << none.output;
    EXPECT_TRUE(ktool("", false).output.empty());
    const CommandRun unknown = ktool("frobnicate");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("unknown command 'frobnicate'"), std::string::npos) << unknown.output;
    EXPECT_EQ(ktool("help frobnicate").status, 2);
}

// Every listed command answers --help (wherever it stands) with its own usage
// on stdout, and an unknown option with that usage on stderr and status 2.
TEST_F(KtoolCli, EveryCommandAnswersHelpAndUnknownOptions) {
    const std::set<std::string> names = listedCommands(ktool("--help", false).output);
    ASSERT_GE(names.size(), 5u);
    for (const std::string& name : names) {
        const std::string usage = "usage: ktool " + name + " ";
        for (const std::string& args :
             {name + " --help", name + " -h", "help " + name, name + " --out x.png --help"}) {
            const CommandRun r = ktool(args, false);
            EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
            EXPECT_EQ(r.output.find(usage), 0u) << args << "\n" << r.output;
            EXPECT_NE(r.output.find(kExitStatus), std::string::npos) << args << "\n" << r.output;
        }
        const CommandRun bad = ktool(name + " --no-such-option", true);
        EXPECT_EQ(bad.status, 2) << name << "\n" << bad.output;
        EXPECT_NE(bad.output.find("ktool " + name + ": unknown option '--no-such-option'"), std::string::npos)
            << bad.output;
        EXPECT_NE(bad.output.find(usage), std::string::npos) << bad.output;
        EXPECT_TRUE(ktool(name + " --no-such-option", false).output.empty())
            << name << ": usage goes to stderr";
    }
}

// `ktool info --json` lists every option's labels with the element values a
// host stores: positions for "Font Style", the families' identifiers for
// "Font".
TEST_F(KtoolCli, InfoJsonListsOptionsWithTheirValues) {
    const CommandRun r =
        ktool("info --json " + kt::test::shellQuote(kt::test::pluginPath("glyphwave")), false);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* part :
         {"\"name\":\"Font Style\"", "{\"label\":\"Regular\",\"value\":0}",
          "{\"label\":\"Bold Italic\",\"value\":3}", "\"name\":\"Rows\"", "\"range\":[1,60]"})
        EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output.substr(0, 2000);
    const auto& families = kt::fonts::families();
    for (size_t i : {size_t(0), families.size() - 1}) {
        if (families.empty()) continue;
        const std::string& name = families[i].name;
        const float value = kt::fonts::familyValuesOfCatalogue().values[i];
        const std::string entry =
            "{\"label\":" + ktool::jsonString(name) + ",\"value\":" + ktool::jsonNumber(value) + "}";
        EXPECT_NE(r.output.find(entry), std::string::npos) << entry;
    }
}

// A machine with more font families than a short list holds: every family
// is an option of "Font" in `ktool info --json`, and `--set Font=LABEL`
// takes the last of them. The families are names-only fonts in the user's
// font folder of a scratch home, the cache file in its configuration folder.
TEST_F(KtoolCli, InfoAndSetTakeEveryFontFamily) {
    const std::string home = kt::test::makeTempDir("kt-many-fonts");
    const std::string fonts = home + "/data/fonts";
    std::filesystem::create_directories(fonts);
    constexpr int kFamilies = 4500;
    for (int i = 0; i < kFamilies; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Many Family %04d", i);
        ASSERT_TRUE(kt::test::writeBytes(fonts + "/" + std::to_string(i) + ".ttf",
                                         kt::test::fonts::namesOnlyFont(name, "Regular")));
    }
    const std::string env = "HOME=" + kt::test::shellQuote(home) +
                            " XDG_DATA_HOME=" + kt::test::shellQuote(home + "/data") +
                            " XDG_CONFIG_HOME=" + kt::test::shellQuote(home + "/config") + " ";
    const std::string plugin = kt::test::shellQuote(kt::test::pluginPath("typography"));
    const CommandRun info =
        kt::test::runCommand(env + kt::test::ktoolPath() + " info --json " + plugin, false);
    ASSERT_EQ(info.status, 0) << info.output.substr(0, 2000);
    size_t listed = 0;
    for (size_t at = info.output.find("{\"label\":\"Many Family "); at != std::string::npos;
         at = info.output.find("{\"label\":\"Many Family ", at + 1))
        ++listed;
    EXPECT_EQ(listed, size_t(kFamilies));
    EXPECT_NE(info.output.find("{\"label\":\"Many Family 4499\",\"value\":"), std::string::npos);

    KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
    const CommandRun set =
        kt::test::runCommand(env + kt::test::ktoolPath() + " render " + plugin +
                             " --frames 1 --size 16x16 --set 'Font=many family 4499' --out " +
                             kt::test::shellQuote(home + "/x.png"));
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_EQ(set.output.find("has no option"), std::string::npos) << set.output;
    const CommandRun missing =
        kt::test::runCommand(env + kt::test::ktoolPath() + " render " + plugin +
                             " --frames 1 --size 16x16 --set 'Font=many family 4500' --out " +
                             kt::test::shellQuote(home + "/y.png"));
    EXPECT_NE(missing.status, 0);
    // Refused with the closest of all the families, counted in full.
    const size_t of = missing.output.find("closest of its ");
    ASSERT_NE(of, std::string::npos) << missing.output;
    EXPECT_GT(std::stoul(missing.output.substr(of + 15)), size_t(kFamilies)) << missing.output;
}

TEST(KtoolJson, StringsAreValidJsonAndUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"Fl\xC3\xA4"
         "che \xE2\x82\xAC \xF0\x9F\x8E\xA5",
         "\"Fl\xC3\xA4"
         "che \xE2\x82\xAC \xF0\x9F\x8E\xA5\""},
        // Ill-formed: a lone continuation byte, a truncated sequence, an
        // overlong form and an encoded surrogate each become U+FFFD.
        {"a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"a\xE2\x82", "\"a\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(ktool::jsonString(c.in), c.out) << c.in;
}

TEST(KtoolJson, NumbersReadBackExactly) {
    for (double v : {0.0, -1.5, 1920.0, 0.1, 1e-300, 123456789.125}) {
        const std::string text = ktool::jsonNumber(v);
        EXPECT_EQ(std::stod(text), v) << text;
    }
    for (float v : {0.1f, 0.22f, -3.25f, 1e-7f}) {
        const std::string text = ktool::jsonNumber(v);
        EXPECT_EQ(std::stof(text), v) << text;
        EXPECT_LE(text.size(), 12u) << "a float prints as a float: " << text;
    }
    EXPECT_EQ(ktool::jsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(ktool::jsonNumber(std::numeric_limits<float>::infinity()), "null");
}

} // namespace
