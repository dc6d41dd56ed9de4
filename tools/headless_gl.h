// A headless OpenGL 4.1 core context on Mesa's EGL surfaceless platform, for
// the command-line host and the tests. Drawing goes into framebuffers only.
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
    void* display = nullptr;
    void* context = nullptr;
};

// One context per process, created on first use (tests and tools share it).
// Null when no context can be had; `error` then says why.
HeadlessGl* sharedHeadlessGl(std::string* error = nullptr);

} // namespace kt
