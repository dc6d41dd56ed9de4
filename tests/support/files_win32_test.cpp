// The Windows file services: UTF-16 at the system boundary, atomic
// replacement, listings, known folders with their fallbacks, the Documents
// candidates and folder creation from a drive root. Runs on Windows and under
// wine.
#include "support/files.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

using kt::joinPath;
using kt::test::allDocumentsFolders;
using kt::test::ScopedEnv;

// Converts UTF-8 to the wide form that the W functions take: kt::toWide yields 16-bit units, and
// on Windows wchar_t is 16 bits, so each unit copies across unchanged, surrogate pairs included.
std::wstring wide(const std::string& utf8) {
    std::u16string w = kt::toWide(utf8);
    return std::wstring(w.begin(), w.end());
}

// The reverse of wide, used to bring a path the system returns, such as the Windows folder, into
// the UTF-8 strings that kt compares against.
std::string utf8(const std::wstring& w) {
    return kt::toUtf8(std::u16string(w.begin(), w.end()));
}

// GetFileAttributesW succeeds for files and folders alike, so true means any entry at the path,
// not only a file.
bool exists(const std::string& path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::string& path) {
    DWORD a = ::GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The "<unreadable>" marker keeps a failed read apart from an empty file, so a test expecting ""
// cannot pass when readFile fails.
std::string contentsOf(const std::string& path) {
    std::vector<uint8_t> data;
    if (!kt::readFile(path, data, 1 << 20)) return "<unreadable>";
    return std::string(data.begin(), data.end());
}

// The scratch folder as the system names it (backslashes throughout).
std::string scratch(const std::string& tag) {
    // Turning every slash into a backslash makes paths built with joinPath match the form the
    // system reports and the drive-letter checks expect.
    std::string dir = kt::test::makeTempDir(tag);
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir;
}

// Names that no single-byte code page holds: accents, CJK, a letter outside
// the basic plane (a surrogate pair in UTF-16).
const std::string kFolderName = "Sm\xC3\xB8rg\xC3\xA5sbord \xE6\x97\xA5\xE6\x9C\xAC";
const std::string kFileName =
    "\xCE\xBA\xCE\xB5\xCE\xAF\xCE\xBC\xCE\xB5\xCE\xBD\xCE\xBF \xF0\x9F\x98\x80.json";

// joinPath adds a backslash only when the first part does not already end in a separator of either
// kind, and an empty first part gives the second part unchanged.
TEST(Win32Files, SeparatorAndJoin) {
    EXPECT_EQ(kt::pathSeparator(), '\\');
    EXPECT_EQ(joinPath("C:\\a", "b"), "C:\\a\\b");
    EXPECT_EQ(joinPath("C:\\a/", "b"), "C:\\a/b");
    EXPECT_EQ(joinPath("", "b"), "b");
}

TEST(Win32Files, NonAsciiNamesRoundTrip) {
    // Neither level exists yet, so makeDirs has to create two folders, the first with the
    // non-ASCII name, in outer-to-inner order.
    const std::string folder = joinPath(joinPath(scratch("unicode"), kFolderName), "inner");
    ASSERT_TRUE(kt::makeDirs(folder));
    // The folder really carries the name in UTF-16, not a code-page guess.
    EXPECT_TRUE(::GetFileAttributesW(wide(folder).c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    const std::string file = joinPath(folder, kFileName);
    const std::string bytes = "{\"text\": \"\xC3\xA9t\xC3\xA9\"}";
    ASSERT_TRUE(kt::writeFileAtomic(file, bytes));
    EXPECT_EQ(contentsOf(file), bytes);

    // listDir must give the name back as the same UTF-8 bytes, which only holds if it reads the
    // UTF-16 name and converts it rather than going through a code page.
    std::vector<kt::DirEntry> entries = kt::listDir(folder);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, kFileName);
    EXPECT_FALSE(entries[0].isDir);
    EXPECT_EQ(entries[0].size, bytes.size());

    int64_t mtime = -1;
    uint64_t size = 0;
    ASSERT_TRUE(kt::fileInfo(file, mtime, size));
    EXPECT_EQ(size, bytes.size());
    // fileInfo and listDir read the time from the same file, so both must report the same seconds
    // value.
    EXPECT_EQ(mtime, entries[0].mtime);
    // Written just now: within a day of the system's clock.
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100-nanosecond steps since 1601. Dividing by 10,000,000 gives seconds, and
    // subtracting 11,644,473,600, the seconds from 1601 to 1970, gives seconds since 1970: a
    // FILETIME of 116444736000000000 comes out as 0.
    const int64_t nowSeconds =
        (int64_t)((((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime) / 10000000ull) - 11644473600ll;
    // A day of slack keeps the check independent of time zones and of small clock differences,
    // while still catching a wrong epoch or unit.
    EXPECT_LT(std::llabs(nowSeconds - mtime), 86400);

    std::vector<uint8_t> part;
    // Offset 2 and count 4 ask for bytes 2 to 5 of the JSON text; all six bytes lie inside it, so
    // the read is full and returns true.
    EXPECT_TRUE(kt::readFileRange(file, 2, 4, part));
    EXPECT_EQ(std::string(part.begin(), part.end()), bytes.substr(2, 4));
}

TEST(Win32Files, AtomicReplacement) {
    const std::string dir = scratch("atomic");
    const std::string target = joinPath(dir, "fontcache-v1.tsv");
    const std::string tmp = target + ".tmp";

    ASSERT_TRUE(kt::writeFileAtomic(target, "old contents"));
    ASSERT_TRUE(kt::writeFileAtomic(target, "new"));
    EXPECT_EQ(contentsOf(target), "new");
    EXPECT_FALSE(exists(tmp)) << "the temporary file is renamed, not copied";

    // A reader holding the file open (sharing read, write and delete, as
    // readFile does) does not stop the replacement.
    HANDLE reader = ::CreateFileW(wide(target).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The handle stays open during the next read, so that read only succeeds if readFile's own
    // sharing flags admit this reader's access.
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(contentsOf(target), "new") << "readFile shares with other openers";
    ::CloseHandle(reader);

    // A read-only target is not replaced: false, the target keeps its
    // contents and the temporary file stays behind with the new ones.
    ASSERT_TRUE(::SetFileAttributesW(wide(target).c_str(), FILE_ATTRIBUTE_READONLY));
    // Unlike the POSIX case, a read-only attribute does stop the rename here, which gives a
    // dependable way to make the final step fail.
    EXPECT_FALSE(kt::writeFileAtomic(target, "refused"));
    EXPECT_EQ(contentsOf(target), "new");
    EXPECT_TRUE(exists(tmp));
    EXPECT_EQ(contentsOf(tmp), "refused");

    // Writable again: the next write overwrites the leftover and succeeds.
    ASSERT_TRUE(::SetFileAttributesW(wide(target).c_str(), FILE_ATTRIBUTE_NORMAL));
    // The leftover .tmp from the refused write must be overwritten, not treated as an obstacle,
    // for this write to succeed.
    EXPECT_TRUE(kt::writeFileAtomic(target, "third"));
    EXPECT_EQ(contentsOf(target), "third");
    EXPECT_FALSE(exists(tmp));

    // No folder to write into: false, nothing created.
    const std::string nowhere = joinPath(joinPath(dir, "missing"), "file.tsv");
    EXPECT_FALSE(kt::writeFileAtomic(nowhere, "x"));
    // The failure comes before anything is written: no temporary file appears in the missing
    // folder.
    EXPECT_FALSE(exists(nowhere + ".tmp"));
    EXPECT_FALSE(kt::writeFileAtomic("", "x"));
}

TEST(Win32Files, ReadLimitsAndMissingFiles) {
    const std::string dir = scratch("read");
    const std::string file = joinPath(dir, "ten.bin");
    ASSERT_TRUE(kt::writeFileAtomic(file, "0123456789"));
    std::vector<uint8_t> data{1, 2, 3};
    // Ten bytes against a maximum of nine fails, and the buffer prefilled with {1, 2, 3} comes
    // back empty rather than keeping stale bytes.
    EXPECT_FALSE(kt::readFile(file, data, 9)) << "one byte over the maximum";
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(kt::readFile(file, data, 10));
    EXPECT_EQ(data.size(), 10u);

    const std::string empty = joinPath(dir, "empty.bin");
    ASSERT_TRUE(kt::writeFileAtomic(empty, ""));
    // A zero maximum still admits a zero-byte file; only content beyond the limit is refused.
    EXPECT_TRUE(kt::readFile(empty, data, 0));
    EXPECT_TRUE(data.empty());

    // Offset 8 plus count 4 runs two bytes past the ten-byte end, so the call returns false yet
    // still hands back the "89" that was there.
    EXPECT_FALSE(kt::readFileRange(file, 8, 4, data)) << "past the end";
    EXPECT_EQ(std::string(data.begin(), data.end()), "89");
    // Offset 100 lies beyond the end: false, and the "89" from the previous call is cleared
    // instead of kept.
    EXPECT_FALSE(kt::readFileRange(file, 100, 4, data));
    EXPECT_TRUE(data.empty());

    EXPECT_FALSE(kt::readFile(joinPath(dir, "missing.bin"), data, 100));
    EXPECT_FALSE(kt::readFile(dir, data, 100)) << "a folder is not a file";
    int64_t mtime = 42;
    uint64_t size = 42;
    EXPECT_FALSE(kt::fileInfo(joinPath(dir, "missing.bin"), mtime, size));
    EXPECT_EQ(mtime, 42);
    EXPECT_EQ(size, 42u);
    // mtime and size still hold 42 from the failed call; a folder is accepted here, unlike
    // readFile.
    EXPECT_TRUE(kt::fileInfo(dir, mtime, size)) << "folders have times too";
}

TEST(Win32Files, ListingHidesDotNames) {
    const std::string dir = scratch("list");
    ASSERT_TRUE(kt::writeFileAtomic(joinPath(dir, "preset.xml"), "12345"));
    ASSERT_TRUE(kt::writeFileAtomic(joinPath(dir, ".hidden.xml"), "x"));
    ASSERT_TRUE(kt::writeFileAtomic(joinPath(dir, "..twice"), "x"));
    ASSERT_TRUE(kt::makeDirs(joinPath(dir, "Sub Folder")));
    ASSERT_TRUE(kt::makeDirs(joinPath(dir, ".git")));

    // Of the five entries created, listDir drops every one whose name starts with a dot, whether
    // file or folder, and "..twice" as well, leaving two.
    std::vector<kt::DirEntry> entries = kt::listDir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const kt::DirEntry& a, const kt::DirEntry& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Sub Folder");
    EXPECT_TRUE(entries[0].isDir);
    EXPECT_EQ(entries[1].name, "preset.xml");
    EXPECT_FALSE(entries[1].isDir);
    EXPECT_EQ(entries[1].size, 5u);

    // A trailing separator or forward slashes name the same folder.
    EXPECT_EQ(kt::listDir(dir + "\\").size(), 2u);
    std::string forward = dir;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    // The same folder written with forward slashes must list the same two entries, so listDir
    // accepts either separator.
    EXPECT_EQ(kt::listDir(forward).size(), 2u);

    EXPECT_TRUE(kt::listDir(joinPath(dir, "missing")).empty());
    EXPECT_TRUE(kt::listDir("").empty());
    EXPECT_TRUE(kt::listDir(joinPath(dir, "preset.xml")).empty()) << "a file is not a folder";
}

TEST(Win32Files, MakeDirsFromADriveRoot) {
    const std::string temp = scratch("drive");
    ASSERT_GE(temp.size(), 3u);
    ASSERT_EQ(temp[1], ':') << "the scratch folder has a drive letter";
    // The scratch path starts with a drive letter and a colon, so its first three characters are
    // the root with its backslash, for example "C:\".
    const std::string root = temp.substr(0, 3); // "C:\"
    // The process id keeps concurrent test runs from sharing the same folder at the drive root.
    const std::string top = root + "kt-makedirs-" + std::to_string(kt::platform::processId());
    // Creating and removing the folder once tests for permission at the root, so a restricted
    // account skips the test instead of failing it.
    if (!::CreateDirectoryW(wide(top).c_str(), nullptr))
        GTEST_SKIP() << "cannot create folders at the root of " << root << " (no permission)";
    ASSERT_TRUE(::RemoveDirectoryW(wide(top).c_str()));

    // Three folders below the root, created from the outermost inwards.
    const std::string deepest = top + "\\two\\three";
    EXPECT_TRUE(kt::makeDirs(deepest));
    EXPECT_TRUE(isFolder(top));
    EXPECT_TRUE(isFolder(top + "\\two"));
    EXPECT_TRUE(isFolder(deepest));
    EXPECT_TRUE(kt::makeDirs(deepest)) << "existing folders are fine";
    EXPECT_TRUE(kt::makeDirs(top + "/two/three/four/")) << "forward slashes and a trailing one";
    EXPECT_TRUE(isFolder(deepest + "\\four"));
    ::RemoveDirectoryW(wide(deepest + "\\four").c_str());
    ::RemoveDirectoryW(wide(deepest).c_str());
    ::RemoveDirectoryW(wide(top + "\\two").c_str());
    ::RemoveDirectoryW(wide(top).c_str());

    // Two characters or fewer create nothing; the answer is whether it is a folder.
    EXPECT_TRUE(kt::makeDirs(root.substr(0, 2))) << "the drive itself";
    EXPECT_TRUE(kt::makeDirs(root));
    EXPECT_FALSE(kt::makeDirs(""));
    // "q7" is two characters, so makeDirs creates nothing and only reports whether it is a folder;
    // it is not, so the answer is false and nothing appears at that relative path.
    EXPECT_FALSE(kt::makeDirs("q7"));
    EXPECT_FALSE(exists("q7"));

    // A file in the way: false, and the file is untouched.
    const std::string file = joinPath(temp, "file");
    ASSERT_TRUE(kt::writeFileAtomic(file, "data"));
    // The first level below the temporary folder is a file, so creating a folder inside it fails
    // and the file's data stays as written.
    EXPECT_FALSE(kt::makeDirs(joinPath(file, "below")));
    EXPECT_EQ(contentsOf(file), "data");
}

TEST(Win32Folders, EnvironmentAndHome) {
    ScopedEnv env;
    // The value holds non-ASCII text to show that envVar returns it as UTF-8.
    env.set("KT_TEST_VARIABLE", "caf\xC3\xA9 \xE6\x97\xA5");
    env.set("KT_TEST_UNSET", std::nullopt);
    EXPECT_EQ(kt::envVar("KT_TEST_VARIABLE"), "caf\xC3\xA9 \xE6\x97\xA5");
    EXPECT_EQ(kt::envVar("KT_TEST_UNSET"), "");
    // An unset variable and a null name both give the empty string.
    EXPECT_EQ(kt::envVar(nullptr), "");
    // A value longer than any fixed buffer.
    const std::string longValue(5000, 'v');
    // A 5000-character value must come back whole, not cut off at some buffer size.
    env.set("KT_TEST_LONG", longValue);
    EXPECT_EQ(kt::envVar("KT_TEST_LONG"), longValue);

    env.set("USERPROFILE", "D:\\Users\\\xC3\x89lodie");
    EXPECT_EQ(kt::homeFolder(), "D:\\Users\\\xC3\x89lodie");
    env.set("USERPROFILE", std::nullopt);
    // With USERPROFILE unset, homeFolder falls back to "C:\".
    EXPECT_EQ(kt::homeFolder(), "C:\\");
}

TEST(Win32Folders, KnownFoldersAndFallbacks) {
    const std::string documents = kt::knownFolder(kt::KnownFolder::Documents);
    const std::string roaming = kt::knownFolder(kt::KnownFolder::RoamingAppData);
    ASSERT_FALSE(documents.empty()) << "the shell names a Documents folder";
    ASSERT_FALSE(roaming.empty()) << "the shell names a roaming application-data folder";
    EXPECT_TRUE(isFolder(roaming));
    EXPECT_EQ(kt::roamingAppDataFolder(), roaming) << "the shell's answer comes first";
    {
        ScopedEnv env;
        env.set("APPDATA", "Z:\\elsewhere");
        // An APPDATA value set alongside a shell answer is ignored, since the shell's folder comes
        // first.
        EXPECT_EQ(kt::roamingAppDataFolder(), roaming) << "APPDATA only when the shell has no answer";
    }
}

// Wine's ntdll exports wine_get_version and Windows' does not, so a found address identifies wine.
bool underWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Points one of the user's shell folders elsewhere, and back afterwards.
class ScopedShellFolder {
public:
    // Opens the user's shell-folder key, saves any existing value with its type, then writes the
    // new path as REG_EXPAND_SZ. The byte count includes the terminating null. If the key cannot
    // be opened, key stays null and ok stays false.
    ScopedShellFolder(const wchar_t* valueName, const std::wstring& path) : name(valueName) {
        if (::RegOpenKeyExW(HKEY_CURRENT_USER,
                            L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
            key = nullptr;
            return;
        }
        // The first query passes no buffer and only learns the value's size in bytes; the second
        // fills a buffer of that size.
        DWORD size = 0;
        if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            old.resize(size);
            hadValue = ::RegQueryValueExW(key, name, nullptr, &type, old.data(), &size) == ERROR_SUCCESS;
        }
        ok = ::RegSetValueExW(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                              (DWORD)((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    // Puts back the saved bytes with their original type, or deletes the value if none existed
    // before, so the user's setting ends as it began.
    ~ScopedShellFolder() {
        if (!key) return;
        if (hadValue)
            ::RegSetValueExW(key, name, 0, type, old.data(), (DWORD)old.size());
        else
            ::RegDeleteValueW(key, name);
        ::RegCloseKey(key);
    }
    // True only when the new path was written; the test asserts it before relying on the
    // redirection.
    bool ok = false;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const wchar_t* name;
    HKEY key = nullptr;
    DWORD type = REG_EXPAND_SZ;
    std::vector<BYTE> old;
    bool hadValue = false;
};

// A shell folder that does not exist gets no answer from the shell; the
// environment's folders stand in for it.
TEST(Win32Folders, MissingKnownFoldersFallBack) {
    // The test rewrites real per-user registry values, so it runs only in the disposable wine
    // prefix.
    if (!underWine()) GTEST_SKIP() << "changes the user's shell folders for a moment; runs only under wine";
    // The process id gives a folder name that does not exist, so both redirected shell folders
    // point nowhere.
    const std::wstring nowhere = L"C:\\kt-missing-" + std::to_wstring(kt::platform::processId());
    {
        ScopedShellFolder documents(L"Personal", nowhere + L"\\Documents");
        ScopedShellFolder roaming(L"AppData", nowhere + L"\\Roaming");
        ASSERT_TRUE(documents.ok && roaming.ok);
        // With its folder missing, the shell gives no answer, and knownFolder reports the empty
        // string instead of the path.
        EXPECT_EQ(kt::knownFolder(kt::KnownFolder::Documents), "");
        EXPECT_EQ(kt::knownFolder(kt::KnownFolder::RoamingAppData), "");

        ScopedEnv env;
        env.set("APPDATA", "Z:\\Roaming \xC3\xA9");
        EXPECT_EQ(kt::roamingAppDataFolder(), "Z:\\Roaming \xC3\xA9");
        env.set("APPDATA", std::nullopt);
        EXPECT_EQ(kt::roamingAppDataFolder(), "") << "no folder at all: empty, nothing invented";

        env.set("USERPROFILE", "E:\\Home");
        env.set("OneDrive", std::nullopt);
        // With no shell answer, only the home folder's Documents remains. Once OneDrive is set,
        // its Documents comes before the home folder's.
        EXPECT_EQ(allDocumentsFolders(), (std::vector<std::string>{"E:\\Home\\Documents"}));
        env.set("OneDrive", "E:\\OneDrive");
        EXPECT_EQ(allDocumentsFolders(),
                  (std::vector<std::string>{"E:\\OneDrive\\Documents", "E:\\Home\\Documents"}));
    }
    // The ScopedShellFolder destructors have run by now, so the shell names Documents again.
    EXPECT_FALSE(kt::knownFolder(kt::KnownFolder::Documents).empty()) << "the shell folders are back";
}

TEST(Win32Folders, FontFolders) {
    std::wstring windows(MAX_PATH, L'\0');
    // GetWindowsDirectoryW returns the length without the terminating null, which trims the
    // buffer; a return of 0 on failure leaves it empty and the assertion stops the test.
    windows.resize(::GetWindowsDirectoryW(windows.data(), MAX_PATH));
    ASSERT_FALSE(windows.empty());
    ScopedEnv env;
    env.set("LOCALAPPDATA", "C:\\Users\\\xC3\x98ystein\\AppData\\Local");
    // The system Fonts folder comes first; the per-user Microsoft\Windows\Fonts folder under
    // LOCALAPPDATA follows only when that variable is set.
    EXPECT_EQ(
        kt::fontFolders(),
        (std::vector<std::string>{joinPath(utf8(windows), "Fonts"),
                                  "C:\\Users\\\xC3\x98ystein\\AppData\\Local\\Microsoft\\Windows\\Fonts"}));
    env.set("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(kt::fontFolders(), (std::vector<std::string>{joinPath(utf8(windows), "Fonts")}));
    EXPECT_TRUE(isFolder(kt::fontFolders()[0])) << "the system font folder exists";
}

// The shell's Documents folder, the cloud-synchronised one and the home
// folder's, in this order; a later one equal to an earlier one except for
// ASCII letter case is dropped.
TEST(Win32Folders, DocumentsCandidates) {
    const std::string shell = kt::knownFolder(kt::KnownFolder::Documents);
    ASSERT_FALSE(shell.empty());
    // Splits the shell's Documents path at its last backslash, so the cases can rebuild its parent
    // with different letter case.
    const size_t cut = shell.find_last_of('\\');
    ASSERT_NE(cut, std::string::npos);
    const std::string shellParent = shell.substr(0, cut);
    const std::string shellName = shell.substr(cut + 1);
    // The cases assume home plus "Documents" reproduces the shell path, which requires the last
    // part to be "documents" in some letter case.
    ASSERT_EQ(kt::asciiLower(shellName), "documents") << shell;

    struct Case {
        const char* what;
        std::optional<std::string> home, oneDrive;
        std::vector<std::string> expected;
    } cases[] = {
        {"home's Documents equal to the shell's but for letter case",
         kt::asciiLower(shellParent),
         std::nullopt,
         {shell}},
        {"home's Documents in capitals",
         [&] {
             std::string s = shellParent;
             // Only ASCII letters are raised; non-ASCII bytes pass unchanged, matching the
             // ASCII-only case comparison under test.
             for (char& c : s)
                 if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
             return s;
         }(),
         std::nullopt,
         {shell}},
        {"redirected to OneDrive",
         shellParent,
         "E:\\OneDrive - Studio",
         {shell, "E:\\OneDrive - Studio\\Documents"}},
        {"OneDrive is the home folder", "E:\\Home", "e:\\home", {shell, "e:\\home\\Documents"}},
        {"three different folders",
         "E:\\Home",
         "F:\\Cloud \xE2\x98\x81",
         {shell, "F:\\Cloud \xE2\x98\x81\\Documents", "E:\\Home\\Documents"}},
        {"no USERPROFILE: C:\\Documents", std::nullopt, std::nullopt, {shell, "C:\\Documents"}},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("USERPROFILE", c.home);
        env.set("OneDrive", c.oneDrive);
        EXPECT_EQ(allDocumentsFolders(), c.expected) << c.what;
        // For every case, an argument equal to the number of candidates, and -1, both give the
        // empty string.
        EXPECT_EQ(kt::documentsFolder((int)c.expected.size()), "") << c.what;
        EXPECT_EQ(kt::documentsFolder(-1), "") << c.what;
    }
}

} // namespace
