#include "tools/headless_gl.h"

namespace kt {

HeadlessGl* sharedHeadlessGl(std::string* error) {
    static std::string failure;
    static HeadlessGl* gl = [] {
        HeadlessGl* g = new HeadlessGl();
        if (!g->create(failure)) {
            delete g;
            return (HeadlessGl*)nullptr;
        }
        return g;
    }();
    if (!gl && error) *error = failure;
    return gl;
}

} // namespace kt
