/*
 * Tests the slice-set reader. readSliceSet turns a ConfigFile and its XML text into a shared
 * SliceSet, or null when no slice survives. fillSliceSet fills a given set and reports success
 * even when no slices are found. loadSliceSet reads from disk and follows a live file to its
 * preset. Most checks live in helper functions that are run once on the project's own fixtures
 * (test::fixture) and once on real host files (test::realFixture, guarded by
 * KT_NEED_REAL_HOST_FILES). The set's hash must track slice names, outlines and size but not
 * screen names.
 */
#include "slices/slice_set.h"
#include "tests/slices/slices_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kt {
namespace {

using test::fixture;
using test::replaced;
using test::sliceNames;

// The path lies under Presets/Advanced Output, so the set read from it is not live and takes the
// given name.
ConfigFile presetFile(const std::string& name, int64_t mtime = 100) {
    return ConfigFile{"/docs/Resolume Arena/Presets/Advanced Output/" + name + ".xml", mtime, 1};
}

// readSliceSet only uses the file's path, mtime and size for naming and bookkeeping; the geometry
// comes from the text alone.
std::shared_ptr<SliceSet> read(const std::string& text, const ConfigFile& file = presetFile("t")) {
    return readSliceSet(file, text);
}

// A file with one enabled screen holding the given layers.
std::string oneScreen(const std::string& layers, const std::string& size = "") {
    // The optional size text goes inside ScreenSetup ahead of screens; CompositionSize uses it for
    // a CurrentCompositionTextureSize element. The screen has no Enabled parameter and is still
    // read as enabled.
    return "<XmlState><ScreenSetup>" + size + "<screens><Screen name=\"S\"><layers>" + layers +
           "</layers></Screen></screens></ScreenSetup></XmlState>";
}

// Corners are written in the order (x0,y0), (x1,y0), (x1,y1), (x0,y1), so quad[0] is the first
// corner and quad[2] the opposite one. std::to_string gives six decimals, so 100.1 becomes
// "100.100000".
std::string rectPoints(double x0, double y0, double x1, double y1) {
    auto v = [](double x, double y) {
        return "<v x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/>";
    };
    return v(x0, y0) + v(x1, y0) + v(x1, y1) + v(x0, y1);
}

// A Slice layer named through the Common group's Name param, with its points under InputRect.
std::string sliceLayer(const std::string& name, const std::string& points) {
    return "<Slice><Params name=\"Common\"><Param name=\"Name\" value=\"" + name +
           "\"/></Params><InputRect>" + points + "</InputRect></Slice>";
}

// With an empty rect the InputRect element is left out entirely, which exercises the fallback to
// the contour's bounding box.
std::string polygonLayer(const std::string& name, const std::string& rect, const std::string& contour) {
    return "<Polygon><Params name=\"Common\"><Param name=\"Name\" value=\"" + name + "\"/></Params>" +
           (rect.empty() ? "" : "<InputRect>" + rect + "</InputRect>") +
           "<InputContour closed=\"1\"><points>" + contour + "</points></InputContour></Polygon>";
}

std::string v(double x, double y) {
    return "<v x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/>";
}

// What a preset like "2 Faces" gives: the enabled screen's slices, the first
// a whole-frame slice, the rest polygons, the second with a contour that
// reaches past its InputRect.
struct PresetFacts {
    const char* file;
    std::string name;
    std::vector<std::string> slices;
    std::string screen;
    // Counted after any closing repeat of the first point has been removed.
    size_t outlinePoints; // of the second slice
    // outline0 is the second slice's first contour point and quad0 its first InputRect corner,
    // both as exact file values.
    Vec2d outline0, quad0;
};

void checkPreset(const std::string& text, const PresetFacts& f) {
    // mtime 1234 goes in through the ConfigFile and must come out unchanged in the set.
    auto set = read(text, presetFile(f.name, 1234));
    ASSERT_TRUE(set) << f.file;
    EXPECT_EQ(set->name, f.name);
    EXPECT_FALSE(set->isLive);
    EXPECT_EQ(set->mtime, 1234);
    EXPECT_EQ(set->width, 1920);
    EXPECT_EQ(set->height, 1080);
    EXPECT_EQ(sliceNames(*set), f.slices);
    // Slices are numbered from 1 in set order, and every outline point must lie inside the slice's
    // bounds.
    for (size_t i = 0; i < set->slices.size(); ++i) {
        const Slice& s = set->slices[i];
        EXPECT_EQ(s.number, static_cast<int32_t>(i + 1));
        EXPECT_EQ(s.screenName, f.screen);
        EXPECT_EQ(s.isPolygon, i > 0) << s.name;
        for (const Vec2d& p : s.polygon) {
            EXPECT_GE(p.x, s.boundsMin.x);
            EXPECT_LE(p.x, s.boundsMax.x);
            EXPECT_GE(p.y, s.boundsMin.y);
            EXPECT_LE(p.y, s.boundsMax.y);
        }
    }
    // The outline checks below index slices 0 and 1.
    ASSERT_GE(set->slices.size(), 2u);
    const Slice& whole = set->slices[0];
    EXPECT_EQ(whole.polygon.size(), 4u);
    EXPECT_EQ(whole.quad[2].x, 1920);
    EXPECT_EQ(whole.quad[2].y, 1080);
    // The second: its InputRect stays the quad, its contour the outline.
    const Slice& polygon = set->slices[1];
    EXPECT_EQ(polygon.polygon.size(), f.outlinePoints);
    EXPECT_EQ(polygon.polygon[0].x, f.outline0.x);
    EXPECT_EQ(polygon.polygon[0].y, f.outline0.y);
    EXPECT_EQ(polygon.quad[0].x, f.quad0.x);
    EXPECT_EQ(polygon.quad[0].y, f.quad0.y);
    // Its bounds follow the contour, which reaches a little below the rect.
    double lowest = polygon.polygon[0].y;
    for (const Vec2d& p : polygon.polygon) lowest = std::max(lowest, p.y);
    EXPECT_EQ(polygon.boundsMax.y, lowest);
    // The bounds' bottom exceeds quad[2].y, which shows that bounds come from the contour rather
    // than from the InputRect.
    EXPECT_GT(polygon.boundsMax.y, polygon.quad[2].y);
}

// Four screens, two of them disabled and one whose layers are all off; the
// enabled one has layers that repeat an earlier area and a mask. "Tower"
// closes its contour with a repeat of the start, which goes.
const PresetFacts kStageFacts = {
    test::kStage, "Stage Left", {"Full 2", "Tower", "Window L", "Window R"}, "Main", 8,
    {660, 310},   {640, 300}};
// The coordinates are float values as the host writes them, and the reader must keep them bit for
// bit.
const PresetFacts kTwoFacesFacts = {test::kTwoFaces,
                                    "2 Faces",
                                    {"BG 2", "Head Back", "Left Eye", "Right Eye"},
                                    "Final Screen",
                                    24,
                                    {842.168212890625, 1027.524658203125},
                                    {695.546875, 507.13397216796875}};

TEST(SliceSetModel, Preset) {
    checkPreset(fixture(test::kStage), kStageFacts);
}

TEST(SliceSetRealFiles, TwoFacesPreset) {
    KT_NEED_REAL_HOST_FILES();
    checkPreset(test::realFixture(test::kTwoFaces), kTwoFacesFacts);
}

// Expected results for the same edits applied to a different fixture pair.
struct DisabledFacts {
    std::string offScreen;                  // a disabled screen whose layers are all off
    std::vector<std::string> firstScreenOn; // the slices once the first screen is on
    std::string firstScreen, lastScreen;
    // In the own fixture Full 2 is dropped as a repeat of Back, so Main's first slice, Tower,
    // lands at index 3 after Back, Arch and Step. In the real one, five slices from the first
    // screen put Head Back at index 5.
    size_t firstOfLastScreen; // index of the last screen's first slice then
    // The first screen's whole-frame corner sits slightly above 0 and is kept as written, not
    // snapped.
    double firstCornerY;
};

void checkDisabled(const std::string& text, const std::string& oneSlice, const PresetFacts& preset,
                   const DisabledFacts& f) {
    // Enabling the screen whose layers are all off brings in nothing.
    std::string off = text.substr(text.find("<Screen name=\"" + f.offScreen + "\""));
    std::string enabledOff = replaced(off, "name=\"Enabled\" T=\"BOOL\" default=\"1\" value=\"0\"",
                                      "name=\"Enabled\" T=\"BOOL\" default=\"1\" value=\"1\"");
    // Reassembles the untouched head with the edited tail.
    auto set = read(text.substr(0, text.size() - off.size()) + enabledOff);
    ASSERT_TRUE(set);
    EXPECT_EQ(sliceNames(*set), preset.slices);

    // Enabling the first screen (any other "Enabled" text than "0" counts as
    // enabled) puts its layers first. Its whole-frame slice covers the same
    // area as the later one to half a pixel, so the later one goes.
    std::string withFirst = replaced(text, "name=\"Enabled\" T=\"BOOL\" default=\"1\" value=\"0\"",
                                     "name=\"Enabled\" T=\"BOOL\" default=\"1\" value=\"no\"");
    auto first = read(withFirst);
    ASSERT_TRUE(first);
    EXPECT_EQ(sliceNames(*first), f.firstScreenOn);
    EXPECT_EQ(first->slices[0].screenName, f.firstScreen);
    EXPECT_EQ(first->slices[0].quad[0].y, f.firstCornerY);
    EXPECT_EQ(first->slices[f.firstOfLastScreen].screenName, f.lastScreen);

    // The one slice of a one-slice file disabled: no slice, so no set.
    EXPECT_TRUE(read(oneSlice));
    // The pattern includes the fixture's tab indentation after the "Slice 2" name. It therefore
    // hits only that slice's Enabled param, not a screen's.
    const std::string sliceEnabled =
        "value=\"Slice 2\"/>\n\t\t\t\t\t\t\t<Param name=\"Enabled\" T=\"BOOL\" default=\"1\" value=\"";
    // Disabling the file's only slice leaves nothing, so readSliceSet returns null.
    EXPECT_FALSE(read(replaced(oneSlice, sliceEnabled + "1", sliceEnabled + "0")));
}

TEST(SliceSetModel, DisabledScreensAndLayersContributeNothing) {
    checkDisabled(fixture(test::kStage), fixture(test::kEte), kStageFacts,
                  {"Rig B",
                   {"Back", "Arch", "Step", "Tower", "Window L", "Window R"},
                   "Rig A",
                   "Main",
                   3,
                   -0.000244140625});
}

TEST(SliceSetRealFiles, DisabledScreensAndLayersContributeNothing) {
    KT_NEED_REAL_HOST_FILES();
    checkDisabled(
        test::realFixture(test::kTwoFaces), test::realFixture(test::kDecke), kTwoFacesFacts,
        {"Screen 2",
         {"BG", "Face Main", "Nose", "Left Side", "Right Side", "Head Back", "Left Eye", "Right Eye"},
         "Head Projection 1",
         "Final Screen",
         5,
         -0.000244140625});
}

// DMX screens and slices, masks, the legacy preset format and live files
// that only point at a preset hold no slices of their own.
struct HoldsCase {
    const char* file;
    bool hasSet;
    size_t slices;
};

// fillSliceSet must succeed and give a positive width and height even for files with no slices.
// readSliceSet, by contrast, returns a set only when slices exist. load picks the fixture source.
void checkHolds(std::string (*load)(const std::string&), const std::vector<HoldsCase>& cases) {
    for (const HoldsCase& c : cases) {
        std::string text = load(c.file);
        auto set = std::make_shared<SliceSet>();
        EXPECT_TRUE(fillSliceSet(*set, text)) << c.file;
        EXPECT_EQ(set->slices.size(), c.slices) << c.file;
        EXPECT_GT(set->width, 0) << c.file;
        EXPECT_GT(set->height, 0) << c.file;
        // hasSet is true exactly for the one-slice files, whose mask layer does not count.
        EXPECT_EQ(static_cast<bool>(read(text)), c.hasSet) << c.file;
    }
}

TEST(SliceSetModel, OtherFilesHoldNoSlices) {
    checkHolds(test::fixture, {
                                  {test::kPixelMap, false, 0},
                                  {test::kLegacy, false, 0},
                                  {test::kArenaLive, false, 0},
                                  {test::kAvenueLive, false, 0},
                                  {test::kEte, true, 1}, // its mask is left out
                              });
}

TEST(SliceSetRealFiles, OtherFilesHoldNoSlices) {
    KT_NEED_REAL_HOST_FILES();
    checkHolds(test::realFixture, {
                                      {test::kDmx, false, 0},
                                      {test::kRealLegacy, false, 0},
                                      {test::kArenaLive, false, 0},
                                      {test::kAvenueLive, false, 0},
                                      {test::kDecke, true, 1}, // its mask is left out
                                  });
}

// A DMX pixel map's rects are rotated by about pi; read as ordinary screens
// and slices, their corners come through in file order.
struct RotatedFacts {
    std::string slice, screen;
    Vec2d written[4];
    double minX, maxY;
};

// Takes the text by value and renames DmxScreen to Screen and DmxSlice to Slice
// ("DmxScreen".substr(3) is "Screen"). Closing tags are renamed too. The search resumes at the
// replaced spot, which no longer contains the pattern.
void checkRotated(std::string text, const RotatedFacts& f) {
    for (const char* from : {"DmxScreen", "DmxSlice"}) {
        std::string to = std::string(from).substr(3);
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, std::string(from).size(), to);
    }
    auto set = read(text);
    ASSERT_TRUE(set);
    ASSERT_FALSE(set->slices.empty());
    const Slice& first = set->slices[0];
    EXPECT_EQ(first.name, f.slice);
    EXPECT_EQ(first.screenName, f.screen);
    // Corner order is the file's order, not re-sorted: the first corner (120.5, 570.25) has the
    // largest x and y.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first.quad[i].x, f.written[i].x) << i;
        EXPECT_EQ(first.quad[i].y, f.written[i].y) << i;
        EXPECT_EQ(first.polygon[static_cast<size_t>(i)].x, f.written[i].x) << i;
    }
    // Bounds are the extremes over all four corners: 88.5 is the smallest x and 570.25 the largest
    // y.
    EXPECT_EQ(first.boundsMin.x, f.minX);
    EXPECT_EQ(first.boundsMax.y, f.maxY);
}

TEST(SliceSetModel, RotatedQuadsAreKeptAsWritten) {
    checkRotated(fixture(test::kPixelMap), {"1 - 3 Pixel",
                                            "Bar Truss",
                                            {{120.5, 570.25},
                                             {88.5, 570.2490234375},
                                             {88.50146484375, 538.2490234375},
                                             {120.50146484375, 538.25}},
                                            88.5,
                                            570.25});
    // The fixture at the left edge is written in exponent notation.
    std::string text = fixture(test::kPixelMap);
    // The same DMX-to-ordinary renaming as in checkRotated, done with replacedAll.
    auto set = read(test::replacedAll(test::replacedAll(text, "DmxScreen", "Screen"), "DmxSlice", "Slice"));
    ASSERT_TRUE(set);
    auto edge = std::find_if(set->slices.begin(), set->slices.end(),
                             [](const Slice& s) { return s.name == "10 - 12 Pixel"; });
    ASSERT_NE(edge, set->slices.end());
    // -1.52587890625e-05 must be parsed from exponent notation, exactly.
    EXPECT_EQ(edge->boundsMin.x, -1.52587890625e-05);
}

TEST(SliceSetRealFiles, RotatedQuadsAreKeptAsWritten) {
    KT_NEED_REAL_HOST_FILES();
    checkRotated(test::realFixture(test::kDmx), {"1 - 3 Ledi",
                                                 "kolmio2",
                                                 {{120.1836395263671875, 571.11761474609375},
                                                  {88.1836395263671875, 571.11590576171875},
                                                  {88.1853179931640625, 539.11590576171875},
                                                  {120.1853179931640625, 539.11761474609375}},
                                                 88.1836395263671875,
                                                 571.11761474609375});
}

TEST(SliceSetModel, GeometryRules) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    };
    // A 200 x 100 rectangle from (100,100) to (300,200), shared by several cases.
    const std::string r = rectPoints(100, 100, 300, 200);
    // names is the expected slice list in order. Repeats are judged by doubling each coordinate
    // and rounding, so 100.1 gives 200.2 and rounds to 200, matching 100. A rect needs at least
    // 0.5 in both width and height. Slices with fewer than four usable points are dropped: nan,
    // 1e999 (which overflows), a missing x, and even the finite 1e300 each leave only three. In
    // "extra" the inf point and the non-v element are skipped, leaving four.
    const std::vector<Case> cases = {
        {"a rectangle slice needs four points",
         oneScreen(sliceLayer("three", v(0, 0) + v(10, 0) + v(10, 10)) + sliceLayer("four", r)),
         {"four"}},
        {"later rectangle points are ignored", oneScreen(sliceLayer("five", r + v(5000, 5000))), {"five"}},
        {"same corners on a half-pixel grid: 100.1 doubles to 200 like 100",
         oneScreen(sliceLayer("a", r) + sliceLayer("b", rectPoints(100.1, 100, 300, 200))),
         {"a"}},
        {"100.3 doubles to 201: a different area",
         oneScreen(sliceLayer("a", r) + sliceLayer("b", rectPoints(100.3, 100, 300, 200))),
         {"a", "b"}},
        {"under half a pixel wide or high is dropped",
         oneScreen(sliceLayer("thin", rectPoints(0, 0, 0.4, 100)) +
                   sliceLayer("flat", rectPoints(0, 0, 100, 0.49)) +
                   sliceLayer("ok", rectPoints(0, 0, 0.5, 0.5))),
         {"ok"}},
        {"points with a missing or non-finite coordinate are skipped",
         oneScreen(sliceLayer("nan", v(0, 0) + "<v x=\"nan\" y=\"1\"/>" + v(10, 10) + v(0, 10)) +
                   sliceLayer("inf", v(0, 0) + "<v x=\"1e999\" y=\"1\"/>" + v(10, 10) + v(0, 10)) +
                   sliceLayer("nox", v(0, 0) + "<v y=\"1\"/>" + v(10, 10) + v(0, 10)) +
                   sliceLayer("huge", v(0, 0) + "<v x=\"1e300\" y=\"1\"/>" + v(10, 10) + v(0, 10)) +
                   sliceLayer("extra", v(0, 0) + "<v x=\"inf\" y=\"0\"/><w x=\"1\" y=\"1\"/>" + v(10, 0) +
                                           v(10, 10) + v(0, 10))),
         {"extra"}},
        {"layers other than Slice and Polygon are skipped",
         oneScreen("<Mask>" + std::string("<InputRect>") + r + "</InputRect></Mask>" + sliceLayer("s", r)),
         {"s"}},
        {"a screen inside a screen is not looked for",
         oneScreen(sliceLayer("outer", r) + "<Screen><layers>" +
                   sliceLayer("inner", rectPoints(0, 0, 50, 50)) + "</layers></Screen>"),
         {"outer"}},
    };
    // An empty names list would mean no set at all.
    for (const Case& c : cases) {
        auto set = read(c.text);
        if (c.names.empty()) {
            EXPECT_FALSE(set) << c.what;
            continue;
        }
        ASSERT_TRUE(set) << c.what;
        EXPECT_EQ(sliceNames(*set), c.names) << c.what;
    }
}

TEST(SliceSetModel, PolygonContours) {
    struct Case {
        const char* what;
        std::string layer;
        size_t outline;     // points in the outline; 0 = slice dropped
        Vec2d quad0, quad2; // expected quad corners 0 and 2
    };
    // A triangle whose bounding box runs from (10,10) to (110,90).
    const std::string tri = v(10, 10) + v(110, 10) + v(60, 90);
    // A closing repeat is detected with a tolerance: 10.0000004 counts as equal to 10. With under
    // three contour points the InputRect's four corners become the outline. Without either, the
    // slice is dropped. Points directly under InputContour, with no points element and no Params,
    // are still read.
    const std::vector<Case> cases = {
        {"a contour that repeats its start loses the repeat",
         polygonLayer("p", rectPoints(0, 0, 200, 200), tri + v(10, 10)),
         3,
         {0, 0},
         {200, 200}},
        {"four points whose last equals the first keep three",
         polygonLayer("p", "", v(10, 10) + v(110, 10) + v(60, 90) + "<v x=\"10.0000004\" y=\"10\"/>"),
         3,
         {10, 10},
         {110, 90}},
        {"no InputRect: the contour's bounding box becomes the quad",
         polygonLayer("p", "", tri),
         3,
         {10, 10},
         {110, 90}},
        {"a contour of two points falls back to the InputRect",
         polygonLayer("p", rectPoints(0, 0, 50, 40), v(0, 0) + v(5, 5)),
         4,
         {0, 0},
         {50, 40}},
        {"two contour points and no InputRect: dropped", polygonLayer("p", "", v(0, 0) + v(5, 5)), 0, {}, {}},
        {"contour points straight inside InputContour",
         "<Polygon><InputContour>" + tri + "</InputContour></Polygon>",
         3,
         {10, 10},
         {110, 90}},
    };
    // outline 0 marks a case where the lone slice is dropped and so no set is returned.
    for (const Case& c : cases) {
        auto set = read(oneScreen(c.layer));
        if (c.outline == 0) {
            EXPECT_FALSE(set) << c.what;
            continue;
        }
        ASSERT_TRUE(set) << c.what;
        ASSERT_EQ(set->slices.size(), 1u) << c.what;
        const Slice& s = set->slices[0];
        EXPECT_TRUE(s.isPolygon) << c.what;
        EXPECT_EQ(s.polygon.size(), c.outline) << c.what;
        EXPECT_EQ(s.quad[0].x, c.quad0.x) << c.what;
        EXPECT_EQ(s.quad[0].y, c.quad0.y) << c.what;
        EXPECT_EQ(s.quad[2].x, c.quad2.x) << c.what;
        EXPECT_EQ(s.quad[2].y, c.quad2.y) << c.what;
    }
}

TEST(SliceSetModel, CompositionSize) {
    // The largest corners are x 1280 from "a" and y 720 from "b", which gives the fallback size
    // 1280 x 720.
    const std::string layers =
        sliceLayer("a", rectPoints(0, 0, 1280, 300)) + sliceLayer("b", rectPoints(0, 300, 640, 720));
    struct Case {
        const char* what;
        std::string size;
        double width, height;
    };
    // A written size is used only when both attributes are finite, positive and not absurd; 1e300
    // is rejected like zero, negative and non-finite values.
    const std::vector<Case> cases = {
        {"as written", "<CurrentCompositionTextureSize width=\"3840\" height=\"2160\"/>", 3840, 2160},
        {"missing: the largest slice corner", "", 1280, 720},
        {"no height attribute", "<CurrentCompositionTextureSize width=\"3840\"/>", 1280, 720},
        {"zero", "<CurrentCompositionTextureSize width=\"0\" height=\"2160\"/>", 1280, 720},
        {"negative", "<CurrentCompositionTextureSize width=\"-5\" height=\"-5\"/>", 1280, 720},
        {"not finite", "<CurrentCompositionTextureSize width=\"inf\" height=\"nan\"/>", 1280, 720},
        {"absurd", "<CurrentCompositionTextureSize width=\"1e300\" height=\"1080\"/>", 1280, 720},
    };
    for (const Case& c : cases) {
        auto set = read(oneScreen(layers, c.size));
        ASSERT_TRUE(set) << c.what;
        EXPECT_EQ(set->width, c.width) << c.what;
        EXPECT_EQ(set->height, c.height) << c.what;
    }
    // Slices entirely left of and above the origin: the usual HD size.
    auto negative = read(oneScreen(sliceLayer("n", rectPoints(-500, -400, -100, -50))));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->width, 1920);
    EXPECT_EQ(negative->height, 1080);
}

struct HashFacts {
    std::string screenValue;              // the one-slice file's screen name, as written
    std::string contourPoint, movedPoint; // a contour point of the preset's second slice
    double movedX;
};

// hash is read with load(), so it is an atomic. A screen rename must keep the hash, while a corner
// moved by 0.1, a slice rename or a new composition height must change it.
void checkHash(const std::string& oneSlice, const std::string& preset, const HashFacts& f) {
    auto base = read(oneSlice);
    ASSERT_TRUE(base);
    uint64_t hash = base->hash.load();

    auto renamedScreen = read(replaced(oneSlice, "value=\"" + f.screenValue + "\"", "value=\"Main Wall\""));
    ASSERT_TRUE(renamedScreen);
    EXPECT_EQ(renamedScreen->slices[0].screenName, "Main Wall");
    EXPECT_EQ(renamedScreen->hash.load(), hash);

    // This corner literal must appear verbatim in the one-slice fixture's text.
    const std::string corner = "<v x=\"371\" y=\"176\"/>";
    auto moved = read(replaced(oneSlice, corner, "<v x=\"371.1\" y=\"176\"/>"));
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->hash.load(), hash);

    auto renamedSlice = read(replaced(oneSlice, "value=\"Slice 2\"", "value=\"Slice 3\""));
    ASSERT_TRUE(renamedSlice);
    EXPECT_NE(renamedSlice->hash.load(), hash);

    auto resized =
        read(replaced(oneSlice, "width=\"1920\" height=\"1080\"", "width=\"1920\" height=\"1200\""));
    ASSERT_TRUE(resized);
    EXPECT_NE(resized->hash.load(), hash);

    // A polygon contour point moved by 0.1 px (a later layer repeats the
    // contour; both move, so it stays a repeat).
    auto faces = read(preset);
    // replacedAll moves every copy of the point, so the later layer still repeats the first and is
    // still removed. Both reads therefore list the same slices.
    auto facesMoved = read(test::replacedAll(preset, f.contourPoint, f.movedPoint));
    ASSERT_TRUE(faces && facesMoved);
    ASSERT_EQ(sliceNames(*facesMoved), sliceNames(*faces));
    EXPECT_EQ(facesMoved->slices[1].polygon[0].x, f.movedX);
    EXPECT_NE(faces->hash.load(), facesMoved->hash.load());
}

TEST(SliceSetModel, HashFollowsNamesAndOutlinesOnly) {
    // The screen name literal is split after the hex escapes because a hex escape consumes every
    // following hex digit, and the next letter, 'c', is one.
    checkHash(fixture(test::kEte), fixture(test::kStage),
              {"\xc3\x89"
               "cran Plafond",
               "<v x=\"660\" y=\"310\"/>", "<v x=\"660.1\" y=\"310\"/>", 660.1});
}

TEST(SliceSetRealFiles, HashFollowsNamesAndOutlinesOnly) {
    KT_NEED_REAL_HOST_FILES();
    checkHash(test::realFixture(test::kDecke), test::realFixture(test::kTwoFaces),
              {"Screen 1", "<v x=\"842.168212890625\" y=\"1027.524658203125\"/>",
               "<v x=\"842.268212890625\" y=\"1027.524658203125\"/>", 842.268212890625});
}

// The name is the last path component, split on either '/' or '\', without its extension, which is
// stripped whatever its case. A path counts as live when it contains "Preferences", compared with
// case, anywhere, even inside "/Preferences-backup". The mtime always comes from the ConfigFile.
TEST(SliceSetModel, NameAndLiveFlagComeFromThePath) {
    struct Case {
        std::string path;
        std::string name;
        bool live;
    };
    const std::vector<Case> cases = {
        {"/d/Resolume Arena/Preferences/AdvancedOutput.xml", "AdvancedOutput", true},
        {"C:\\Users\\u\\Documents\\Resolume Arena\\Presets\\Advanced Output\\Stage.XML", "Stage", false},
        {"/Preferences-backup/Resolume Arena/Presets/Advanced Output/Old.xml", "Old", true},
        {"/d/preferences/x.xml", "x", false}, // the test is case-sensitive
        {"/d/abc", "abc", false},             // shorter than four bytes: kept whole
    };
    const std::string text = oneScreen(sliceLayer("s", rectPoints(0, 0, 10, 10)));
    for (const Case& c : cases) {
        auto set = readSliceSet(ConfigFile{c.path, 42, 7}, text);
        ASSERT_TRUE(set) << c.path;
        EXPECT_EQ(set->path, c.path);
        EXPECT_EQ(set->name, c.name) << c.path;
        EXPECT_EQ(set->isLive, c.live) << c.path;
        EXPECT_EQ(set->mtime, 42);
    }
}

// paramValue searches Params groups by exact, case-sensitive group name and children by their name
// attribute; the tag here is P. The first matching child wins, "first" rather than "second". The
// search carries on into a later group with the same name. A first match lacking a value ends the
// search without a result.
TEST(SliceSetModel, ParamLookupAndNumbers) {
    std::vector<XmlNode> nodes;
    ASSERT_TRUE(
        parseXml("<n><Params name=\"Other\"><P name=\"Name\" value=\"wrong group\"/></Params>"
                 "<Params name=\"G\"><P name=\"Name\" value=\"first\"/><P name=\"Name\" value=\"second\"/>"
                 "<P name=\"Novalue\"/><P name=\"Novalue\" value=\"later\"/></Params>"
                 "<Params name=\"G\"><P name=\"Late\" value=\"from the second group\"/></Params></n>",
                 nodes));
    struct Case {
        const char* group;
        const char* param;
        bool found;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"G", "Name", true, "first"},
        {"G", "Novalue", false, ""}, // the first match without a value ends the search
        {"G", "Late", true, "from the second group"},
        {"G", "Missing", false, ""},
        {"g", "Name", false, ""},
    };
    for (const Case& c : cases) {
        ParamValue p = paramValue(nodes, 1, c.group, c.param);
        EXPECT_EQ(p.found, c.found) << c.group << "/" << c.param;
        EXPECT_EQ(p.text, c.text) << c.group << "/" << c.param;
    }

    struct Number {
        const char* text;
        double value; // NaN: not a usable number
    };
    // Leading whitespace and a leading '+' are accepted, and reading stops at the first character
    // that does not fit: "1e3xyz" gives 1000 and "1,5" gives 1. "0x10" stops at the x and gives 0.
    // Empty text, letters or "--1" give 0, and an overflow such as 1e999 gives a non-finite value.
    const std::vector<Number> numbers = {
        {"12.5", 12.5}, {" \t-7.152557373046875e-07", -7.152557373046875e-07},
        {"+3", 3},      {"1e3xyz", 1000},
        {"", 0},        {"abc", 0},
        {"0x10", 0},    {"1,5", 1},
        {"--1", 0},     {"1e999", NAN},
    };
    for (const Number& n : numbers) {
        double got = readNumber(n.text);
        // A NaN expectation accepts any non-finite result, including infinity.
        if (std::isnan(n.value)) {
            EXPECT_FALSE(std::isfinite(got)) << n.text;
        } else {
            EXPECT_EQ(got, n.value) << n.text;
        }
    }
}

// Cuts a preset at many places, flips bytes and feeds noise: every result is
// either no set or a set with finite, positive geometry.
void checkHostile(const std::string& faces) {
    std::vector<std::string> inputs;
    // Prefixes every size/97+1 bytes, about 98 of them, starting with the empty string.
    for (size_t cut = 0; cut < faces.size(); cut += faces.size() / 97 + 1)
        inputs.push_back(faces.substr(0, cut));
    // The fixed seed 7 makes the same 40 flipped copies and 40 noise blocks of 4096 bytes on every
    // run.
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        std::string flipped = faces;
        // Each copy has 50 random positions overwritten with random bytes.
        for (int k = 0; k < 50; ++k) flipped[rng() % flipped.size()] = static_cast<char>(rng());
        inputs.push_back(flipped);
        std::string noise(4096, '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        inputs.push_back(noise);
    }
    // Long runs of tag openers and entity starts, plus one huge attribute made of '&', test the
    // parser on long unterminated input.
    inputs.push_back(std::string(100000, '<'));
    inputs.push_back(std::string(100000, '&'));
    inputs.push_back("<a v=\"" + std::string(100000, '&') + "\"/>");
    for (const std::string& input : inputs) {
        auto set = read(input);
        if (!set) continue;
        EXPECT_TRUE(std::isfinite(set->width) && set->width > 0);
        EXPECT_TRUE(std::isfinite(set->height) && set->height > 0);
        for (const Slice& s : set->slices) {
            // Any slice that does get through must still have at least three outline points, be at
            // least half a pixel wide and have finite bounds.
            EXPECT_GE(s.polygon.size(), 3u);
            EXPECT_GE(s.boundsMax.x - s.boundsMin.x, 0.5);
            EXPECT_TRUE(std::isfinite(s.boundsMin.x) && std::isfinite(s.boundsMax.y));
        }
    }
}

TEST(SliceSetModel, HostileAndBrokenFilesNeverCrash) {
    checkHostile(fixture(test::kStage));
    // Screens nested past the search depth are not reached.
    std::string deep;
    // Twenty nested elements put the Screen beyond the depth the reader searches, so no set comes
    // back.
    for (int i = 0; i < 20; ++i) deep += "<d>";
    EXPECT_FALSE(
        read(deep + "<Screen><layers>" + sliceLayer("s", rectPoints(0, 0, 10, 10)) + "</layers></Screen>"));
}

TEST(SliceSetRealFiles, HostileAndBrokenFilesNeverCrash) {
    KT_NEED_REAL_HOST_FILES();
    checkHostile(test::realFixture(test::kTwoFaces));
}

// The project's own files stand in for the real ones: where they share a
// feature they give the same sets, sizes and hashes.
TEST(SliceSetRealFiles, OwnFilesGiveWhatTheRealOnesGive) {
    KT_NEED_REAL_HOST_FILES();
    // Compares outlines point by point with exact equality, in order.
    auto samePolygon = [](const Slice& a, const Slice& b) {
        if (a.polygon.size() != b.polygon.size()) return false;
        for (size_t i = 0; i < a.polygon.size(); ++i)
            if (a.polygon[i].x != b.polygon[i].x || a.polygon[i].y != b.polygon[i].y) return false;
        return true;
    };

    // One screen with one slice and a mask: the same set.
    auto ete = read(fixture(test::kEte)), decke = read(test::realFixture(test::kDecke));
    ASSERT_TRUE(ete && decke);
    EXPECT_EQ(sliceNames(*ete), sliceNames(*decke));
    EXPECT_EQ(ete->width, decke->width);
    EXPECT_EQ(ete->height, decke->height);
    EXPECT_TRUE(samePolygon(ete->slices[0], decke->slices[0]));
    // Equal hashes show that the two files give identical geometry and names, since the screen
    // name does not enter the hash.
    EXPECT_EQ(ete->hash.load(), decke->hash.load());

    // The rig: the same size, as many slices of the same kinds, and the same
    // whole-frame slice first.
    auto stage = read(fixture(test::kStage)), faces = read(test::realFixture(test::kTwoFaces));
    ASSERT_TRUE(stage && faces);
    EXPECT_EQ(stage->width, faces->width);
    EXPECT_EQ(stage->height, faces->height);
    ASSERT_EQ(stage->slices.size(), faces->slices.size());
    for (size_t i = 0; i < stage->slices.size(); ++i)
        EXPECT_EQ(stage->slices[i].isPolygon, faces->slices[i].isPolygon) << i;
    EXPECT_TRUE(samePolygon(stage->slices[0], faces->slices[0]));

    // Files without slices of their own: no set, the same size and hash.
    const std::pair<const char*, const char*> empty[] = {{test::kPixelMap, test::kDmx},
                                                         {test::kLegacy, test::kRealLegacy},
                                                         {test::kArenaLive, test::kArenaLive},
                                                         {test::kAvenueLive, test::kAvenueLive}};
    for (const auto& [own, real] : empty) {
        SliceSet a, b;
        // fillSliceSet must succeed on both files even though neither holds slices.
        ASSERT_TRUE(fillSliceSet(a, fixture(own)) && fillSliceSet(b, test::realFixture(real))) << own;
        EXPECT_EQ(a.slices.size(), b.slices.size()) << own;
        EXPECT_EQ(a.width, b.width) << own;
        EXPECT_EQ(a.height, b.height) << own;
        EXPECT_EQ(a.hash.load(), b.hash.load()) << own;
    }

    // The Arena live file takes its preset's slices, in both trees; the
    // Avenue one points at a preset that is missing in both.
    for (bool real : {false, true}) {
        test::HostHome home;
        const std::string preset = real ? test::kTwoFaces : test::kStage;
        auto load = real ? test::realFixture : test::fixture;
        // put returns the full path of the written file, which the live set must report as
        // presetPath.
        const std::string presetPath = home.put(preset, load(preset), 100);
        const std::string live = home.put(test::kArenaLive, load(test::kArenaLive), 200);
        const std::string avenue = home.put(test::kAvenueLive, load(test::kAvenueLive), 300);
        // The live file's set takes its name from the live file's path, and its hash equals that
        // of the preset read directly.
        auto set = loadSliceSet(ConfigFile{live, 200, 0});
        ASSERT_TRUE(set) << real;
        EXPECT_EQ(set->name, "AdvancedOutput");
        EXPECT_EQ(set->presetPath, presetPath);
        EXPECT_EQ(set->hash.load(), read(load(preset))->hash.load()) << real;
        // The Avenue live file names a preset that was never written here, so loading it gives
        // null.
        EXPECT_FALSE(loadSliceSet(ConfigFile{avenue, 300, 0})) << real;
    }
}

TEST(SliceSetModel, SliceCountIsBounded) {
    std::string layers;
    // Each slice is one unit wider than the last, so none is dropped as a repeat of an earlier
    // one.
    for (size_t i = 0; i < kMaxSlicesPerSet + 10; ++i)
        layers += sliceLayer("s", rectPoints(0, 0, 10.0 + i, 10));
    // t1 and t2 differ in width (1 and 2) and are at least half a pixel wide, so both would be
    // accepted if no limit applied.
    std::string second = "<Screen><layers>" + sliceLayer("t1", rectPoints(0, 0, 1, 99999)) +
                         sliceLayer("t2", rectPoints(0, 0, 2, 99999)) + "</layers></Screen>";
    auto set = read("<screens><Screen><layers>" + layers + "</layers></Screen>" + second + "</screens>");
    ASSERT_TRUE(set);
    // The first screen stops at the limit; a later screen again stops after
    // its first accepted slice.
    ASSERT_EQ(set->slices.size(), kMaxSlicesPerSet + 1);
    // t1 is the last slice kept, so t2 was cut off.
    EXPECT_EQ(set->slices.back().name, "t1");
}

} // namespace
} // namespace kt
