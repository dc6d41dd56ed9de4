/*
 * Tests findConfigFiles, which takes a list of Documents folders and returns one ConfigFile of
 * path, modification time and byte size for each host's live file and Advanced Output preset found
 * there. HostHome builds a throwaway home whose put() writes a file with the given text and mtime.
 * The tests check the search order, the rules for preset names, and that equality of the result
 * lists changes when any entry's time or size changes.
 */
#include "slices/config_files.h"
#include "tests/slices/slices_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kt {
namespace {

using test::HostHome;

// Keeps only the paths, so the comparisons below ignore mtime and size.
std::vector<std::string> paths(const std::vector<ConfigFile>& files) {
    std::vector<std::string> out;
    for (const ConfigFile& f : files) out.push_back(f.path);
    return out;
}

TEST(Discovery, EveryDocumentsFolderBothHostsLiveFirst) {
    // A Documents folder redirected into the cloud folder beside the local
    // one: both are searched, each for both hosts, in that order.
    HostHome cloud, local;
    const std::string arenaPreset = "Resolume Arena/Presets/Advanced Output/";
    const std::string avenuePreset = "Resolume Avenue/Presets/Advanced Output/";
    cloud.put(arenaPreset + "b.xml", "b", 10);
    cloud.put(arenaPreset + "a.xml", "aa", 11);
    cloud.put(test::kArenaLive, "live", 12);
    cloud.put(avenuePreset + "c.xml", "c", 13);
    local.put(test::kAvenueLive, "avenue live", 14);

    // Folders are searched in the order given. Within cloud, the Arena live file comes first, then
    // the Arena presets, then the Avenue presets, and only then the local folder.
    std::vector<ConfigFile> found = findConfigFiles({cloud.documents, local.documents});
    ASSERT_EQ(found.size(), 5u);
    // The second field is the mtime handed to put and the third is the content length: "live" is 4
    // bytes.
    EXPECT_EQ(found[0], (ConfigFile{cloud.path(test::kArenaLive), 12, 4}));
    // The presets of one folder come in listing order, whatever it is.
    std::vector<std::string> arena = {found[1].path, found[2].path};
    std::sort(arena.begin(), arena.end());
    EXPECT_EQ(arena, (std::vector<std::string>{cloud.path(arenaPreset + "a.xml"),
                                               cloud.path(arenaPreset + "b.xml")}));
    EXPECT_EQ(found[3], (ConfigFile{cloud.path(avenuePreset + "c.xml"), 13, 1}));
    // "avenue live" is 11 bytes long.
    EXPECT_EQ(found[4], (ConfigFile{local.path(test::kAvenueLive), 14, 11}));

    // A missing Documents folder contributes nothing.
    EXPECT_EQ(findConfigFiles({cloud.home + "/nothing here", local.documents}).size(), 1u);
    EXPECT_TRUE(findConfigFiles({}).empty());
}

TEST(Discovery, PresetNamesAndFolders) {
    HostHome home;
    const std::string presets = "Resolume Avenue/Presets/Advanced Output/";
    struct Case {
        std::string name;
        bool found;
    };
    // The extension is matched without regard to case. A name made only of ".xml", a name starting
    // with a dot, a missing dot, a trailing suffix after .xml and another extension are all
    // rejected.
    const std::vector<Case> cases = {
        {"Stage.xml", true},      {"LOUD.XML", true},  {"Mixed.Xml", true},
        {"a.xml", true},          {".xml", false},     {"xml", false},
        {"notes.xml.bak", false}, {"show.txt", false}, {".hidden.xml", false},
    };
    for (const Case& c : cases) home.put(presets + c.name, "x", 5);
    // A directory whose name ends in .xml must not be listed.
    std::filesystem::create_directories(home.path(presets + "folder.xml"));

    // Only the second host is installed; its live file is missing.
    std::vector<std::string> got = paths(findConfigFiles({home.documents}));
    // Both lists are sorted because directory listing order is not fixed.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (const Case& c : cases) {
        if (c.found) want.push_back(home.path(presets + c.name));
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // The live file alone, without any Presets folder.
    HostHome liveOnly;
    liveOnly.put(test::kArenaLive, "x", 5);
    EXPECT_EQ(paths(findConfigFiles({liveOnly.documents})),
              (std::vector<std::string>{liveOnly.path(test::kArenaLive)}));
}

TEST(Discovery, FoundListsCompareByPathTimeAndSize) {
    HostHome home;
    const std::string preset = "Resolume Arena/Presets/Advanced Output/p.xml";
    home.put(preset, "12345", 100);
    home.put(test::kArenaLive, "live", 100);
    std::vector<ConfigFile> first = findConfigFiles({home.documents});
    // Two scans of unchanged files compare equal, which is what lets a caller detect that nothing
    // changed.
    EXPECT_EQ(findConfigFiles({home.documents}), first);

    test::setMtime(home.path(preset), 101); // touched
    std::vector<ConfigFile> touched = findConfigFiles({home.documents});
    // Only the mtime differs here, from 100 to 101.
    EXPECT_NE(touched, first);

    // The mtime stays 101 and the length grows from 5 bytes to 6, so only the size field tells the
    // lists apart.
    home.put(preset, "123456", 101); // resized, same second
    std::vector<ConfigFile> resized = findConfigFiles({home.documents});
    EXPECT_NE(resized, touched);
    EXPECT_EQ(resized.size(), touched.size());
}

} // namespace
} // namespace kt
