// Paths, text encodings and file access.
//
// Every path and text in the plugin is UTF-8. Conversion to the operating
// system's own form happens only inside the platform backends
// (files_posix.cpp, files_win32.cpp). No function here throws or keeps
// state: failure is an empty string, an empty list or `false`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

// --- text -----------------------------------------------------------------

constexpr uint32_t kReplacementChar = 0xFFFD;

// UTF-8 to code points (Unicode scalar values only, never more than one per
// byte). Each ill-formed part becomes one U+FFFD: a stray continuation byte
// or a byte that starts no sequence, a sequence cut short by another byte or
// by the end (the byte that broke it is decoded anew), an overlong form, an
// encoded surrogate, a value above U+10FFFF. Empty on failure.
std::vector<uint32_t> decodeUtf8(const std::string& utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD. Empty on failure.
std::string toUtf8(const std::u16string& wide);
// UTF-8 to UTF-16, decoded as decodeUtf8 does. Empty on failure.
std::u16string toWide(const std::string& utf8);
// Lower-cases the ASCII letters A-Z only; every other byte is unchanged.
std::string asciiLower(std::string s);
// Removes leading and trailing bytes <= 32 (space and control bytes).
std::string trim(const std::string& s);
// Cuts at every delimiter; empty pieces stay; "" gives {""}.
std::vector<std::string> split(const std::string& s, char delimiter);
// Appends the UTF-8 form of a code point (not validated).
void appendUtf8(std::string& out, uint32_t codePoint);

// --- folders and environment -------------------------------------------------

enum class KnownFolder { Documents, RoamingAppData };

// Value of an environment variable, or empty when unset or empty.
std::string envVar(const char* name);
// The platform's path for a known folder, or empty.
std::string knownFolder(KnownFolder folder);
// The user's home folder (never empty).
std::string homeFolder();
// Per-user roaming application data folder; may be empty.
std::string roamingAppDataFolder();
// Candidate Documents folders, de-duplicated; index past the end gives "".
std::string documentsFolder(int index);
// Installed-font folders, system folder first.
std::vector<std::string> fontFolders();
// The separator joinPath writes: '\\' on Windows, '/' elsewhere.
char pathSeparator();
// folder + separator + name; no separator added when folder is empty or
// already ends in one.
std::string joinPath(const std::string& folder, const std::string& name);

// --- files -------------------------------------------------------------------

struct DirEntry {
    std::string name; // file name without folder, UTF-8
    bool isDir = false;
    int64_t mtime = 0; // last write, seconds since 1970-01-01 UTC
    uint64_t size = 0; // bytes
};

// Last-write time (seconds) and size of a file or folder. Outputs are left
// unchanged on failure.
bool fileInfo(const std::string& path, int64_t& mtime, uint64_t& size);
// Creates every missing folder along the path; true when it now is a folder.
bool makeDirs(const std::string& path);
// Reads a whole file of at most maxSize bytes. The buffer is emptied first.
bool readFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxSize);
// Reads exactly `count` bytes at `offset`; false on a short read (the bytes
// that were there stay in the buffer).
bool readFileRange(const std::string& path, uint64_t offset, uint32_t count, std::vector<uint8_t>& out);
// Writes "<path>.tmp", flushes it, renames it over `path`. A reader sees the
// whole old or the whole new file.
bool writeFileAtomic(const std::string& path, const std::string& bytes);
// Entries of a folder in the file system's order; names starting with '.'
// are left out. Empty when the folder cannot be listed.
std::vector<DirEntry> listDir(const std::string& folder);

} // namespace kt
