// Helpers shared by the test binaries: fixture locations, scratch folders,
// the plugin libraries and the headless GL context.
#pragma once

#include <gtest/gtest.h>
#include "tools/platform.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kt::test {

// The project's source folder and the shared folder beside it.
std::string sourceDir();
std::string sharedDir();
// Full path of a built plugin library ("glyphwave" or "typography").
std::string pluginPath(const std::string& name);
// A fresh, empty scratch folder unique to this process and call; removed at exit.
std::string makeTempDir(const std::string& tag = "kt");
// Writes bytes to a file, creating it; true on success.
bool writeBytes(const std::string& path, const std::string& bytes);
// The built command-line host, beside the plugin libraries.
std::string ktoolPath();

using kt::platform::CommandRun;
// Runs a shell command line and captures what it prints.
CommandRun runCommand(const std::string& commandLine, bool withStderr = true);
// The same with a UTF-8 locale (LC_ALL=C.UTF-8) for every program of the
// line, whatever this process's environment holds: the reference tools
// (hb-shape, fc-query, fc-list) read their arguments and print names through
// the locale's encoding, and without one hb-shape refuses a non-ASCII text.
CommandRun runUtf8Command(const std::string& commandLine, bool withStderr = true);

// Every Documents folder candidate, in order.
std::vector<std::string> allDocumentsFolders();

// Sets or unsets environment variables for the lifetime of the object, then
// restores them in reverse order.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            kt::platform::setEnvironmentVariable(it->first, it->second);
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        saved.emplace_back(name, kt::platform::environmentVariable(name));
        kt::platform::setEnvironmentVariable(name, value);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Catches what the system logs for the lifetime of the object: it installs
// itself as the host's log function (starting empty) and switches logging
// off again when it goes. Messages may arrive from any thread.
class LogCapture {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();
    // The messages so far, oldest first.
    std::vector<std::string> lines() const;
    void clear();
};

// Makes the process-wide headless GL 4.1 context current; false (and a
// message on stderr) when the machine cannot provide one.
bool glAvailable();

// True when the path names an existing file or folder.
bool fileExists(const std::string& path);

// The text in single quotes for a POSIX shell (a quote inside as '\'').
std::string shellQuote(const std::string& text);

// True inside `./run test` (KT_REQUIRE_ENV=1 in the environment): it installs
// the fonts and the GL driver and builds everything, so what they provide
// must be there.
bool environmentRequired();

} // namespace kt::test

// Stops the test when `condition` is false: a failure inside `./run test`,
// a skip saying what is missing when a test binary is run by hand.
#define KT_NEED(condition, missing)                                                                          \
    if (condition) {                                                                                         \
    } else if (kt::test::environmentRequired())                                                              \
        GTEST_FAIL() << "missing: " << missing                                                               \
                     << " (./run test installs and builds it, so this is a failure)";                        \
    else                                                                                                     \
        GTEST_SKIP() << "missing: " << missing
