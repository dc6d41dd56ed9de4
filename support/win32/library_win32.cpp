// Windows: the module that holds this function is pinned, so FreeLibrary
// never unloads it for the rest of the process.
#include "support/library.h"

#include <windows.h>

namespace kt {

bool keepLibraryLoaded() {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&keepLibraryLoaded), &module) != 0;
}

} // namespace kt
