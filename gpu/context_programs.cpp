#include "gpu/context_programs.h"

#include "support/log.h"

#include <memory>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <OpenGL/OpenGL.h>
#else
#include <dlfcn.h>
#endif

namespace kt {

const void* currentGlContext() {
#if defined(_WIN32)
    return (const void*)wglGetCurrentContext();
#elif defined(__APPLE__)
    return (const void*)CGLGetCurrentContext();
#else
    // The host may run its context through EGL or through GLX; the plugin
    // links neither, so both are looked up in what the host has loaded.
    using GetContext = void* (*)();
    static const GetContext egl = (GetContext)dlsym(RTLD_DEFAULT, "eglGetCurrentContext");
    static const GetContext glx = (GetContext)dlsym(RTLD_DEFAULT, "glXGetCurrentContext");
    if (egl)
        if (void* context = egl()) return context;
    return glx ? glx() : nullptr;
#endif
}

bool ContextPrograms::allowBackgroundBuilds = true;

namespace {
// Every live set of this library, at most one per context.
std::vector<std::unique_ptr<ContextPrograms>>& sets() {
    static std::vector<std::unique_ptr<ContextPrograms>> all;
    return all;
}
} // namespace

ContextPrograms* ContextPrograms::acquire() {
    const void* context = currentGlContext();
    for (auto& set : sets())
        if (set->context == context) {
            ++set->users;
            return set.get();
        }
    auto set = std::make_unique<ContextPrograms>();
    set->context = context;
    set->users = 1;
    set->extensions = readGlExtensions();
    set->background = allowBackgroundBuilds && set->extensions.parallelCompile();
    // As many of the driver's threads as it will give.
    if (set->background) {
        if (set->extensions.parallelCompileKHR && glMaxShaderCompilerThreadsKHR)
            glMaxShaderCompilerThreadsKHR(0xFFFFFFFFu);
        else if (glMaxShaderCompilerThreadsARB)
            glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
    }
    sets().push_back(std::move(set));
    return sets().back().get();
}

void ContextPrograms::release(ContextPrograms*& set) {
    if (!set) return;
    ContextPrograms* done = set;
    set = nullptr;
    if (--done->users > 0) return;
    if (currentGlContext() == done->context) {
        done->variants.release();
        for (auto& entry : done->programs) entry.second.program.release();
    } else {
        static bool told = false;
        if (!told)
            logMessage("Quarnix programs of a GL context that is not current are left to that context");
        told = true;
    }
    auto& all = sets();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it->get() == done) {
            all.erase(it);
            break;
        }
}

size_t ContextPrograms::liveSets() {
    return sets().size();
}

GlProgram* ContextPrograms::named(const std::string& name, Builder build) {
    Named& entry = programs[name];
    if (entry.program.id != 0) return &entry.program;
    if (entry.failed || !build) return nullptr;
    ++namedBuilds;
    if (build(entry.program)) return &entry.program;
    entry.failed = true;
    return nullptr;
}

} // namespace kt
