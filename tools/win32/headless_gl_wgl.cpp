// The headless context on Windows: WGL needs a window's device context, so a
// hidden window is made, a legacy context on it yields
// wglCreateContextAttribsARB, and that creates the 4.1 core context. The
// window is never shown; drawing goes into framebuffers only.
#include "tools/headless_gl.h"

#include <GL/glew.h>
#include <GL/wglew.h>

namespace kt {

namespace {

const wchar_t kWindowClass[] = L"KtHeadlessGl";

// CS_OWNDC gives the window a private device context that keeps its pixel format, which WGL relies
// on. ERROR_CLASS_ALREADY_EXISTS is accepted, so a later create reuses the class.
bool registerWindowClass(HINSTANCE instance) {
    WNDCLASSW wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

// The context is released from the thread before it is deleted. The window fields are set early in
// create, so a create that failed partway is still cleaned up here.
HeadlessGl::~HeadlessGl() {
    if (context) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(static_cast<HGLRC>(context));
    }
    if (window) {
        ::ReleaseDC(static_cast<HWND>(window), static_cast<HDC>(display));
        ::DestroyWindow(static_cast<HWND>(window));
    }
}

bool HeadlessGl::create(std::string& error) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!registerWindowClass(instance)) {
        error = "cannot register the hidden window's class";
        return false;
    }
    HWND hwnd = ::CreateWindowExW(0, kWindowClass, L"ktool", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                  nullptr, instance, nullptr);
    if (!hwnd) {
        error = "cannot create a hidden window (is there a display? under wine, run inside Xvfb)";
        return false;
    }
    HDC dc = ::GetDC(hwnd);
    // Stored at once so that the destructor releases them if a later step fails.
    window = hwnd;
    display = dc;

    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    int format = ::ChoosePixelFormat(dc, &pfd);
    // A window's pixel format can be set only once.
    if (format == 0 || !::SetPixelFormat(dc, format, &pfd)) {
        error = "no OpenGL pixel format for the hidden window";
        return false;
    }
    // wglGetProcAddress yields extension entry points only while a context is current, hence this
    // legacy context.
    HGLRC legacy = wglCreateContext(dc);
    if (!legacy || !wglMakeCurrent(dc, legacy)) {
        if (legacy) wglDeleteContext(legacy);
        error = "cannot create a first OpenGL context";
        return false;
    }
    auto createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    HGLRC core = nullptr;
    if (createContextAttribs) {
        // A zero ends the list. Forward compatible removes the deprecated functions.
        const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB,
                               4,
                               WGL_CONTEXT_MINOR_VERSION_ARB,
                               1,
                               WGL_CONTEXT_PROFILE_MASK_ARB,
                               WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                               WGL_CONTEXT_FLAGS_ARB,
                               WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB,
                               0};
        core = createContextAttribs(dc, nullptr, attribs);
    }
    // The legacy context goes whether or not the core one was made.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!core) {
        error = createContextAttribs ? "cannot create an OpenGL 4.1 core context"
                                     : "the OpenGL driver has no wglCreateContextAttribsARB";
        return false;
    }
    if (!wglMakeCurrent(dc, core)) {
        wglDeleteContext(core);
        error = "cannot make the OpenGL context current";
        return false;
    }
    // Makes GLEW look up every entry point instead of trusting the extension list, which a core
    // context reports differently.
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK || !GLEW_VERSION_4_1) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(core);
        error = "OpenGL 4.1 entry points are missing";
        return false;
    }
    // Set only on success; every earlier failure deletes its own context.
    context = core;
    // Drains errors left by context creation and glewInit, so the caller's first glGetError
    // reports only its own calls.
    while (glGetError() != GL_NO_ERROR) {
    }
    return true;
}

} // namespace kt
