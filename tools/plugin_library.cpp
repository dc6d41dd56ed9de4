#include "tools/plugin_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace kt {

bool PluginLibrary::open(const std::string& path) {
    library = nullptr;
    plugMainFn = nullptr;
    setLogFn = nullptr;
    loaderMessage.clear();

    // A bare file name would make dlopen search the library path instead.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    library = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = dlerror();
        loaderMessage = text ? text : "unknown error";
        struct stat st;
        if (stat(openPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            why = Failure::NoFile;
            message = "no plugin library at '" + path + "'";
        } else {
            why = Failure::NotLoaded;
            message = "cannot load '" + path + "': " + loaderMessage;
        }
        return false;
    }
    plugMainFn = reinterpret_cast<FFPlugMainFunc>(dlsym(library, "plugMain"));
    if (!plugMainFn) {
        why = Failure::NoPlugMain;
        message = "'" + path + "' is not an FFGL plugin (no plugMain)";
        return false;
    }
    setLogFn = reinterpret_cast<FFSetLogCallbackFunc>(dlsym(library, "SetLogCallback"));
    why = Failure::None;
    message.clear();
    return true;
}

} // namespace kt
