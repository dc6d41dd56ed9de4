/*
 * Classifies a GL entry point by name as a query: any glGet or glIs prefix, or one of four exact
 * names.
 */
#include "tools/gl_calls.h"

namespace kt {

bool isGlQuery(const std::string& name) {
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("glGet") || starts("glIs")) return true;
    return name == "glCheckFramebufferStatus" || name == "glFinish" || name == "glReadPixels" ||
           name == "glClientWaitSync";
}

} // namespace kt
