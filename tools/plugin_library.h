// A plugin library opened by path as a host opens it (dlopen or LoadLibrary,
// through tools/platform.h), then the two exports plugMain and
// SetLogCallback. Used by ktool, the tests and the benchmarks.
#pragma once

#include "plugin/ffgl.h"

#include <string>

namespace kt {

class PluginLibrary {
public:
    enum class Failure {
        None,
        NotOpened,  // open() was never called
        NoFile,     // nothing at the path
        NotLoaded,  // the dynamic loader refused the file
        NoPlugMain, // loaded, but exports no plugMain
    };

    // A library once opened stays loaded until the process ends, as a host
    // keeps its plugins: the plugin's detached worker threads may still be
    // running its code, so unloading it could crash the process.
    PluginLibrary() = default;
    explicit PluginLibrary(const std::string& path) { open(path); }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Opens the library at `path` and resolves its exports. A bare file name
    // is opened from the current folder, so the dynamic loader does not
    // search its library path. False with failure() and error() set when
    // the file is missing, cannot be loaded or exports no plugMain.
    bool open(const std::string& path);

    bool loaded() const { return plugMainFn != nullptr; }
    Failure failure() const { return why; }
    // A clear text saying what went wrong, naming the path as given.
    const std::string& error() const { return message; }
    // The dynamic loader's own text when it refused the file.
    const std::string& loaderError() const { return loaderMessage; }

    void* handle() const { return library; }
    FFPlugMainFunc plugMain() const { return plugMainFn; }
    // Null when the library does not export SetLogCallback.
    FFSetLogCallbackFunc setLogCallback() const { return setLogFn; }

private:
    void* library = nullptr;
    FFPlugMainFunc plugMainFn = nullptr;
    FFSetLogCallbackFunc setLogFn = nullptr;
    Failure why = Failure::NotOpened;
    std::string message = "no plugin library opened";
    std::string loaderMessage;
};

} // namespace kt
