// POSIX side of tools/platform.h.
#include "tools/platform.h"

#include "support/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kt::platform {

// Opens with RTLD_NOW so that unresolved symbols fail here rather than on a first call. RTLD_LOCAL
// keeps the library's symbols from resolving libraries loaded later. On failure it returns null
// and sets error; on success error is left as it was.
void* loadLibrary(const std::string& path, std::string& error) {
    // A bare file name would make dlopen search the library path instead.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null when no error is recorded, so a fixed text stands in.
        const char* text = dlerror();
        error = text ? text : "unknown error";
    }
    return library;
}

void* librarySymbol(void* library, const char* name) {
    // A null library gives null without calling dlsym.
    return library ? dlsym(library, name) : nullptr;
}

bool unloadLibrary(void* library) {
    // False for a null library and when dlclose reports failure.
    return library && dlclose(library) == 0;
}

bool libraryIsMapped(const std::string& path) {
    // RTLD_NOLOAD returns a handle only for a library already loaded and never loads one. The path
    // is used as given, unlike in loadLibrary, so a bare name goes through dlopen's search.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library) dlclose(library); // the reference RTLD_NOLOAD just took
    return library != nullptr;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts; any stat failure gives
    // false.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string findProgram(const std::string& name) {
    std::string path = kt::envVar("PATH");
    // Used when PATH is unset or empty.
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& dir : kt::split(path, ':')) {
        // An empty entry, as in "/bin::/usr/bin", means the current directory.
        std::string candidate = kt::joinPath(dir.empty() ? "." : dir, name);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // An empty string means no entry held an executable of that name.
    return "";
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An empty value gives an empty string, not nullopt, so unset and empty stay apart.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    // nullopt removes the variable; the overwrite flag 1 replaces an existing value.
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

int processId() {
    return (int)getpid();
}

bool stderrIsTerminal() {
    return isatty(2) != 0;
}

ChildInput::~ChildInput() {
    // Closes the pipe and waits for the child, so a started child is always reaped.
    if (input >= 0 || process > 0) finish();
}

bool ChildInput::start(const std::vector<std::string>& argv, const std::string& errorPath) {
    // Refuses a second start while a child is live, and an empty argv, which names no program.
    if (argv.empty() || process > 0) return false;
    // Everything the child needs is prepared before fork.
    std::vector<std::string> copy = argv;
    // The pointers point into copy, built before fork, so the child allocates nothing between fork
    // and exec.
    std::vector<char*> cargs;
    for (std::string& a : copy) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const char* errorFile = errorPath.empty() ? nullptr : errorPath.c_str();
    // A child that stops reading must give a failed write, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The read end becomes the child's stdin. Both original descriptors are closed, so the
        // child holds no write end; otherwise it would not see end of input after finish.
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        if (errorFile) {
            // O_CLOEXEC closes this descriptor at exec while the dup2 copy on 2 stays open. If
            // open fails, the child keeps the inherited stderr.
            const int fd = open(errorFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) dup2(fd, 2);
        }
        // execv does not search PATH, so argv[0] must be a path. _exit skips the parent's atexit
        // handlers and stdio buffers, and finish then reports false for 127.
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(fds[0]);
    input = fds[1];
    process = pid;
    return true;
}

bool ChildInput::write(const void* data, size_t bytes) {
    // False before start and after finish.
    if (input < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = ::write((int)input, p, bytes);
        // A partial write advances: 10000 bytes with 4096 written leaves 5904 for the next turn.
        // EINTR retries. With SIGPIPE ignored, a closed reader gives an error and false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= (size_t)n;
    }
    return true;
}

bool ChildInput::finish() {
    // Closing the write end gives the child end of input. waitpid then blocks until the child
    // exits.
    if (input >= 0) close((int)input);
    input = -1;
    if (process <= 0) return false;
    int status = 0;
    while (waitpid((pid_t)process, &status, 0) < 0 && errno == EINTR) {
    }
    process = -1;
    // True only for a normal exit with code 0; death by a signal, as after kill, gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ChildInput::kill() {
    // SIGKILL comes first so that finish's wait does not block on a child that would not stop.
    if (process > 0) ::kill((pid_t)process, SIGKILL);
    finish();
}

CommandRun runCommandLine(const std::string& commandLine, bool withStderr) {
    CommandRun r;
    // The shell redirection either merges stderr into output or discards it.
    FILE* pipe = popen((commandLine + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    const int status = pclose(pipe);
    // -1 when the command did not exit normally.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace kt::platform
