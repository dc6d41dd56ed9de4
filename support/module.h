// The plugin library's own lifetime in the host's process.
#pragma once

namespace kt {

// Keeps the library holding this code loaded until the process ends, even
// when the host unloads it: its detached worker threads may still be running
// its code. On Windows the module pins itself; elsewhere the linker marks the
// library as never unloaded, and this does nothing. Safe to call repeatedly.
void pinOwnLibrary();

} // namespace kt
