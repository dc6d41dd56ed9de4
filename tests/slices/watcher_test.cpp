#include "slices/slice_watcher.h"
#include "tests/slices/slices_test_util.h"

#include <gtest/gtest.h>

#include "background/worker.h"

#include <deque>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <unistd.h>

namespace kt {
namespace {

using test::HostHome;

// A watcher over a scratch Documents folder with a hand-driven clock and a
// job queue that the test runs itself.
struct Rig {
    HostHome home;
    double now = 0;
    std::deque<std::function<void()>> jobs;
    int scansStarted = 0;
    std::function<void()> beforeFind;
    SliceWatcher watcher{hooks()};

    SliceWatcher::Hooks hooks() {
        SliceWatcher::Hooks h;
        h.clock = [this] { return now; };
        h.post = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        h.find = [this] {
            ++scansStarted;
            if (beforeFind) beforeFind();
            return findConfigFiles({home.documents});
        };
        return h;
    }
    // Runs the queued jobs as the worker would, swallowing what they throw.
    void runJobs() {
        while (!jobs.empty()) {
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            try {
                job();
            } catch (...) {
            }
        }
    }
    // Lets a second pass and completes the scan it starts.
    void rescan() {
        now += 1.0;
        watcher.tick();
        ASSERT_EQ(jobs.size(), 1u) << "no scan was due";
        runJobs();
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const SliceSetPtr& s : watcher.publishedSets()) out.push_back(s->name);
        return out;
    }
    SliceSetPtr named(const std::string& name) {
        for (const SliceSetPtr& s : watcher.publishedSets()) {
            if (s->name == name) return s;
        }
        return nullptr;
    }
    // The project's host files: presets and both live files, newest first:
    // Décor Été, the Arena live file, Stage Left (the Avenue live file and
    // the DMX map hold no slices).
    void copyFixtures() {
        home.copy(test::kStage, 1000);
        home.copy(test::kArenaLive, 2000);
        home.copy(test::kEte, 3000);
        home.copy(test::kPixelMap, 500);
        home.copy(test::kAvenueLive, 400);
    }
};

const char* kEteName = test::kEteName;

TEST(SliceWatcher, ScansAtMostOncePerSecond) {
    Rig rig;
    rig.now = 5;
    rig.watcher.tick(); // the first tick scans at once
    ASSERT_EQ(rig.jobs.size(), 1u);
    rig.runJobs();
    for (double t : {5.0, 5.5, 5.999}) {
        rig.now = t;
        rig.watcher.tick();
    }
    EXPECT_TRUE(rig.jobs.empty());
    rig.now = 6.0;
    rig.watcher.tick();
    EXPECT_EQ(rig.jobs.size(), 1u);
    rig.runJobs();
    EXPECT_EQ(rig.scansStarted, 2);
}

TEST(SliceWatcher, TicksDuringASlowScanAreDropped) {
    Rig rig;
    rig.watcher.tick(); // t = 0: queued, not yet run
    for (double t : {1.5, 2.0, 3.0}) {
        rig.now = t;
        rig.watcher.tick();
    }
    EXPECT_EQ(rig.jobs.size(), 1u);
    rig.runJobs(); // the scan "took" three seconds
    // The dropped ticks did not move the start of the last scan, so the
    // first tick after it finishes scans.
    rig.watcher.tick();
    EXPECT_EQ(rig.jobs.size(), 1u);
    rig.runJobs();
    rig.now = 3.5;
    rig.watcher.tick();
    EXPECT_TRUE(rig.jobs.empty());
    EXPECT_EQ(rig.scansStarted, 2);
}

TEST(SliceWatcher, AScanThatThrowsDoesNotStopLaterScans) {
    Rig rig;
    rig.copyFixtures();
    rig.beforeFind = [] { throw std::runtime_error("disk gone"); };
    rig.watcher.tick();
    rig.runJobs();
    EXPECT_TRUE(rig.watcher.publishedSets().empty());
    rig.beforeFind = nullptr;
    rig.rescan();
    EXPECT_EQ(rig.names(), (std::vector<std::string>{kEteName, "AdvancedOutput", "Stage Left"}));
}

TEST(SliceWatcher, RereadsOnlyWhatChanged) {
    Rig rig;
    rig.copyFixtures();
    rig.rescan();
    ASSERT_EQ(rig.names(), (std::vector<std::string>{kEteName, "AdvancedOutput", "Stage Left"}));
    SliceSetPtr decke = rig.named(kEteName), live = rig.named("AdvancedOutput"),
                faces = rig.named("Stage Left");
    EXPECT_EQ(rig.watcher.foundFiles().size(), 5u);

    // Nothing changed: the very same sets.
    rig.rescan();
    EXPECT_EQ(rig.named(kEteName), decke);
    EXPECT_EQ(rig.named("Stage Left"), faces);

    // A new preset becomes the newest set; the others are reused unread.
    rig.home.put("Resolume Avenue/Presets/Advanced Output/New.xml", test::fixture(test::kEte), 4000);
    rig.rescan();
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"New", kEteName, "AdvancedOutput", "Stage Left"}));
    EXPECT_EQ(rig.watcher.current("")->name, "New");
    EXPECT_EQ(rig.named(kEteName), decke);
    EXPECT_EQ(rig.named("AdvancedOutput"), live);
    EXPECT_EQ(rig.named("Stage Left"), faces);

    // Touching the active preset re-reads it, and the live set that takes
    // its slices from it: new objects, same contents.
    test::setMtime(rig.home.path(test::kStage), 1500);
    rig.rescan();
    SliceSetPtr faces2 = rig.named("Stage Left"), live2 = rig.named("AdvancedOutput");
    ASSERT_TRUE(faces2 && live2);
    EXPECT_NE(faces2, faces);
    EXPECT_NE(live2, live);
    EXPECT_EQ(faces2->hash.load(), faces->hash.load());
    EXPECT_EQ(live2->hash.load(), faces->hash.load());
    EXPECT_EQ(faces2->mtime, 1500);
    EXPECT_EQ(live2->mtime, 2000);

    // Rewritten within the same second with a new size: the list changed,
    // but the set is reused, as reuse goes by path and time.
    rig.home.put(test::kEte, test::replaced(test::fixture(test::kEte), "Slice 2", "Slice 22"), 3000);
    rig.rescan();
    EXPECT_EQ(rig.named(kEteName), decke);
    EXPECT_EQ(rig.named(kEteName)->slices[0].name, "Slice 2");

    // A deleted file drops out.
    ASSERT_EQ(unlink(rig.home.path("Resolume Avenue/Presets/Advanced Output/New.xml").c_str()), 0);
    rig.rescan();
    EXPECT_EQ(rig.names(), (std::vector<std::string>{kEteName, "AdvancedOutput", "Stage Left"}));

    // Every file gone: no sets, and nothing selected.
    std::filesystem::remove_all(rig.home.documents);
    rig.rescan();
    EXPECT_TRUE(rig.watcher.publishedSets().empty());
    EXPECT_EQ(rig.watcher.current(""), nullptr);
    EXPECT_EQ(rig.watcher.current("live"), nullptr);
}

TEST(SliceWatcher, SelectorPicksASet) {
    Rig rig;
    rig.copyFixtures();
    rig.rescan();
    struct Case {
        const char* selector;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"", kEteName},
        {"auto", kEteName},
        {" AUTO\t", kEteName},
        {"  LIVE ", "AdvancedOutput"},
        {"live", "AdvancedOutput"},
        {"STAGE LEFT", "Stage Left"},
        {"d\xc3\xa9"
         "cor \xc3\x89t\xc3\xa9",
         kEteName},
        {"D\xc3\xa9"
         "COR \xc3\x89T\xc3\xa9",
         kEteName},
        {"D\xc3\x89"
         "COR \xc3\x89T\xc3\x89",
         kEteName},              // only ASCII letters are folded: no match, so the newest
        {"pixel map", kEteName}, // a file without slices is no set
        {"no such setup", kEteName},
        {"advancedoutput", "AdvancedOutput"},
    };
    for (const Case& c : cases) {
        SliceSetPtr set = rig.watcher.current(c.selector);
        ASSERT_TRUE(set) << c.selector;
        EXPECT_EQ(set->name, c.name) << c.selector;
    }
    EXPECT_TRUE(rig.watcher.current("live")->isLive);

    // Without the Arena live file, "live" falls back to the newest set.
    ASSERT_EQ(unlink(rig.home.path(test::kArenaLive).c_str()), 0);
    rig.rescan();
    EXPECT_EQ(rig.watcher.current(" Live ")->name, kEteName);
}

TEST(SliceWatcher, LiveFileFollowsTheActivePreset) {
    HostHome home;
    std::string faces = home.copy(test::kStage, 1000);
    std::string live = home.copy(test::kArenaLive, 2000);
    std::string avenue = home.copy(test::kAvenueLive, 2500);

    auto set = loadSliceSet(ConfigFile{live, 2000, 216});
    auto preset = loadSliceSet(ConfigFile{faces, 1000, 1});
    ASSERT_TRUE(set && preset);
    EXPECT_EQ(set->name, "AdvancedOutput");
    EXPECT_TRUE(set->isLive);
    EXPECT_EQ(set->path, live);
    EXPECT_EQ(set->mtime, 2000);
    EXPECT_EQ(set->presetPath, faces);
    EXPECT_EQ(test::sliceNames(*set), test::sliceNames(*preset));
    EXPECT_EQ(set->hash.load(), preset->hash.load());
    EXPECT_EQ(set->width, preset->width);

    // The Avenue live file points at a preset that is not there.
    EXPECT_FALSE(loadSliceSet(ConfigFile{avenue, 2500, 219}));

    // Pointers that would leave the preset folder, or name nothing usable,
    // are refused even where a file waits at the other end.
    home.copy(test::kEte, 10);
    home.put("Resolume Arena/Presets/evil.xml", test::fixture(test::kEte), 10);
    home.put("Resolume Arena/Presets/Advanced Output/sub/Stage Left.xml", test::fixture(test::kStage), 10);
    home.put("Resolume Arena/Presets/Advanced Output/chain.xml", "<ScreenSetup presetFile=\"Stage Left\"/>",
             10);
    const std::vector<std::string> refused = {
        "../evil",
        "..\\evil",
        "sub/Stage Left",
        "sub\\Stage Left",
        "",
        ".",
        "..",
        "C:evil",
        "Stage Left\n",
        home.documents + "/Resolume Arena/Presets/Advanced Output/Stage Left",
        "missing",
        "chain",
    };
    for (const std::string& pointer : refused) {
        std::string path = home.put("Resolume Arena/Preferences/AdvancedOutput.xml",
                                    "<ScreenSetup presetFile=\"" + pointer + "\"/>", 3000);
        EXPECT_FALSE(loadSliceSet(ConfigFile{path, 3000, 1})) << pointer;
    }
    std::string path = home.put("Resolume Arena/Preferences/AdvancedOutput.xml",
                                "<ScreenSetup presetFile=\"D&#xe9;cor &#xc9;t&#xe9;\"/>", 3000);
    auto decoded = loadSliceSet(ConfigFile{path, 3000, 1});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->slices.at(0).name, "Slice 2");

    // Only a live file is followed, and only when it has no slices itself.
    std::string pointerPreset = home.put("Resolume Arena/Presets/Advanced Output/pointer.xml",
                                         "<ScreenSetup presetFile=\"Stage Left\"/>", 10);
    EXPECT_FALSE(loadSliceSet(ConfigFile{pointerPreset, 10, 1}));
    std::string ownPath =
        home.put("Resolume Arena/Preferences/AdvancedOutput.xml",
                 test::replaced(test::fixture(test::kEte),
                                "<XmlState name=", "<XmlState presetFile=\"Stage Left\" name="),
                 3000);
    auto ownSet = loadSliceSet(ConfigFile{ownPath, 3000, 1});
    ASSERT_TRUE(ownSet);
    EXPECT_EQ(test::sliceNames(*ownSet), (std::vector<std::string>{"Slice 2"}));
    EXPECT_TRUE(ownSet->presetPath.empty());
}

TEST(SliceWatcher, UnreadableFilesAreLeftOutAndTheScanGoesOn) {
    Rig rig;
    rig.copyFixtures();
    const std::string presets = "Resolume Arena/Presets/Advanced Output/";
    // Larger than the 64 MiB the scan reads (sparse, so it costs no disk).
    std::string huge = rig.home.put(presets + "huge.xml", "", 5000);
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kMaxConfigFileBytes + 1)), 0);
    test::setMtime(huge, 5000);
    std::string binary(70000, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) >> 3);
    rig.home.put(presets + "binary.xml", binary, 5001);
    rig.home.put(presets + "cut.xml",
                 test::fixture(test::kEte).substr(0, test::fixture(test::kEte).size() / 2), 5002);
    rig.home.put(presets + "nan.xml", test::replacedAll(test::fixture(test::kEte), "x=\"371\"", "x=\"nan\""),
                 5003);
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<Screen><layers>";
    rig.home.put(presets + "deep.xml", deep, 5004);
    std::filesystem::create_directories(rig.home.path(presets + "folder.xml"));
    std::string unreadable = rig.home.put(presets + "unreadable.xml", test::fixture(test::kEte), 5005);
    // A name that cannot be opened as a file: a dangling link.
    std::filesystem::remove(unreadable);
    std::filesystem::create_symlink(rig.home.path("nowhere.xml"), unreadable);

    rig.rescan();
    EXPECT_EQ(rig.names(), (std::vector<std::string>{kEteName, "AdvancedOutput", "Stage Left"}));
}

TEST(SliceWatcher, RunsOnTheWorkerAndIsOnePerProcess) {
    EXPECT_EQ(&SliceWatcher::instance(), &SliceWatcher::instance());

    HostHome home;
    home.copy(test::kEte, 100);
    SliceWatcher::Hooks hooks;
    hooks.find = [&home] { return findConfigFiles({home.documents}); };
    SliceWatcher watcher(hooks); // the real clock and the process-wide worker
    EXPECT_EQ(watcher.current(""), nullptr);
    watcher.tick();
    watcher.tick(); // still queued or running: no second scan
    // The worker runs jobs in order, so once a job posted now has run, the
    // scan has finished.
    std::promise<void> drained;
    Worker::instance().post([&drained] { drained.set_value(); });
    drained.get_future().wait();
    ASSERT_EQ(watcher.publishedSets().size(), 1u);
    EXPECT_EQ(watcher.current("anything")->name, kEteName);
}

} // namespace
} // namespace kt
