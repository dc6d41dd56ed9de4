// Windows side of tools/platform.h. Paths and arguments are UTF-8 inside the
// programs and UTF-16 at every system call.
#include "tools/platform.h"

#include "support/files.h"

#include <cstdio>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>
#include <shellapi.h>

namespace kt::platform {

namespace {

// kt::toWide yields char16_t units, and wchar_t is 16 bits on Windows, so each UTF-16 unit is
// copied over as it is.
std::wstring wide(const std::string& utf8) {
    std::u16string w = kt::toWide(utf8);
    return std::wstring(w.begin(), w.end());
}

// Asks the system for the text of a Win32 error code in a buffer it allocates, converts that text
// to UTF-8 and trims it. When no text comes back, the result is "system error " followed by the
// number, so it is never empty.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    // n counts wchar_t units without the terminator, so the string is built from exactly the
    // message.
    if (n && text) message = kt::trim(kt::toUtf8(std::u16string(reinterpret_cast<char16_t*>(text), n)));
    ::LocalFree(text);
    if (message.empty()) message = "system error " + std::to_string(code);
    return message;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds blanks or quotes, backslashes doubled before a quote.
std::wstring quoteArgument(const std::wstring& a) {
    // A nonempty argument with no blank, tab, line feed, vertical tab or quote passes unchanged.
    // An empty argument is quoted so that it still counts as one argument.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < a.size() && a[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == a.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        // Before a quote, each backslash is doubled and one more escapes the quote itself, so say
        // "hi" becomes "say \"hi\"".
        if (a[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            // Backslashes that are not followed by a quote are literal to the parser and are
            // copied once.
            out.append(backslashes, L'\\');
        }
        out.push_back(a[i]);
    }
    out.push_back(L'"');
    return out;
}

} // namespace

void* loadLibrary(const std::string& path, std::string& error) {
    // A bare file name would make the loader search its path instead.
    const bool bare = path.find_first_of("\\/:") == std::string::npos;
    // "plugin.dll" becomes ".\plugin.dll", which the loader resolves against the current
    // directory.
    const std::string openPath = bare ? ".\\" + path : path;
    // The library's own folder is searched for what it imports, as a host does.
    HMODULE library = ::LoadLibraryExW(wide(openPath).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // error is written only on failure. The result is the HMODULE, and it is null when loading
    // fails.
    if (!library) error = systemMessage(::GetLastError());
    return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
    // A null handle gives null without a system call.
    if (!library) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

bool unloadLibrary(void* library) {
    // False for a null handle or when FreeLibrary fails.
    return library && ::FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

bool libraryIsMapped(const std::string& path) {
    HMODULE module = nullptr;
    // No reference is taken, so nothing is kept loaded by asking.
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, wide(path).c_str(), &module) !=
           0;
}

bool isRegularFile(const std::string& path) {
    // The path is only read, never opened. Directories, device entries and paths the system cannot
    // query all count as not regular.
    DWORD a = ::GetFileAttributesW(wide(path).c_str());
    return !path.empty() && a != INVALID_FILE_ATTRIBUTES &&
           !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

std::string findProgram(const std::string& name) {
    // Any dot counts as an extension, so "python3.11" is tried as given before "python3.11.exe".
    // Each nonblank PATH entry is tried in order, and the first hit wins. The result is empty when
    // nothing is found.
    const bool hasExtension = name.find('.') != std::string::npos;
    for (const std::string& dir : kt::split(kt::envVar("PATH"), ';')) {
        if (kt::trim(dir).empty()) continue;
        std::string candidate = kt::joinPath(kt::trim(dir), name);
        if (hasExtension && isRegularFile(candidate)) return candidate;
        if (isRegularFile(candidate + ".exe")) return candidate + ".exe";
    }
    return "";
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    // The command line is re-read in UTF-16 so that arguments outside the ANSI code page survive.
    // argv is used only when this parse fails.
    wchar_t** wideArgs = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wideArgs) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        const wchar_t* a = wideArgs[i];
        // Each parsed argument is null-terminated, so wcslen gives its length.
        args.push_back(kt::toUtf8(std::u16string(reinterpret_cast<const char16_t*>(a), wcslen(a))));
    }
    ::LocalFree(wideArgs);
    return args;
}

std::optional<std::string> environmentVariable(const std::string& name) {
    const std::wstring key = wide(name);
    // The first call, made without a buffer, returns the size including the terminator, or zero
    // when the variable is unset. The second call returns the length without the terminator, and
    // resize drops it.
    DWORD n = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(key.c_str(), value.data(), n);
    value.resize(n);
    return kt::toUtf8(std::u16string(value.begin(), value.end()));
}

// An empty optional removes the variable. Otherwise the variable is set to the converted value.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

int processId() {
    return (int)::GetCurrentProcessId();
}

bool stderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

ChildInput::~ChildInput() {
    // A pipe or child still open at destruction is closed, and the destructor waits for the child
    // to exit.
    if (input != -1 || process != -1) finish();
}

bool ChildInput::start(const std::vector<std::string>& argv, const std::string& errorPath) {
    // Fails for an empty argv or while a child is running. input and process hold the pipe's write
    // end and the process handle as intptr_t, with -1 meaning none.
    if (argv.empty() || process != -1) return false;
    // The inheritable attributes let the read end and the error file reach the child through
    // bInheritHandles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    // Only the reading end goes to the child.
    ::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine;
    for (const std::string& a : argv) {
        if (!commandLine.empty()) commandLine += L' ';
        // Each argument is quoted with the rules the child's runtime uses to split them back, and
        // arguments are joined by single spaces.
        commandLine += quoteArgument(wide(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = readEnd;
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    HANDLE errorFile = INVALID_HANDLE_VALUE;
    if (!errorPath.empty()) {
        // CREATE_ALWAYS truncates an existing file. If the file cannot be opened, the child keeps
        // our stderr.
        errorFile = ::CreateFileW(wide(errorPath).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (errorFile != INVALID_HANDLE_VALUE) si.hStdError = errorFile;
    }
    PROCESS_INFORMATION pi{};
    // argv[0] is also the application name, so it must be a path to the program; CreateProcessW
    // does no PATH search here.
    BOOL started = ::CreateProcessW(wide(argv[0]).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                    nullptr, nullptr, &si, &pi);
    ::CloseHandle(readEnd);
    if (errorFile != INVALID_HANDLE_VALUE) ::CloseHandle(errorFile);
    if (!started) {
        ::CloseHandle(writeEnd);
        return false;
    }
    ::CloseHandle(pi.hThread);
    input = reinterpret_cast<intptr_t>(writeEnd);
    process = reinterpret_cast<intptr_t>(pi.hProcess);
    return true;
}

bool ChildInput::write(const void* data, size_t bytes) {
    if (input == -1) return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // WriteFile takes a DWORD count, so data goes out in pieces of at most 0x40000000 bytes.
        // Partial writes loop, and a failed call or a zero-byte write returns false.
        DWORD piece = bytes > 0x40000000 ? 0x40000000 : (DWORD)bytes;
        DWORD written = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(input), p, piece, &written, nullptr) || written == 0)
            return false;
        p += written;
        bytes -= written;
    }
    return true;
}

bool ChildInput::finish() {
    // Closing the input first gives the child end of file; the wait that follows has no time
    // limit.
    if (input != -1) ::CloseHandle(reinterpret_cast<HANDLE>(input));
    input = -1;
    if (process == -1) return false;
    HANDLE h = reinterpret_cast<HANDLE>(process);
    process = -1;
    // code starts at 1, so a failed wait or exit-code query counts as failure. The result is true
    // only for exit code 0, and both members end at -1, so a second call returns false.
    DWORD code = 1;
    bool ok =
        ::WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(h, &code) && code == 0;
    ::CloseHandle(h);
    return ok;
}

void ChildInput::kill() {
    // Terminates with exit code 1, so the finish that follows reports failure and releases the
    // handles.
    if (process != -1) ::TerminateProcess(reinterpret_cast<HANDLE>(process), 1);
    finish();
}

CommandRun runCommandLine(const std::string& commandLine, bool withStderr) {
    CommandRun r;
    // Runs through the command interpreter and reads its stdout in binary mode. stderr is either
    // merged into the output or sent to NUL. When the pipe cannot open, the default CommandRun is
    // returned.
    FILE* pipe = _wpopen(wide(commandLine + (withStderr ? " 2>&1" : " 2>NUL")).c_str(), L"rb");
    if (!pipe) return r;
    char buffer[4096];
    // Reads until fread returns 0, which happens at end of output or on error. status is _pclose's
    // result.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    r.status = _pclose(pipe);
    return r;
}

} // namespace kt::platform
