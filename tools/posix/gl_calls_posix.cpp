// The GL call counter on Linux (see tools/gl_calls.h). The executable that
// links this file exports its gl* symbols (the linker's dynamic list), so a
// plugin library loaded later binds its OpenGL 1.0/1.1 calls to the
// definitions below, which count and pass the call on to libGL. GLEW loads
// everything newer through glXGetProcAddressARB, also defined here: for the
// entry points listed below it keeps the driver's function and hands out a
// counting wrapper instead, whichever library runs glewInit, and as often as
// it runs.
#include "tools/gl_calls.h"

#include <GL/glew.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>

// Every OpenGL 1.0 and 1.1 function of the core profile: X(result, name,
// parameters, arguments).
#define KT_GL_DIRECT(X)                                                                                      \
    X(void, glCullFace, (GLenum a), (a))                                                                     \
    X(void, glFrontFace, (GLenum a), (a))                                                                    \
    X(void, glHint, (GLenum a, GLenum b), (a, b))                                                            \
    X(void, glLineWidth, (GLfloat a), (a))                                                                   \
    X(void, glPointSize, (GLfloat a), (a))                                                                   \
    X(void, glPolygonMode, (GLenum a, GLenum b), (a, b))                                                     \
    X(void, glScissor, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d))                               \
    X(void, glTexParameterf, (GLenum a, GLenum b, GLfloat c), (a, b, c))                                     \
    X(void, glTexParameterfv, (GLenum a, GLenum b, const GLfloat* c), (a, b, c))                             \
    X(void, glTexParameteri, (GLenum a, GLenum b, GLint c), (a, b, c))                                       \
    X(void, glTexParameteriv, (GLenum a, GLenum b, const GLint* c), (a, b, c))                               \
    X(void, glTexImage1D,                                                                                    \
      (GLenum a, GLint b, GLint c, GLsizei d, GLint e, GLenum f, GLenum g, const void* h),                   \
      (a, b, c, d, e, f, g, h))                                                                              \
    X(void, glTexImage2D,                                                                                    \
      (GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h, const void* i),        \
      (a, b, c, d, e, f, g, h, i))                                                                           \
    X(void, glDrawBuffer, (GLenum a), (a))                                                                   \
    X(void, glClear, (GLbitfield a), (a))                                                                    \
    X(void, glClearColor, (GLfloat a, GLfloat b, GLfloat c, GLfloat d), (a, b, c, d))                        \
    X(void, glClearStencil, (GLint a), (a))                                                                  \
    X(void, glClearDepth, (GLdouble a), (a))                                                                 \
    X(void, glStencilMask, (GLuint a), (a))                                                                  \
    X(void, glColorMask, (GLboolean a, GLboolean b, GLboolean c, GLboolean d), (a, b, c, d))                 \
    X(void, glDepthMask, (GLboolean a), (a))                                                                 \
    X(void, glDisable, (GLenum a), (a))                                                                      \
    X(void, glEnable, (GLenum a), (a))                                                                       \
    X(void, glFinish, (void), ())                                                                            \
    X(void, glFlush, (void), ())                                                                             \
    X(void, glBlendFunc, (GLenum a, GLenum b), (a, b))                                                       \
    X(void, glLogicOp, (GLenum a), (a))                                                                      \
    X(void, glStencilFunc, (GLenum a, GLint b, GLuint c), (a, b, c))                                         \
    X(void, glStencilOp, (GLenum a, GLenum b, GLenum c), (a, b, c))                                          \
    X(void, glDepthFunc, (GLenum a), (a))                                                                    \
    X(void, glPixelStoref, (GLenum a, GLfloat b), (a, b))                                                    \
    X(void, glPixelStorei, (GLenum a, GLint b), (a, b))                                                      \
    X(void, glReadBuffer, (GLenum a), (a))                                                                   \
    X(void, glReadPixels, (GLint a, GLint b, GLsizei c, GLsizei d, GLenum e, GLenum f, void* g),             \
      (a, b, c, d, e, f, g))                                                                                 \
    X(void, glGetBooleanv, (GLenum a, GLboolean * b), (a, b))                                                \
    X(void, glGetDoublev, (GLenum a, GLdouble * b), (a, b))                                                  \
    X(GLenum, glGetError, (void), ())                                                                        \
    X(void, glGetFloatv, (GLenum a, GLfloat * b), (a, b))                                                    \
    X(void, glGetIntegerv, (GLenum a, GLint * b), (a, b))                                                    \
    X(const GLubyte*, glGetString, (GLenum a), (a))                                                          \
    X(void, glGetTexImage, (GLenum a, GLint b, GLenum c, GLenum d, void* e), (a, b, c, d, e))                \
    X(void, glGetTexParameterfv, (GLenum a, GLenum b, GLfloat * c), (a, b, c))                               \
    X(void, glGetTexParameteriv, (GLenum a, GLenum b, GLint * c), (a, b, c))                                 \
    X(void, glGetTexLevelParameterfv, (GLenum a, GLint b, GLenum c, GLfloat * d), (a, b, c, d))              \
    X(void, glGetTexLevelParameteriv, (GLenum a, GLint b, GLenum c, GLint * d), (a, b, c, d))                \
    X(GLboolean, glIsEnabled, (GLenum a), (a))                                                               \
    X(void, glDepthRange, (GLdouble a, GLdouble b), (a, b))                                                  \
    X(void, glViewport, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d))                              \
    X(void, glDrawArrays, (GLenum a, GLint b, GLsizei c), (a, b, c))                                         \
    X(void, glDrawElements, (GLenum a, GLsizei b, GLenum c, const void* d), (a, b, c, d))                    \
    X(void, glGetPointerv, (GLenum a, void** b), (a, b))                                                     \
    X(void, glPolygonOffset, (GLfloat a, GLfloat b), (a, b))                                                 \
    X(void, glCopyTexImage1D, (GLenum a, GLint b, GLenum c, GLint d, GLint e, GLsizei f, GLint g),           \
      (a, b, c, d, e, f, g))                                                                                 \
    X(void, glCopyTexImage2D,                                                                                \
      (GLenum a, GLint b, GLenum c, GLint d, GLint e, GLsizei f, GLsizei g, GLint h),                        \
      (a, b, c, d, e, f, g, h))                                                                              \
    X(void, glCopyTexSubImage1D, (GLenum a, GLint b, GLint c, GLint d, GLint e, GLsizei f),                  \
      (a, b, c, d, e, f))                                                                                    \
    X(void, glCopyTexSubImage2D,                                                                             \
      (GLenum a, GLint b, GLint c, GLint d, GLint e, GLint f, GLsizei g, GLsizei h),                         \
      (a, b, c, d, e, f, g, h))                                                                              \
    X(void, glTexSubImage1D, (GLenum a, GLint b, GLint c, GLsizei d, GLenum e, GLenum f, const void* g),     \
      (a, b, c, d, e, f, g))                                                                                 \
    X(void, glTexSubImage2D,                                                                                 \
      (GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h, const void* i),        \
      (a, b, c, d, e, f, g, h, i))                                                                           \
    X(void, glBindTexture, (GLenum a, GLuint b), (a, b))                                                     \
    X(void, glDeleteTextures, (GLsizei a, const GLuint* b), (a, b))                                          \
    X(void, glGenTextures, (GLsizei a, GLuint * b), (a, b))                                                  \
    X(GLboolean, glIsTexture, (GLuint a), (a))

// The entry points loaded through GLEW that are counted, without "gl". A
// plugin that calls one not listed here goes uncounted; the tests compare
// this list with the plugin libraries' imports.
// clang-format off
#define KT_GL_HOOKED(X) \
    X(ActiveTexture) X(AttachShader) X(BindBuffer) X(BindBufferBase) X(BindFramebuffer) X(BindSampler) \
    X(BindVertexArray) X(BlendEquation) X(BlendEquationSeparate) X(BlendFuncSeparate) X(BlitFramebuffer) \
    X(BufferData) X(BufferSubData) X(CheckFramebufferStatus) X(ClientWaitSync) X(CompileShader) \
    X(CreateProgram) X(CreateShader) X(DeleteBuffers) X(DeleteFramebuffers) X(DeleteProgram) X(DeleteSamplers) \
    X(DeleteShader) X(DeleteSync) X(DeleteVertexArrays) X(DetachShader) X(DisableVertexAttribArray) \
    X(DrawArraysInstanced) X(EnableVertexAttribArray) X(FenceSync) X(FramebufferTexture2D) X(GenBuffers) \
    X(GenFramebuffers) X(GenSamplers) X(GenVertexArrays) X(GenerateMipmap) X(GetActiveUniform) X(GetProgramInfoLog) \
    X(GetProgramiv) X(GetShaderInfoLog) X(GetShaderiv) X(GetStringi) X(GetUniformLocation) X(IsBuffer) \
    X(IsFramebuffer) X(IsProgram) X(IsSampler) X(IsShader) X(IsVertexArray) X(LinkProgram) X(MapBufferRange) \
    X(MaxShaderCompilerThreadsARB) X(MaxShaderCompilerThreadsKHR) X(ProgramUniform1f) X(ProgramUniform1i) \
    X(ProgramUniform4f) X(SamplerParameteri) X(ShaderSource) X(TexStorage2D) X(Uniform1f) X(Uniform1fv) \
    X(Uniform1i) X(Uniform1iv) X(Uniform2f) X(Uniform2fv) X(Uniform3f) X(Uniform4f) X(Uniform4fv) \
    X(UnmapBuffer) X(UseProgram) X(VertexAttribPointer)
// clang-format on

namespace {

// Gives one index per directly defined function, in list order (glCullFace is 0, glFrontFace 1).
// kDirectCount is their number and marks the start of the hooked slots in counts and kNames.
enum : size_t {
#define KT_INDEX(R, name, params, args) kDirect_##name,
    KT_GL_DIRECT(KT_INDEX)
#undef KT_INDEX
        kDirectCount
};
// Hooked indices start again at 0. They are stored after the direct ones, offset by kDirectCount,
// so glActiveTexture sits at slot kDirectCount+0.
enum : size_t {
#define KT_INDEX(name) kHooked_##name,
    KT_GL_HOOKED(KT_INDEX)
#undef KT_INDEX
        kHookedCount
};
constexpr size_t kCounted = (size_t)kDirectCount + (size_t)kHookedCount;

// The names follow the same order as the two enums, and takeGlCallTally pairs counts[i] with
// kNames[i], so all three must stay in step. Direct names already begin with "gl"; hooked names
// get it through string-literal concatenation, so ActiveTexture becomes "glActiveTexture".
const char* const kNames[kCounted] = {
#define KT_NAME(R, name, params, args) #name,
    KT_GL_DIRECT(KT_NAME)
#undef KT_NAME
#define KT_NAME(name) "gl" #name,
        KT_GL_HOOKED(KT_NAME)
#undef KT_NAME
};

// This flag only gates the increments and publishes no other data, which is why every access uses
// relaxed ordering.
std::atomic<bool> counting{false};
// One counter per kNames entry. They start at zero and are zeroed again by takeGlCallTally.
uint64_t counts[kCounted] = {};

// The forwarded call happens whether or not counting is on; only the increment depends on the
// flag.
inline void tally(size_t index) {
    if (counting.load(std::memory_order_relaxed)) ++counts[index];
}

// The next definition of a GL symbol after this executable's: libGL's.
void* nextGl(const char* name) {
    // RTLD_NEXT searches the objects loaded after this executable. A lookup from one of the
    // definitions below therefore finds libGL's function, not itself, and it returns null when no
    // later object defines the name.
    return dlsym(RTLD_NEXT, name);
}

// Only the specialization for a function-pointer type is defined. A hooked name whose GLEW pointer
// type is anything else fails to compile.
template <size_t Index, typename Fn> struct Hook;
template <size_t Index, typename R, typename... A> struct Hook<Index, R(GLAPIENTRY*)(A...)> {
    // There is one slot per Index. glXGetProcAddressARB fills it with the driver's function each
    // time GLEW asks for that name, so the latest lookup wins. Being inline static, it needs no
    // definition outside the class.
    static inline R(GLAPIENTRY* real)(A...) = nullptr;
    // This is the wrapper handed to GLEW. Its parameters and result match GLEW's pointer type, so
    // GLEW stores and calls it like the driver's own function.
    static R GLAPIENTRY call(A... a) {
        // Hooked counts live after the direct ones, hence the kDirectCount offset.
        tally((size_t)kDirectCount + Index);
        return real(a...);
    }
};

// Erases the per-index template types so a single runtime loop over kHooks can match a name. real
// points at that Hook's static slot, so writing through it sets what call() forwards to.
struct HookEntry {
    const char* name;
    void* wrapper;
    void** real;
};

// Instantiates one Hook per index. decltype(__glew##name) at the use site supplies GLEW's own
// pointer type for that function, so the wrapper's signature follows GLEW's declaration.
template <size_t Index, typename Fn> HookEntry hookEntry(const char* name) {
    using H = Hook<Index, Fn>;
    return {name, reinterpret_cast<void*>(&H::call), reinterpret_cast<void**>(&H::real)};
}

// The entries follow the kHooked order, so kHooks[i] counts into slot kDirectCount+i.
const HookEntry kHooks[kHookedCount] = {
#define KT_ENTRY(name) hookEntry<kHooked_##name, decltype(__glew##name)>("gl" #name),
    KT_GL_HOOKED(KT_ENTRY)
#undef KT_ENTRY
};

} // namespace

// Visible to the libraries loaded later (the build hides symbols by default).
#define KT_EXPORTED __attribute__((visibility("default")))

// Defines each direct function with C linkage under GL's own name, which the exported executable
// symbol lets plugins bind to. The libGL function is looked up once, on the first call; the
// language initializes a function-local static only once even when threads race. Each call is then
// tallied and forwarded with the same arguments.
#define KT_DEFINE(R, name, params, args)                                                                     \
    extern "C" KT_EXPORTED R GLAPIENTRY name params {                                                        \
        static const auto real = reinterpret_cast<decltype(&::name)>(nextGl(#name));                         \
        tally(kDirect_##name);                                                                               \
        return real args;                                                                                    \
    }
// Expands the definition once for every entry of KT_GL_DIRECT.
KT_GL_DIRECT(KT_DEFINE)
#undef KT_DEFINE

using GlxProc = void (*)();
// GLEW resolves newer entry points through this function. It asks the real loader first, then
// swaps in a counting wrapper for listed names.
extern "C" KT_EXPORTED GlxProc glXGetProcAddressARB(const GLubyte* name) {
    using Loader = GlxProc (*)(const GLubyte*);
    // Looked up once. When no later object defines the loader, real stays null and every lookup
    // below returns null.
    static const auto real = reinterpret_cast<Loader>(nextGl("glXGetProcAddressARB"));
    GlxProc found = real ? real(name) : nullptr;
    // Null results are passed through unchanged, as is a null name, which is never given to
    // strcmp.
    if (!found || !name) return found;
    // This is a linear scan by exact name. Names not in KT_GL_HOOKED fall through and get the
    // driver's function, uncounted.
    for (const HookEntry& hook : kHooks) {
        if (std::strcmp(hook.name, reinterpret_cast<const char*>(name)) != 0) continue;
        *hook.real = reinterpret_cast<void*>(found);
        // After this, GLEW's pointer holds the wrapper and Hook::real holds the driver's function.
        // A later glewInit, in this executable or in a plugin, repeats the swap and overwrites
        // real with the address the driver then returns.
        return reinterpret_cast<GlxProc>(hook.wrapper);
    }
    return found;
}

namespace kt {

// Always true in this implementation, which counts through exported symbols and the loader hook
// above.
bool glCallCountingAvailable() {
    return true;
}

// Returns every counted name, direct ones first and then hooked ones, in index order.
std::vector<std::string> countedGlEntryPoints() {
    return std::vector<std::string>(std::begin(kNames), std::end(kNames));
}

// Returns the previous state, so a caller can turn counting on and later restore what was there.
bool setGlCallCounting(bool on) {
    return counting.exchange(on, std::memory_order_relaxed);
}

// Builds the tally from the non-zero counters and zeroes them, so each call reports only what
// happened since the previous one. For example, glClear at 3 and glUseProgram at 2 give calls = 5
// and two byName entries. queries adds only the names isGlQuery accepts.
GlCallTally takeGlCallTally() {
    GlCallTally t;
    for (size_t i = 0; i < kCounted; ++i) {
        // Functions never called in the period do not appear in byName at all.
        if (counts[i] == 0) continue;
        t.byName[kNames[i]] = counts[i];
        t.calls += counts[i];
        if (isGlQuery(kNames[i])) t.queries += counts[i];
        // Only the counters are reset; the counting flag keeps whatever state it had.
        counts[i] = 0;
    }
    return t;
}

} // namespace kt
