// The shader programs of one GL context, shared by every plugin instance
// drawing in it: a host that runs the plugin on ten clips builds each
// program once, not ten times. Each plugin library keeps its own sets (this
// file is compiled into each). Instances take the set of the context current
// at their InitGL and give it back at their DeInitGL; the last one out
// deletes the programs. GL thread only.
#pragma once

#include "gpu/gl.h"
#include "gpu/program_variants.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kt {

// The GL context current on this thread as the platform names it (WGL on
// Windows, CGL on macOS, EGL or GLX elsewhere, whichever the host made
// current); null when none is current or the platform cannot say.
const void* currentGlContext();

class ContextPrograms {
public:
    // The set of the current context, created at its first user; counts one
    // more user.
    static ContextPrograms* acquire();
    // Counts one user less. The last user's release deletes the programs
    // when their context is current; released from another context, it
    // leaves them to their own context (deleting names there would delete
    // that context's objects) and logs so once.
    static void release(ContextPrograms*& set);
    // Sets alive in this library (for tests).
    static size_t liveSets();

    // A program of its own kind ("copy"), built at its first request; null
    // when it failed (not tried again). The ribbon program is kept among the
    // text program's variants, so that it too builds in the background.
    using Builder = bool (*)(GlProgram& program);
    GlProgram* named(const std::string& name, Builder build);

    // The text program's variants.
    ProgramVariants variants;
    // The optional extensions the context's driver lists, read when the set
    // is made (the first instance in the context).
    GlExtensions extensions;
    // Whether the driver builds in the background (its list has GL_KHR_ or
    // GL_ARB_parallel_shader_compile), so that a build begun does not hold
    // up the host's frame. Only then is a build's completion asked for.
    bool background = false;
    // Programs built in this set: the named ones and the variants begun.
    uint64_t buildsBegun() const { return namedBuilds + variants.buildsBegun(); }

    // Whether the next frames should build in the background when the driver
    // can; off, every context builds as a driver without it must (tests).
    static bool allowBackgroundBuilds;

    const void* context = nullptr;
    int users = 0;

private:
    struct Named {
        GlProgram program;
        bool failed = false;
    };
    std::map<std::string, Named> programs;
    uint64_t namedBuilds = 0;
};

} // namespace kt
