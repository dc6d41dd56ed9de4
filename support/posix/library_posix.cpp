// POSIX: the loader marks the object that holds this function as never to
// be unloaded (RTLD_NODELETE, on glibc and macOS alike). RTLD_NOLOAD opens
// nothing new; it only finds the object that is already there.
#include "support/library.h"

#include <dlfcn.h>

namespace kt {

bool keepLibraryLoaded() {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &self) || !self.dli_fname) return false;
    // The handle is deliberately never closed: it is the pin.
    return dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace kt
