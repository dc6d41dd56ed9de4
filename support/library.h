// The plugin library's own residence in the host process.
#pragma once

namespace kt {

// Keeps the library that holds this code loaded until the process ends,
// even when the host unloads it: the worker's threads run code of this
// library and wait inside it, so unmapping it under them would crash the
// host. Called once, before the first worker thread starts. On Linux the
// libraries are also linked with "-z nodelete", which does the same from the
// first load; elsewhere this call is what pins them. False when the
// platform refused (the library then stays loaded only as long as the host
// keeps it).
bool keepLibraryLoaded();

} // namespace kt
