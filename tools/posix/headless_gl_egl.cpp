// The headless context on Mesa's EGL surfaceless platform: no display server.
#include "tools/headless_gl.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace kt {

namespace {
// A forward-compatible OpenGL 4.1 core context in the words of
// EGL_KHR_create_context, which EGL 1.4 and 1.5 displays both take: the
// forward-compatible flag goes in EGL_CONTEXT_FLAGS_KHR, because the
// attribute EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE exists only from EGL 1.5
// on, and a 1.4 display (Mesa's virgl and zink among them) refuses a context
// that asks for it.
const EGLint* coreContextAttributes() {
    static const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION_KHR,
                                        4,
                                        EGL_CONTEXT_MINOR_VERSION_KHR,
                                        1,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR,
                                        EGL_CONTEXT_FLAGS_KHR,
                                        EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR,
                                        EGL_NONE};
    return attributes;
}
} // namespace

HeadlessGl::~HeadlessGl() {
    // eglTerminate would unload Mesa's driver, which leak checkers then
    // report as lost memory; releasing the context is enough.
    if (context) {
        eglMakeCurrent((EGLDisplay)display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext((EGLDisplay)display, (EGLContext)context);
    }
}

bool HeadlessGl::create(std::string& error) {
    auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!getPlatformDisplay) {
        error = "EGL has no eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) {
        error = "cannot open the EGL surfaceless display (is Mesa's libegl-mesa0 installed?)";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "EGL cannot bind the OpenGL API";
        return false;
    }
    EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, coreContextAttributes());
    if (ctx == EGL_NO_CONTEXT) {
        error = "cannot create an OpenGL 4.1 core context";
        return false;
    }
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        eglDestroyContext(dpy, ctx);
        error = "cannot make the OpenGL context current";
        return false;
    }
    // Debian's GLEW is built for GLX: under EGL it loads every entry point,
    // then reports that it found no GLX display.
    glewExperimental = GL_TRUE;
    GLenum e = glewInit();
    if (!((e == GLEW_OK || e == GLEW_ERROR_NO_GLX_DISPLAY) && GLEW_VERSION_4_1)) {
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy, ctx);
        error = "OpenGL 4.1 entry points are missing";
        return false;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    display = dpy;
    context = ctx;
    return true;
}

} // namespace kt
