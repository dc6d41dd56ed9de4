/*
 * Test helpers that build paths from build-time macros, make per-process temporary directories
 * deleted at exit, run shell commands through the platform layer, probe the environment and
 * headless OpenGL, and collect host log messages. Temporary directories and captured messages each
 * live in a file-wide list guarded by its own mutex. LogCapture routes the host log into its list
 * while an instance is alive.
 */
#include "tests/common/common.h"

#include "support/files.h"
#include "support/log.h"

#include "tools/headless_gl.h"
#include "tools/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace kt::test {

std::string sourceDir() {
    return KT_SOURCE_DIR;
}
std::string sharedDir() {
    return KT_SHARED_DIR;
}

std::string pluginPath(const std::string& name) {
    return std::string(KT_PLUGIN_DIR) + "/" + name + KT_PLUGIN_SUFFIX;
}

namespace {
std::mutex tempMutex;
// Allocated on first use and never freed, so the exit handler can still read it.
std::vector<std::string>* tempDirs = nullptr;
void removeTempDirs() {
    if (!tempDirs) return;
    for (const std::string& d : *tempDirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}
} // namespace

std::string makeTempDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // The process id separates concurrent test runs, and the counter separates calls within one
    // run: tag "gl", pid 1234 and a counter at 0 give "<temp>/gl-1234-0".
    std::string dir =
        (base / (tag + "-" + std::to_string(kt::platform::processId()) + "-" + std::to_string(counter++)))
            .string();
    std::error_code ec;
    // Clears leftovers from an earlier process that had the same id. Errors are ignored through
    // ec.
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    std::lock_guard<std::mutex> lock(tempMutex);
    // Only the first call allocates the list and registers the cleanup, under the lock.
    if (!tempDirs) {
        tempDirs = new std::vector<std::string>();
        std::atexit(removeTempDirs);
    }
    tempDirs->push_back(dir);
    return dir;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    // True only if the file opened and the whole write succeeded.
    return (bool)f;
}

std::string ktoolPath() {
    return std::string(KT_PLUGIN_DIR) + "/ktool" + KT_EXE_SUFFIX;
}

CommandRun runCommand(const std::string& commandLine, bool withStderr) {
    return kt::platform::runCommandLine(commandLine, withStderr);
}

CommandRun runUtf8Command(const std::string& commandLine, bool withStderr) {
    return runCommand("export LC_ALL=C.UTF-8; " + commandLine, withStderr);
}

std::vector<std::string> allDocumentsFolders() {
    std::vector<std::string> list;
    // Stops at the first empty folder and takes at most 16.
    for (int i = 0; i < 16; ++i) {
        std::string d = kt::documentsFolder(i);
        if (d.empty()) break;
        list.push_back(d);
    }
    return list;
}

std::string shellQuote(const std::string& text) {
    std::string q = "'";
    // Each quote closes, escapes and reopens, so it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool environmentRequired() {
    const char* v = std::getenv("KT_REQUIRE_ENV");
    return v && std::string(v) == "1";
}

bool glAvailable() {
    std::string error;
    if (kt::sharedHeadlessGl(&error)) return true;
    std::fprintf(stderr, "no headless OpenGL 4.1 context: %s\n", error.c_str());
    return false;
}

namespace {
std::mutex capturedMutex;
std::vector<std::string> captured;
void captureMessage(const char* message) {
    std::lock_guard<std::mutex> lock(capturedMutex);
    captured.emplace_back(message);
}
} // namespace

// Drops lines left by an earlier capture. The destructor sets the host log to nullptr.
LogCapture::LogCapture() {
    clear();
    kt::setHostLog(captureMessage);
}
LogCapture::~LogCapture() {
    kt::setHostLog(nullptr);
}
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(capturedMutex);
    return captured;
}
void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(capturedMutex);
    captured.clear();
}

} // namespace kt::test
