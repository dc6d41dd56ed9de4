// Helpers for the host-slice tests: the real host files, a scratch Documents
// folder laid out as the host keeps it, and file times set by hand.
#pragma once

#include "slices/slice_set.h"
#include "slices/xml.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace kt::test {

// The project's own advanced-output files, laid out as the host keeps them
// below a Documents folder.
inline std::string hostXmlDir() {
    return sourceDir() + "/tests/fixtures/host-xml";
}

// Real host files beside the repository, when that folder is there: an extra
// check on top of the project's own files.
inline std::string realHostXmlDir() {
    return sharedDir() + "/fixtures/host-xml";
}
inline bool haveRealHostFiles() {
    return fileExists(realHostXmlDir());
}
#define KT_NEED_REAL_HOST_FILES()                                                                            \
    if (!kt::test::haveRealHostFiles())                                                                      \
    GTEST_SKIP() << "no real host files at " << kt::test::realHostXmlDir() << " (an optional extra check)"

inline std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A file of the project's own host fixtures, by path below host-xml.
inline std::string fixture(const std::string& relative) {
    std::string text = readText(hostXmlDir() + "/" + relative);
    EXPECT_FALSE(text.empty()) << "missing fixture " << relative;
    return text;
}

// A real host file, by path below the real host-xml folder.
inline std::string realFixture(const std::string& relative) {
    std::string text = readText(realHostXmlDir() + "/" + relative);
    EXPECT_FALSE(text.empty()) << "missing real host file " << relative;
    return text;
}

// The project's own files. "Stage Left": four screens (two off, one of them
// hidden, one whose layers are all off), slices and polygons with contours,
// repeated areas, a mask, coordinates outside the composition and in
// exponent notation. "Décor Été": one screen, one slice and one mask,
// non-ASCII names. "pixel map": DMX screens and slices with rotated rects.
// The Arena live file points at "Stage Left"; the Avenue one at a preset
// that is not there. "legacy/Club.xml": the old preset format, CRLF.
inline const char* kStage = "Resolume Arena/Presets/Advanced Output/Stage Left.xml";
inline const char* kEte = "Resolume Arena/Presets/Advanced Output/D\xc3\xa9"
                          "cor \xc3\x89t\xc3\xa9.xml";
inline const char* kPixelMap = "Resolume Arena/Presets/Advanced Output/pixel map.xml";
inline const char* kArenaLive = "Resolume Arena/Preferences/AdvancedOutput.xml";
inline const char* kAvenueLive = "Resolume Avenue/Preferences/AdvancedOutput.xml";
inline const char* kLegacy = "legacy/Club.xml";
inline const char* kEteName = "D\xc3\xa9"
                              "cor \xc3\x89t\xc3\xa9";

// The real files (their live files sit at the same paths as ours).
inline const char* kTwoFaces = "Resolume Arena/Presets/Advanced Output/2 Faces.xml";
inline const char* kDecke = "Resolume Arena/Presets/Advanced Output/Decke Fl\xc3\xa4"
                            "che.xml";
inline const char* kDmx = "Resolume Arena/Presets/Advanced Output/example.xml";
inline const char* kRealLegacy = "legacy/SVG.xml";

// `text` with the first occurrence of `from` replaced; fails the test when
// `from` is not there, so a fixture edit can never silently do nothing.
inline std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "not in the text: " << from;
    if (at == std::string::npos) return text;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// Every occurrence replaced; at least one must be there.
inline std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "not in the text: " << from;
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

inline void setMtime(const std::string& path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A scratch home folder whose "Documents" holds host folders.
struct HostHome {
    std::string home = makeTempDir("kt-slices");
    std::string documents = home + "/Documents";

    // Writes `bytes` at `relative` below Documents (folders created) and sets
    // its time; returns the full path.
    std::string put(const std::string& relative, const std::string& bytes, int64_t mtime) {
        std::string path = documents + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(writeBytes(path, bytes)) << path;
        setMtime(path, mtime);
        return path;
    }
    // Copies a fixture to the same place below Documents.
    std::string copy(const std::string& relative, int64_t mtime) {
        return put(relative, fixture(relative), mtime);
    }
    std::string path(const std::string& relative) const { return documents + "/" + relative; }
};

inline std::vector<std::string> sliceNames(const SliceSet& set) {
    std::vector<std::string> names;
    for (const Slice& s : set.slices) names.push_back(s.name);
    return names;
}

} // namespace kt::test
