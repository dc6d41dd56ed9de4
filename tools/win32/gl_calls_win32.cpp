// Windows: a plugin DLL imports opengl32's functions and loads the others
// through wglGetProcAddress itself; nothing in between counts them.
#include "tools/gl_calls.h"

namespace kt {

bool glCallCountingAvailable() {
    return false;
}

std::vector<std::string> countedGlEntryPoints() {
    return {};
}

bool setGlCallCounting(bool) {
    return false;
}

GlCallTally takeGlCallTally() {
    return GlCallTally();
}

} // namespace kt
