#include "tests/common/common.h"

#include "tools/headless_gl.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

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
    std::string dir =
        (base / (tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++))).string();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    std::lock_guard<std::mutex> lock(tempMutex);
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
    return (bool)f;
}

std::string ktoolPath() {
    return std::string(KT_PLUGIN_DIR) + "/ktool";
}

CommandRun runCommand(const std::string& commandLine, bool withStderr) {
    CommandRun r;
    FILE* pipe = popen((commandLine + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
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

} // namespace kt::test
