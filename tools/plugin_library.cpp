/*
 * Opens a plugin library through the platform layer, then resolves plugMain (required) and
 * SetLogCallback (optional). Each failing step records a Failure and a message naming the path.
 */
#include "tools/plugin_library.h"

#include "tools/platform.h"

namespace kt {

bool PluginLibrary::open(const std::string& path) {
    // Resetting first means a failed reopen leaves loaded() false, with no pointers left from an
    // earlier library.
    library = nullptr;
    plugMainFn = nullptr;
    setLogFn = nullptr;
    loaderMessage.clear();

    library = platform::loadLibrary(path, loaderMessage);
    if (!library) {
        // The file is checked only after the loader has refused it. This tells a missing file
        // apart from one the loader rejected.
        if (!platform::isRegularFile(path)) {
            why = Failure::NoFile;
            message = "no plugin library at '" + path + "'";
        } else {
            why = Failure::NotLoaded;
            message = "cannot load '" + path + "': " + loaderMessage;
        }
        return false;
    }
    plugMainFn = reinterpret_cast<FFPlugMainFunc>(platform::librarySymbol(library, "plugMain"));
    if (!plugMainFn) {
        why = Failure::NoPlugMain;
        message = "'" + path + "' is not an FFGL plugin (no plugMain)";
        return false;
    }
    // A library without SetLogCallback still counts as loaded, with setLogFn left null.
    setLogFn = reinterpret_cast<FFSetLogCallbackFunc>(platform::librarySymbol(library, "SetLogCallback"));
    why = Failure::None;
    message.clear();
    return true;
}

} // namespace kt
