// File access: whole and partial reads, atomic replacement, listings,
// folder creation and file times.
#include "support/files.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kt::joinPath;
using kt::test::makeTempDir;
using kt::test::writeBytes;

std::string bytesOf(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

std::string contentsOf(const std::string& path) {
    std::vector<uint8_t> data;
    if (!kt::readFile(path, data, 1 << 20)) return "<unreadable>";
    return bytesOf(data);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void setTime(const std::string& path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)seconds;
    times[0].tv_nsec = times[1].tv_nsec = 999999999; // fractions are dropped
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(ReadFile, SizeLimitAndContents) {
    const std::string dir = makeTempDir("readfile");
    struct Case {
        const char* what;
        size_t size;
        uint64_t maxSize;
        bool ok;
    } cases[] = {
        {"empty file", 0, 10, true},
        {"empty file, zero maximum", 0, 0, true},
        {"below the maximum", 7, 10, true},
        {"exactly the maximum", 10, 10, true},
        {"one byte over the maximum", 11, 10, false},
        {"over a zero maximum", 1, 0, false},
    };
    for (const Case& c : cases) {
        std::string content;
        for (size_t i = 0; i < c.size; ++i) content += (char)('a' + i % 26);
        const std::string path = joinPath(dir, "f");
        ASSERT_TRUE(writeBytes(path, content));
        std::vector<uint8_t> out = {1, 2, 3}; // emptied first, whatever the result
        EXPECT_EQ(kt::readFile(path, out, c.maxSize), c.ok) << c.what;
        EXPECT_EQ(bytesOf(out), c.ok ? content : std::string()) << c.what;
    }
}

// What is not a readable regular file gives false and an empty buffer, and
// a FIFO with no writer does not block the caller.
TEST(ReadFile, RefusesWhatIsNotARegularFile) {
    const std::string dir = makeTempDir("readfile");
    const std::string fifo = joinPath(dir, "fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {joinPath(dir, "missing"), dir, fifo, std::string()}) {
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_FALSE(kt::readFile(path, out, 1 << 20)) << path;
        EXPECT_TRUE(out.empty()) << path;
        out = {1, 2, 3};
        EXPECT_FALSE(kt::readFileRange(path, 0, 4, out)) << path;
        EXPECT_TRUE(out.empty()) << path;
    }
}

TEST(ReadFileRange, FullAndShortReads) {
    const std::string dir = makeTempDir("range");
    const std::string path = joinPath(dir, "digits");
    ASSERT_TRUE(writeBytes(path, "0123456789"));
    struct Case {
        uint64_t offset;
        uint32_t count;
        bool ok;
        std::string bytes;
    } cases[] = {
        {0, 4, true, "0123"},
        {6, 4, true, "6789"}, // ends exactly at the end
        {0, 10, true, "0123456789"},
        {8, 4, false, "89"},  // past the end: false with the bytes that were there
        {10, 1, false, ""},   // at the end
        {1000, 3, false, ""}, // far beyond the end
        {3, 0, true, ""},     // nothing asked, nothing missing
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out = {9, 9};
        EXPECT_EQ(kt::readFileRange(path, c.offset, c.count, out), c.ok) << c.offset << "+" << c.count;
        EXPECT_EQ(bytesOf(out), c.bytes) << c.offset << "+" << c.count;
    }
}

TEST(WriteFileAtomic, CreatesAndReplacesTheWholeFile) {
    const std::string dir = makeTempDir("atomic");
    const std::string path = joinPath(dir, "fontcache-v1.tsv");
    // Each write replaces everything before it, also with less or nothing.
    for (const std::string& content : {std::string("first version, rather long\n"), std::string("short"),
                                       std::string(), std::string("a\0b\tc", 5)}) {
        ASSERT_TRUE(kt::writeFileAtomic(path, content));
        EXPECT_EQ(contentsOf(path), content);
        EXPECT_FALSE(exists(path + ".tmp"));
    }
}

// A reader that opened the old file keeps reading the old bytes: the new file
// arrives under the name as one step instead of being written over the old one.
TEST(WriteFileAtomic, OpenReaderKeepsTheOldFile) {
    const std::string dir = makeTempDir("atomic");
    const std::string path = joinPath(dir, "data");
    ASSERT_TRUE(kt::writeFileAtomic(path, "old contents"));
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(kt::writeFileAtomic(path, "NEW"));
    char buffer[64] = {};
    ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    ::close(fd);
    EXPECT_EQ(std::string(buffer, n > 0 ? (size_t)n : 0), "old contents");
    EXPECT_EQ(contentsOf(path), "NEW");
}

TEST(WriteFileAtomic, StaleTemporaryFileIsOverwritten) {
    const std::string dir = makeTempDir("atomic");
    const std::string path = joinPath(dir, "data");
    ASSERT_TRUE(writeBytes(path + ".tmp", "leftover from an earlier failed write, longer than the new one"));
    ASSERT_TRUE(kt::writeFileAtomic(path, "fresh"));
    EXPECT_EQ(contentsOf(path), "fresh");
    EXPECT_FALSE(exists(path + ".tmp"));
}

// The rename onto the target fails; the target stays as it was. A read-only
// file or folder would not do here: the tests may run as root, whom permission
// bits do not stop. A non-empty folder in the target's place stops everyone.
TEST(WriteFileAtomic, FailedRenameLeavesTheTargetUntouched) {
    const std::string dir = makeTempDir("atomic");
    const std::string target = joinPath(dir, "target");
    ASSERT_TRUE(kt::makeDirs(target));
    ASSERT_TRUE(writeBytes(joinPath(target, "inside"), "keep me"));
    EXPECT_FALSE(kt::writeFileAtomic(target, "replacement"));
    EXPECT_TRUE(isFolder(target));
    EXPECT_EQ(contentsOf(joinPath(target, "inside")), "keep me");
    // The written temporary file is the only trace of the attempt.
    EXPECT_EQ(contentsOf(target + ".tmp"), "replacement");
}

TEST(WriteFileAtomic, FailuresBeforeTheRenameTouchNothing) {
    const std::string dir = makeTempDir("atomic");
    // The folder does not exist: nothing is created.
    const std::string missing = joinPath(joinPath(dir, "no-such-folder"), "file");
    EXPECT_FALSE(kt::writeFileAtomic(missing, "x"));
    EXPECT_FALSE(exists(joinPath(dir, "no-such-folder")));

    // A symbolic link at the temporary name must not redirect the write to
    // the file it points at.
    const std::string victim = joinPath(dir, "victim");
    ASSERT_TRUE(writeBytes(victim, "precious"));
    const std::string target = joinPath(dir, "target");
    ASSERT_TRUE(writeBytes(target, "old"));
    ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
    EXPECT_FALSE(kt::writeFileAtomic(target, "new"));
    EXPECT_EQ(contentsOf(victim), "precious");
    EXPECT_EQ(contentsOf(target), "old");

    EXPECT_FALSE(kt::writeFileAtomic("", "x"));
}

TEST(ListDir, EntriesAndHiddenNames) {
    const std::string dir = makeTempDir("listdir");
    ASSERT_TRUE(writeBytes(joinPath(dir, "a.ttf"), "abc"));
    ASSERT_TRUE(writeBytes(joinPath(dir, "empty.otf"), ""));
    ASSERT_TRUE(writeBytes(joinPath(dir, ".hidden"), "x"));
    ASSERT_TRUE(writeBytes(joinPath(dir, "..two-dots"), "x"));
    ASSERT_TRUE(kt::makeDirs(joinPath(dir, "sub")));
    ASSERT_TRUE(kt::makeDirs(joinPath(dir, ".hidden-folder")));
    ASSERT_TRUE(writeBytes(joinPath(joinPath(dir, "sub"), "nested.ttf"), "not listed"));
    ASSERT_EQ(::symlink("sub", joinPath(dir, "link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("a.ttf", joinPath(dir, "link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", joinPath(dir, "dangling").c_str()), 0);
    setTime(joinPath(dir, "a.ttf"), 1234567890);

    std::vector<kt::DirEntry> entries = kt::listDir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const kt::DirEntry& x, const kt::DirEntry& y) { return x.name < y.name; });
    struct Expected {
        std::string name;
        bool isDir;
        uint64_t size;
    } expected[] = {
        {"a.ttf", false, 3},     {"dangling", false, 7}, // the link itself: 7 bytes of target name
        {"empty.otf", false, 0}, {"link-to-file", false, 3}, {"link-to-folder", true, 0}, {"sub", true, 0},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].isDir, expected[i].isDir) << expected[i].name;
        EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
    }
    EXPECT_EQ(entries[0].mtime, 1234567890);

    EXPECT_TRUE(kt::listDir(joinPath(dir, "missing")).empty());
    EXPECT_TRUE(kt::listDir(joinPath(dir, "a.ttf")).empty());
    EXPECT_TRUE(kt::listDir("").empty());
}

TEST(MakeDirs, CreatesEveryLevel) {
    const std::string dir = makeTempDir("makedirs");
    const std::string a = joinPath(dir, "a"), ab = joinPath(a, "b"), abc = joinPath(ab, "c");
    EXPECT_TRUE(kt::makeDirs(abc));
    EXPECT_TRUE(isFolder(a) && isFolder(ab) && isFolder(abc));
    EXPECT_TRUE(kt::makeDirs(abc)); // already there
    EXPECT_TRUE(kt::makeDirs(dir));
    EXPECT_TRUE(kt::makeDirs(joinPath(dir, "x//y/"))); // doubled and trailing separators
    EXPECT_TRUE(isFolder(joinPath(joinPath(dir, "x"), "y")));
    EXPECT_FALSE(kt::makeDirs(""));
}

TEST(MakeDirs, FailsOnAFileInTheWay) {
    const std::string dir = makeTempDir("makedirs");
    const std::string file = joinPath(dir, "file");
    ASSERT_TRUE(writeBytes(file, "contents"));
    EXPECT_FALSE(kt::makeDirs(file));
    EXPECT_FALSE(kt::makeDirs(joinPath(file, "below")));
    EXPECT_EQ(contentsOf(file), "contents");
}

TEST(FileInfo, TimeAndSize) {
    const std::string dir = makeTempDir("fileinfo");
    const std::string file = joinPath(dir, "f");
    ASSERT_TRUE(writeBytes(file, "12345"));
    struct Case {
        std::string path;
        int64_t seconds;
        uint64_t size;
    } cases[] = {
        {file, 1700000000, 5},
        {file, -86400, 5}, // before 1970
        {dir, 1000000000, 0},
    };
    for (const Case& c : cases) {
        setTime(c.path, c.seconds);
        int64_t mtime = 0;
        uint64_t size = 99;
        EXPECT_TRUE(kt::fileInfo(c.path, mtime, size)) << c.path;
        EXPECT_EQ(mtime, c.seconds) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
    }
    int64_t mtime = 42;
    uint64_t size = 43;
    EXPECT_FALSE(kt::fileInfo(joinPath(dir, "missing"), mtime, size));
    EXPECT_FALSE(kt::fileInfo("", mtime, size));
    EXPECT_EQ(mtime, 42); // left unchanged on failure
    EXPECT_EQ(size, 43u);
}

} // namespace
