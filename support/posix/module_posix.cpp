#include "support/module.h"

namespace kt {

// The plugin libraries are linked as never unloaded; nothing to do here.
void pinOwnLibrary() {}

} // namespace kt
