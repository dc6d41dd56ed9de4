// The operating-system services that the programs hosting the plugins need
// (ktool, the tests, the benchmarks): loading a plugin library, starting
// child processes, finding a program. Implemented once per system in
// tools/posix/ and tools/win32/; no other file of tools/, tests/ or bench/
// calls the system for these. The headless GL context is the other such
// service (tools/headless_gl.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kt::platform {

// Loads a shared library by path and keeps it loaded until the process ends.
// Null with `error` set to the system's own text on failure.
void* loadLibrary(const std::string& path, std::string& error);
// An exported symbol of a loaded library, or null.
void* librarySymbol(void* library, const char* name);
// Drops one reference to a library, as a host that unloads a plugin does
// (the system may keep it mapped); true when the system accepted it.
bool unloadLibrary(void* library);
// Whether the library at `path` is mapped in this process, without loading it.
bool libraryIsMapped(const std::string& path);

// Whether a file (not a folder or a device) exists at the path.
bool isRegularFile(const std::string& path);

// Full path of a program found on the PATH ("ffmpeg" finds "ffmpeg.exe" on
// Windows), or empty.
std::string findProgram(const std::string& name);

// The program's arguments as UTF-8 (argv[0] first). On Windows they are
// read as UTF-16 from the system, since main's argv holds them in the
// active code page; elsewhere argv is returned as it is.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// An environment variable of this process; nullopt when it is unset.
std::optional<std::string> environmentVariable(const std::string& name);
// Sets an environment variable of this process, or removes it for nullopt.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// This process's identifier.
int processId();
// Whether standard error is an interactive terminal.
bool stderrIsTerminal();

// A program started without a shell (no argument is interpreted), reading
// its standard input from this process.
class ChildInput {
public:
    ChildInput() = default;
    ~ChildInput();
    ChildInput(const ChildInput&) = delete;
    ChildInput& operator=(const ChildInput&) = delete;

    // argv[0] is the program's path. With `errorPath` the child's standard
    // error goes to that file (created or emptied) instead of ours. False
    // when it cannot be started.
    bool start(const std::vector<std::string>& argv, const std::string& errorPath = std::string());
    // Writes all bytes; false once the child stopped reading.
    bool write(const void* data, size_t bytes);
    // Closes the child's input and waits for it; true when it exited with 0.
    bool finish();
    // Ends the child at once, wherever it is (SIGKILL, TerminateProcess), and
    // waits for it to be gone.
    void kill();

private:
    // The pipe's writing end and the child: a descriptor and a process id,
    // or two handles; -1 when none.
    intptr_t input = -1;
    intptr_t process = -1;
};

struct CommandRun {
    int status = -1;    // exit code; -1 when the command did not exit normally
    std::string output; // standard output, and standard error when asked for
};
// Runs a command line through the system's shell and captures what it prints.
CommandRun runCommandLine(const std::string& commandLine, bool withStderr);

} // namespace kt::platform
