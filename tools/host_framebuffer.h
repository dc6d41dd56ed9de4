// What a host draws into and hands over, for the programs that host the
// plugins in the headless context (ktool, the tests, the benchmarks): an
// offscreen RGBA8 framebuffer and a padded input texture. GL objects are
// released by release(), never by a destructor, so they can outlive or
// predate the context's current state as the caller needs.
#pragma once

#include "plugin/ffgl.h"

#include <GL/glew.h>

#include <vector>

namespace kt {

// An RGBA8 colour texture (nearest filtering) attached to a framebuffer.
struct HostFramebuffer {
    // Leaves the framebuffer bound (the viewport untouched) and no 2D texture
    // bound; true when the framebuffer is complete.
    bool create(int w, int h);
    // Binds the framebuffer (draw and read) and sets the viewport to it.
    void bind() const;
    // Binds, then clears to the colour.
    void clear(float r, float g, float b, float a) const;
    // `count` rows from row `first` (GL order: bottom row first) as RGBA
    // bytes; reads through GL_READ_FRAMEBUFFER, which stays bound.
    void readRows(int first, int count, std::vector<unsigned char>& rgba) const;
    void read(std::vector<unsigned char>& rgba) const { readRows(0, height, rgba); }
    void release();

    int width = 0, height = 0;
    GLuint fbo = 0, texture = 0;
};

// A frame as a host hands it over: Width x Height pixels in the lower-left
// corner of a HardwareWidth x HardwareHeight RGBA8 texture.
struct HostInputTexture {
    // `texels`: hardwareWidth x hardwareHeight RGBA bytes, bottom row first.
    // Leaves no 2D texture bound.
    void create(int w, int h, int hardwareWidth, int hardwareHeight, const void* texels, GLint filter,
                GLint wrap = GL_REPEAT);
    void release();

    FFGLTextureStruct desc{};
};

} // namespace kt
