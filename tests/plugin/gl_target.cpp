/*
 * Wraps HostFramebuffer and HostInputTexture for tests and leaves bindings where the tests expect
 * them. Construction keeps the caller's 2D texture binding and unbinds the framebuffer, and fill
 * and read unbind after their work. HostTexture puts the usedColour pattern in the used area and
 * padding elsewhere. The destructors release the GL objects.
 */
#include "tests/plugin/gl_target.h"

#include <cstring>

namespace kt::test {

GlTarget::GlTarget(int w, int h) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    create(w, h);
    glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GlTarget::~GlTarget() {
    release();
}

void GlTarget::fill(Rgba c) {
    clear(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<Rgba> GlTarget::read() const {
    std::vector<unsigned char> bytes;
    HostFramebuffer::read(bytes);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<Rgba> pixels((size_t)width * (size_t)height);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

Rgba GlTarget::at(int x, int y) const {
    return read()[(size_t)y * (size_t)width + (size_t)x];
}

HostTexture::HostTexture(int w, int h, int hw, int hh, Rgba padding) {
    // The hardware width is the row stride, so used pixel (x, y) goes at y*hw + x; in a 4×4
    // allocation, pixel (2, 1) is index 6.
    std::vector<Rgba> texels((size_t)hw * (size_t)hh, padding);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) texels[(size_t)y * (size_t)hw + (size_t)x] = usedColour(x, y);
    create(w, h, hw, hh, texels.data(), GL_NEAREST);
}

HostTexture::~HostTexture() {
    release();
}

} // namespace kt::test
