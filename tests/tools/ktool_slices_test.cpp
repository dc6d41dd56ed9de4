// ktool slices end to end, over a scratch home folder holding the real host
// files: what it lists must be what the plugin's watcher publishes.
#include "tests/slices/slices_test_util.h"

#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace kt {
namespace {

using kt::test::CommandRun;
using kt::test::ktoolPath;

CommandRun ktool(const std::string& args) {
    return kt::test::runCommand(ktoolPath() + " slices " + args);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class KtoolSlices : public ::testing::Test {
protected:
    void SetUp() override {
        struct stat st;
        KT_NEED(stat(ktoolPath().c_str(), &st) == 0, "ktool is not built");
        home.copy(test::kStage, 1000);
        home.copy(test::kArenaLive, 2000);
        home.copy(test::kEte, 3000);
        home.copy(test::kAvenueLive, 400);
    }
    std::string quotedHome() const { return "--home '" + home.home + "'"; }
    test::HostHome home;
};

TEST_F(KtoolSlices, JsonListsFilesSetsAndTheSelection) {
    CommandRun run = ktool(quotedHome() + " --json --setup 'STAGE LEFT'");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& json = run.output;
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(count(json, "{\"path\":"), 4u);             // files
    EXPECT_EQ(count(json, "{\"name\":"), 3u);             // sets
    EXPECT_EQ(count(json, "{\"number\":"), 4u + 1u + 4u); // their slices
    EXPECT_NE(json.find("\"selected\":\"Stage Left\"}"), std::string::npos);
    EXPECT_NE(json.find("\"path\":\"" + home.path(test::kArenaLive) + "\",\"mtime\":2000,\"size\":" +
                        std::to_string(test::fixture(test::kArenaLive).size()) + "}"),
              std::string::npos);

    // The hash as the library computes it, in 16 hex digits.
    auto faces = readSliceSet(ConfigFile{home.path(test::kStage), 1000, 0}, test::fixture(test::kStage));
    ASSERT_TRUE(faces);
    char hash[32];
    std::snprintf(hash, sizeof hash, "\"hash\":\"%016llx\"",
                  static_cast<unsigned long long>(faces->hash.load()));
    EXPECT_EQ(count(json, hash), 2u) << hash; // the preset and the live file that points at it

    // Numbers in their shortest round-trip form.
    EXPECT_NE(json.find("\"quad\":[[0,0],[1920,0],[1920,1080],[0,1080]]"), std::string::npos);
    EXPECT_NE(json.find("\"outline\":[[660,310],[900,300],"), std::string::npos);
    EXPECT_NE(json.find("\"live\":true,\"width\":1920,\"height\":1080"), std::string::npos);
    EXPECT_NE(json.find("\"name\":\"" + std::string(test::kEteName) + "\""), std::string::npos);

    EXPECT_NE(
        ktool(quotedHome() + " --json").output.find("\"selected\":\"" + std::string(test::kEteName) + "\""),
        std::string::npos);
}

TEST_F(KtoolSlices, TableAndEmptyAndBadArguments) {
    CommandRun table = ktool(quotedHome() + " --setup ' live '");
    ASSERT_EQ(table.status, 0) << table.output;
    EXPECT_NE(table.output.find("Setup \" live \" selects: AdvancedOutput"), std::string::npos)
        << table.output;
    EXPECT_NE(table.output.find("Tower"), std::string::npos);

    std::string empty = test::makeTempDir("kt-empty-home");
    CommandRun none = ktool("--home '" + empty + "' --json");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.output, "{\"files\":[],\"sets\":[],\"selected\":null}\n");

    EXPECT_EQ(ktool("--frobnicate").status, 2);
    EXPECT_EQ(ktool("--home").status, 2);
}

} // namespace
} // namespace kt
