// The Windows side of support/files.h. Paths inside the plugin are UTF-8;
// every call into the system goes through the wide-character (UTF-16)
// interface, so names that do not fit the active code page work too.
#include "support/files.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace kt {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// Largest piece handed to one ReadFile call.
constexpr DWORD kIoPiece = 0x40000000;

// The UTF-16 form of a UTF-8 path, as the system takes it.
std::wstring wide(const std::string& utf8) {
    std::u16string w = toWide(utf8);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* w, size_t n) {
    return toUtf8(std::u16string(reinterpret_cast<const char16_t*>(w), n));
}

// 100-nanosecond ticks since 1601 to whole seconds since 1970.
int64_t unixSeconds(const FILETIME& ft) {
    const uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    return (int64_t)(ticks / 10000000ull) - 11644473600ll;
}

uint64_t joinSize(DWORD high, DWORD low) {
    return ((uint64_t)high << 32) | low;
}

// Opens an existing file for reading, letting others read, write and delete
// it meanwhile. Anything that is not a file on a disk (a pipe, a console, a
// device) is refused: reading it could block for ever.
HANDLE openForRead(const std::string& path) {
    if (path.empty()) return INVALID_HANDLE_VALUE;
    HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::string knownFolderPath(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &p);
    std::string path;
    if (SUCCEEDED(hr) && p) path = narrow(p, wcslen(p));
    ::CoTaskMemFree(p); // the shell's buffer is released even on failure
    return path;
}

} // namespace

char pathSeparator() {
    return '\\';
}

std::string envVar(const char* name) {
    if (!name) return std::string();
    const std::wstring w = wide(name);
    if (w.empty()) return std::string();
    // The value may change between the two calls; ask again when it grew.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD need = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
        if (need == 0) return std::string();
        std::wstring value(need, L'\0');
        DWORD got = ::GetEnvironmentVariableW(w.c_str(), value.data(), need);
        if (got == 0) return std::string();
        if (got < need) return narrow(value.data(), got);
    }
    return std::string();
}

std::string knownFolder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::Documents:
        return knownFolderPath(FOLDERID_Documents);
    case KnownFolder::RoamingAppData:
        return knownFolderPath(FOLDERID_RoamingAppData);
    }
    return std::string();
}

std::string homeFolder() {
    std::string home = envVar("USERPROFILE");
    if (!home.empty()) return home;
    return "C:\\";
}

std::string roamingAppDataFolder() {
    std::string folder = knownFolder(KnownFolder::RoamingAppData);
    if (!folder.empty()) return folder;
    return envVar("APPDATA");
}

std::vector<std::string> fontFolders() {
    std::vector<std::string> folders;
    std::wstring windows(MAX_PATH, L'\0');
    UINT n = ::GetWindowsDirectoryW(windows.data(), MAX_PATH);
    if (n > MAX_PATH) {
        // Longer than the usual buffer: n is the size it needs.
        windows.assign(n, L'\0');
        UINT again = ::GetWindowsDirectoryW(windows.data(), n);
        n = again < n ? again : 0;
    }
    if (n == 0)
        folders.push_back("C:\\Windows\\Fonts");
    else
        folders.push_back(joinPath(narrow(windows.data(), n), "Fonts"));
    std::string local = envVar("LOCALAPPDATA");
    if (!local.empty()) folders.push_back(joinPath(local, "Microsoft\\Windows\\Fonts"));
    return folders;
}

bool fileInfo(const std::string& path, int64_t& mtime, uint64_t& size) {
    if (path.empty()) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    mtime = unixSeconds(data.ftLastWriteTime);
    size = joinSize(data.nFileSizeHigh, data.nFileSizeLow);
    return true;
}

// Creates the folder named by every prefix that ends before a separator, then
// the whole path. Prefixes shorter than three units are skipped: they are a
// drive ("C:") or a drive root ("C:\"), which need no creating.
bool makeDirs(const std::string& path) {
    const std::wstring w = wide(path);
    if (w.size() > 2) {
        for (size_t i = 3; i <= w.size(); ++i) {
            if (i == w.size() || w[i] == L'\\' || w[i] == L'/') {
                ::CreateDirectoryW(w.substr(0, i).c_str(), nullptr); // an existing folder is fine
            }
        }
    }
    if (w.empty()) return false;
    DWORD attributes = ::GetFileAttributesW(w.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool readFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxSize) {
    out.clear();
    HANDLE h = openForRead(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER li;
    if (!::GetFileSizeEx(h, &li) || li.QuadPart < 0 || (uint64_t)li.QuadPart > maxSize ||
        (uint64_t)li.QuadPart > (uint64_t)SIZE_MAX) {
        ::CloseHandle(h);
        return false;
    }
    const uint64_t size = (uint64_t)li.QuadPart;
    try {
        out.resize((size_t)size);
    } catch (const std::bad_alloc&) {
        ::CloseHandle(h);
        out.clear();
        return false;
    }
    uint64_t done = 0;
    while (done < size) {
        DWORD piece = (DWORD)std::min<uint64_t>(size - done, kIoPiece);
        DWORD got = 0;
        if (!::ReadFile(h, out.data() + done, piece, &got, nullptr) || got == 0) break;
        done += got;
    }
    ::CloseHandle(h);
    return done == size;
}

bool readFileRange(const std::string& path, uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
    out.clear();
    HANDLE h = openForRead(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)offset;
    if (offset > (uint64_t)LLONG_MAX || !::SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) {
        ::CloseHandle(h);
        return false;
    }
    try {
        out.resize(count);
    } catch (const std::bad_alloc&) {
        ::CloseHandle(h);
        out.clear();
        return false;
    }
    DWORD got = 0;
    BOOL ok = ::ReadFile(h, out.data(), count, &got, nullptr);
    ::CloseHandle(h);
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(got);
    return got == count;
}

bool writeFileAtomic(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    const std::wstring target = wide(path);
    const std::wstring tmp = wide(path + ".tmp");
    HANDLE h =
        ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    ok = ok && (uint64_t)written == (uint64_t)bytes.size();
    // The data must be on the disk before the rename makes it the file, or a
    // power cut could leave a partial file under the real name.
    ok = ::FlushFileBuffers(h) && ok;
    ::CloseHandle(h);
    if (!ok) {
        ::DeleteFileW(tmp.c_str());
        return false;
    }
    // A read-only target is not replaced. Windows refuses the rename itself;
    // the check makes that hold on every file system (wine's included). A
    // failed rename (read-only or locked target) leaves the temporary file;
    // the next successful write of this path overwrites it.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    return ::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
           0;
}

std::vector<DirEntry> listDir(const std::string& folder) {
    std::vector<DirEntry> entries;
    if (folder.empty()) return entries;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(wide(joinPath(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        if (found.cFileName[0] == L'.') continue; // ".", ".." and every hidden name
        DirEntry entry;
        entry.name = narrow(found.cFileName, wcslen(found.cFileName));
        entry.isDir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.mtime = unixSeconds(found.ftLastWriteTime);
        entry.size = joinSize(found.nFileSizeHigh, found.nFileSizeLow);
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
}

} // namespace kt
