#include "tests/plugin/gl_target.h"

namespace kt::test {

GlTarget::GlTarget(int w, int h) : width(w), height(h) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GlTarget::~GlTarget() {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
}

void GlTarget::fill(Rgba c) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
    glClearColor(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<Rgba> GlTarget::read() const {
    std::vector<Rgba> pixels((size_t)width * (size_t)height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixels;
}

Rgba GlTarget::at(int x, int y) const {
    return read()[(size_t)y * (size_t)width + (size_t)x];
}

HostTexture::HostTexture(int w, int h, int hw, int hh, Rgba padding) {
    std::vector<Rgba> texels((size_t)hw * (size_t)hh, padding);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) texels[(size_t)y * (size_t)hw + (size_t)x] = usedColour(x, y);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    desc = FFGLTextureStruct{(FFUInt32)w, (FFUInt32)h, (FFUInt32)hw, (FFUInt32)hh, id};
}

HostTexture::~HostTexture() {
    GLuint id = desc.Handle;
    glDeleteTextures(1, &id);
}

} // namespace kt::test
