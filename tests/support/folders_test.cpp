// Per-user folders from the environment: Documents candidates, application
// data and font folders. Each test sets the variables it needs and puts the
// whole environment it touched back afterwards.
#include "support/files.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kt::joinPath;
using kt::test::allDocumentsFolders;
using kt::test::ScopedEnv;

#if defined(__linux__)

TEST(Folders, DocumentsCandidatesInOrderWithoutDuplicates) {
    const std::string cloud = "/cloud/OneDrive - Studio";
    struct Case {
        const char* what;
        std::optional<std::string> userDirs; // contents of ~/.config/user-dirs.dirs
        std::optional<std::string> oneDrive;
        std::vector<std::string> expected; // relative to the home folder unless absolute
    } cases[] = {
        {"home only", std::nullopt, std::nullopt, {"Documents"}},
        {"all three",
         "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
         cloud,
         {"Docs", cloud + "/Documents", "Documents"}},
        {"user-dirs equal to home Documents",
         "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
         std::nullopt,
         {"Documents"}},
        {"equal except letter case: the first is kept",
         "XDG_DOCUMENTS_DIR=\"$HOME/DOCUMENTS\"\n",
         std::nullopt,
         {"DOCUMENTS"}},
        {"OneDrive set to the home folder", std::nullopt, "<home>", {"Documents"}},
        {"absolute path, comments, last line wins",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n  XDG_DOCUMENTS_DIR = \"/srv/shared docs/\"\n",
         std::nullopt,
         {"/srv/shared docs", "Documents"}},
        {"escaped quote",
         "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n",
         std::nullopt,
         {"My \"Docs\"", "Documents"}},
        {"set to the home folder: no Documents folder",
         "XDG_DOCUMENTS_DIR=\"$HOME/\"\n",
         cloud,
         {cloud + "/Documents", "Documents"}},
        {"relative value ignored", "XDG_DOCUMENTS_DIR=\"Documents2\"\n", std::nullopt, {"Documents"}},
        {"$HOMEWORK is not $HOME", "XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", std::nullopt, {"Documents"}},
        {"unterminated value ignored", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\n", std::nullopt, {"Documents"}},
        {"commented out", "#XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", std::nullopt, {"Documents"}},
    };
    for (const Case& c : cases) {
        const std::string home = kt::test::makeTempDir("home");
        ScopedEnv env;
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", std::nullopt);
        env.set("OneDrive", c.oneDrive
                                ? std::optional<std::string>(*c.oneDrive == "<home>" ? home : *c.oneDrive)
                                : std::nullopt);
        if (c.userDirs) {
            ASSERT_TRUE(kt::makeDirs(joinPath(home, ".config")));
            ASSERT_TRUE(
                kt::test::writeBytes(joinPath(joinPath(home, ".config"), "user-dirs.dirs"), *c.userDirs));
        }
        std::vector<std::string> expected;
        for (const std::string& e : c.expected) expected.push_back(e[0] == '/' ? e : joinPath(home, e));
        EXPECT_EQ(allDocumentsFolders(), expected) << c.what;
        EXPECT_EQ(kt::documentsFolder((int)expected.size()), "") << c.what;
        EXPECT_EQ(kt::documentsFolder(-1), "") << c.what;
    }
}

// user-dirs.dirs is looked for in XDG_CONFIG_HOME when that is an absolute
// path, else in ~/.config; the same folder is the application-data folder.
TEST(Folders, ConfigHomeDecidesUserDirsAndApplicationData) {
    struct Case {
        const char* what;
        std::optional<std::string> configHome; // "<cfg>" is a scratch folder
        bool useScratch;
    } cases[] = {
        {"unset", std::nullopt, false},
        {"absolute", "<cfg>", true},
        {"relative is ignored", "relative/config", false},
        {"empty is ignored", "", false},
    };
    for (const Case& c : cases) {
        const std::string home = kt::test::makeTempDir("home");
        const std::string scratch = kt::test::makeTempDir("cfg");
        ScopedEnv env;
        env.set("HOME", home);
        env.set("OneDrive", std::nullopt);
        env.set("XDG_CONFIG_HOME",
                c.configHome ? std::optional<std::string>(*c.configHome == "<cfg>" ? scratch : *c.configHome)
                             : std::nullopt);
        const std::string configDir = c.useScratch ? scratch : joinPath(home, ".config");
        ASSERT_TRUE(kt::makeDirs(configDir));
        ASSERT_TRUE(kt::test::writeBytes(joinPath(configDir, "user-dirs.dirs"),
                                         "XDG_DOCUMENTS_DIR=\"$HOME/Papers\""));
        EXPECT_EQ(kt::roamingAppDataFolder(), configDir) << c.what;
        EXPECT_EQ(kt::knownFolder(kt::KnownFolder::RoamingAppData), configDir) << c.what;
        EXPECT_EQ(kt::knownFolder(kt::KnownFolder::Documents), joinPath(home, "Papers")) << c.what;
        EXPECT_EQ(allDocumentsFolders(),
                  (std::vector<std::string>{joinPath(home, "Papers"), joinPath(home, "Documents")}))
            << c.what;
    }
}

TEST(Folders, FontFolders) {
    const std::string home = kt::test::makeTempDir("home");
    ScopedEnv env;
    env.set("HOME", home);
    env.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(kt::fontFolders(), (std::vector<std::string>{"/usr/share/fonts", "/usr/local/share/fonts",
                                                           home + "/.local/share/fonts", home + "/.fonts"}));
    env.set("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(kt::fontFolders(), (std::vector<std::string>{"/usr/share/fonts", "/usr/local/share/fonts",
                                                           "/data/home/fonts", home + "/.fonts"}));
}

#endif

TEST(Folders, HomeAndEnvironment) {
    ScopedEnv env;
    env.set("KT_TEST_VARIABLE", "value with spaces");
    env.set("KT_TEST_EMPTY", "");
    env.set("KT_TEST_UNSET", std::nullopt);
    EXPECT_EQ(kt::envVar("KT_TEST_VARIABLE"), "value with spaces");
    EXPECT_EQ(kt::envVar("KT_TEST_EMPTY"), "");
    EXPECT_EQ(kt::envVar("KT_TEST_UNSET"), "");
    EXPECT_EQ(kt::envVar(nullptr), "");

    env.set("HOME", "/home/someone");
    EXPECT_EQ(kt::homeFolder(), "/home/someone");
    // Without HOME the user database answers; the result is never empty.
    env.set("HOME", std::nullopt);
    EXPECT_FALSE(kt::homeFolder().empty());
    EXPECT_FALSE(allDocumentsFolders().empty());
}

} // namespace
