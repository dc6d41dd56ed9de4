// A headless OpenGL 4.1 core context for the command-line host, the tests and
// the benchmarks. Drawing goes into framebuffers only. On Linux it is an EGL
// context on Mesa's surfaceless platform (tools/posix/); on Windows a WGL
// context made through a hidden window (tools/win32/).
#pragma once

#include <string>

namespace kt {

class HeadlessGl {
public:
    HeadlessGl() = default;
    ~HeadlessGl();
    HeadlessGl(const HeadlessGl&) = delete;
    HeadlessGl& operator=(const HeadlessGl&) = delete;

    // Creates the context, makes it current and loads the GL entry points.
    // False with `error` set when no 4.1 core context can be had.
    bool create(std::string& error);
    bool valid() const { return context != nullptr; }

private:
    void* display = nullptr; // EGL display, or the window's device context
    void* context = nullptr;
    void* window = nullptr; // Windows only: the hidden window
};

// One context per process, created on first use (tests and tools share it).
// Null when no context can be had; `error` then says why.
HeadlessGl* sharedHeadlessGl(std::string* error = nullptr);

} // namespace kt
