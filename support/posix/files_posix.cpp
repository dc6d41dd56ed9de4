// The POSIX side of support/files.h, for Linux and macOS. Paths are UTF-8
// byte strings, which is what these systems take directly, so nothing is
// converted here. Every file descriptor is opened close-on-exec because the
// code runs inside the host's process.
#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kt {

namespace {

// Largest piece handed to one read or write call.
constexpr size_t kIoPiece = 0x40000000;

// An absolute folder from an environment variable, or empty. Relative values
// are ignored, as the XDG base-directory rules ask.
std::string absoluteEnv(const char* name) {
    std::string v = envVar(name);
    if (v.empty() || v[0] != '/') return std::string();
    return v;
}

std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Per-user configuration folder: XDG_CONFIG_HOME or "~/.config".
std::string configHome() {
    std::string dir = absoluteEnv("XDG_CONFIG_HOME");
    if (!dir.empty()) return dir;
    return joinPath(homeFolder(), ".config");
}

#if !defined(__APPLE__)
// The Documents folder named in the user's "user-dirs.dirs": the last
// XDG_DOCUMENTS_DIR line, with a leading $HOME expanded. The value is either
// "$HOME/..." or an absolute path; anything else is ignored. A value equal to
// the home folder itself means the user has no Documents folder.
std::string xdgDocumentsFolder() {
    std::vector<uint8_t> bytes;
    if (!readFile(joinPath(configHome(), "user-dirs.dirs"), bytes, 0x10000)) return std::string();
    const std::string home = homeFolder();
    const std::string text(bytes.begin(), bytes.end());
    const std::string key = "XDG_DOCUMENTS_DIR";
    std::string found;
    for (const std::string& rawLine : split(text, '\n')) {
        std::string line = trim(rawLine);
        if (line.compare(0, key.size(), key) != 0) continue;
        size_t i = key.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '"') continue;
        ++i;
        std::string value;
        bool closed = false;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && i + 1 < line.size()) c = line[++i];
            value += c;
        }
        if (!closed) continue;
        const std::string homeVar = "$HOME";
        if (value.compare(0, homeVar.size(), homeVar) == 0 &&
            (value.size() == homeVar.size() || value[homeVar.size()] == '/')) {
            found = stripTrailingSlashes(home) + value.substr(homeVar.size());
        } else if (!value.empty() && value[0] == '/') {
            found = value;
        }
    }
    if (found.empty()) return found;
    found = stripTrailingSlashes(found);
    if (found == stripTrailingSlashes(home)) return std::string();
    return found;
}
#endif

// Opens an existing regular file for reading. FIFOs, devices and folders are
// refused; O_NONBLOCK keeps the open of a FIFO from waiting for a writer and
// has no effect on regular files.
int openRegularForRead(const std::string& path, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Flushes a file's data to the disk itself (on macOS fsync alone stops at
// the drive's cache). File systems without the call count as flushed.
bool flushToDisk(int fd) {
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    if (::fsync(fd) == 0) return true;
    return errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}

std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void fillTimes(const struct stat& st, int64_t& mtime, uint64_t& size) {
    mtime = (int64_t)st.st_mtime;
    size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
}

} // namespace

char pathSeparator() {
    return '/';
}

std::string envVar(const char* name) {
    if (!name) return std::string();
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string homeFolder() {
    std::string home = envVar("HOME");
    if (!home.empty()) return home;
    // No HOME (a host started by a service manager): ask the user database.
    long bufSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufSize <= 0) bufSize = 16384;
    std::vector<char> buf((size_t)bufSize);
    struct passwd pw;
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0]) {
        return result->pw_dir;
    }
    return "/";
}

std::string knownFolder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::Documents:
#if defined(__APPLE__)
        return joinPath(homeFolder(), "Documents");
#else
        return xdgDocumentsFolder();
#endif
    case KnownFolder::RoamingAppData:
#if defined(__APPLE__)
        return joinPath(joinPath(homeFolder(), "Library"), "Application Support");
#else
        return configHome();
#endif
    }
    return std::string();
}

std::string roamingAppDataFolder() {
    return knownFolder(KnownFolder::RoamingAppData);
}

std::vector<std::string> fontFolders() {
    const std::string home = homeFolder();
#if defined(__APPLE__)
    return {"/System/Library/Fonts", "/Library/Fonts", joinPath(joinPath(home, "Library"), "Fonts")};
#else
    std::string dataHome = absoluteEnv("XDG_DATA_HOME");
    if (dataHome.empty()) dataHome = joinPath(joinPath(home, ".local"), "share");
    return {"/usr/share/fonts", "/usr/local/share/fonts", joinPath(dataHome, "fonts"),
            joinPath(home, ".fonts")};
#endif
}

bool fileInfo(const std::string& path, int64_t& mtime, uint64_t& size) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    fillTimes(st, mtime, size);
    return true;
}

// Creates the folder named by every prefix that ends before a '/', then the
// whole path. The root needs no creating, so a leading '/' is skipped.
bool makeDirs(const std::string& path) {
    if (path.empty()) return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (path[i - 1] == '/') continue; // "a//b": that prefix is done already
            ::mkdir(path.substr(0, i).c_str(), 0777);
        }
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxSize) {
    out.clear();
    struct stat st;
    int fd = openRegularForRead(path, st);
    if (fd < 0) return false;
    const uint64_t size = (uint64_t)st.st_size;
    if (size > maxSize || size > (uint64_t)SIZE_MAX) {
        ::close(fd);
        return false;
    }
    try {
        out.resize((size_t)size);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        out.clear();
        return false;
    }
    uint64_t done = 0;
    while (done < size) {
        size_t piece = (size_t)std::min<uint64_t>(size - done, kIoPiece);
        ssize_t n = ::read(fd, out.data() + done, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (uint64_t)n;
    }
    ::close(fd);
    return done == size;
}

bool readFileRange(const std::string& path, uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
    out.clear();
    struct stat st;
    int fd = openRegularForRead(path, st);
    if (fd < 0) return false;
    if (offset > (uint64_t)INT64_MAX) {
        ::close(fd);
        return false;
    }
    try {
        out.resize(count);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        out.clear();
        return false;
    }
    size_t done = 0;
    bool failed = false;
    while (done < count) {
        ssize_t n = ::pread(fd, out.data() + done, count - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += (size_t)n;
    }
    ::close(fd);
    if (failed) {
        out.clear();
        return false;
    }
    out.resize(done);
    return done == count;
}

bool writeFileAtomic(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    const std::string tmp = path + ".tmp";
    // O_NOFOLLOW: a symbolic link planted at the temporary name must not
    // redirect the write; O_NONBLOCK: a FIFO there must not block the open.
    int fd = ::open(tmp.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        size_t piece = std::min(bytes.size() - done, kIoPiece);
        ssize_t n = ::write(fd, bytes.data() + done, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += (size_t)n;
    }
    // The data must be on the disk before the rename makes it the file, or a
    // power cut could leave an empty or partial file under the real name.
    if (ok) ok = flushToDisk(fd);
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) return false;
    // Flush the folder too, so that the new name itself survives a crash.
    int dirFd = ::open(parentFolder(path).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (dirFd >= 0) {
        flushToDisk(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::vector<DirEntry> listDir(const std::string& folder) {
    std::vector<DirEntry> entries;
    if (folder.empty()) return entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    const int dirFd = ::dirfd(dir);
    while (struct dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue; // ".", ".." and every hidden name
        struct stat st;
        // Follow symbolic links (font folders often hold them); a dangling
        // link is listed as what it is. An entry gone since readdir is left out.
        if (::fstatat(dirFd, e->d_name, &st, 0) != 0 &&
            ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        DirEntry entry;
        entry.name = e->d_name;
        entry.isDir = S_ISDIR(st.st_mode);
        fillTimes(st, entry.mtime, entry.size);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

} // namespace kt
