// Small GL fixtures for the drawing tests: an RGBA8 render target read back
// top row first, a solid input frame, and a hand-made text strip whose ink
// fills exactly its line box.
#pragma once

#include "gpu/gl.h"

#include <cstdint>
#include <vector>

namespace kt::test {

struct Rgba {
    uint8_t r, g, b, a;
};

class Target {
public:
    bool create(int w, int h) {
        width = w;
        height = h;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        bind();
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    void bind() const {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, width, height);
    }
    void clear(float r, float g, float b, float a) const {
        bind();
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Pixels with the top row first.
    std::vector<Rgba> read() const {
        std::vector<Rgba> gl((size_t)width * height), out(gl.size());
        bind();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out[(size_t)y * width + x] = gl[(size_t)(height - 1 - y) * width + x];
        return out;
    }
    void release() {
        if (fbo) glDeleteFramebuffers(1, &fbo);
        if (texture) glDeleteTextures(1, &texture);
        fbo = texture = 0;
    }

    int width = 0, height = 0;
    GLuint fbo = 0, texture = 0;
};

// A solid RGBA8 texture of w x h texels (premultiplied bytes).
inline GLuint solidTexture(int w, int h, Rgba colour) {
    std::vector<Rgba> texels((size_t)w * h, colour);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// A text strip whose ink fills its whole line box (or nothing): 400 x 120
// strip pixels, pad 10, ascent 80, descent -20, so the line box is rows 10 to
// 109. With a period of 300 every position along the text is ink.
struct BlockStrip {
    static constexpr int kW = 400, kH = 120;
    static constexpr float kPad = 10, kAscent = 80, kDescent = -20, kAdvance = 300;

    void create(bool ink) {
        std::vector<uint8_t> bytes((size_t)kW * kH, 0);
        if (ink)
            for (int y = (int)kPad; y < (int)kPad + (int)(kAscent - kDescent); ++y)
                for (int x = 0; x < kW; ++x) bytes[(size_t)y * kW + x] = 255;
        glActiveTexture(GL_TEXTURE0);
        texture.create(kW, kH, GL_R8, GL_RED, GL_UNSIGNED_BYTE, bytes.data(), true, true, true);
    }
    // Binds the strip to unit 0 and sets uText, uTI0 and uTI1.
    void bind(GlProgram& program) const {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture.id);
        glUniform1i(program.uniform("uText"), 0);
        glUniform4f(program.uniform("uTI0"), (float)kW, (float)kH, (float)kW, 1.f);
        glUniform4f(program.uniform("uTI1"), (float)kW, (float)kH, 0.f, kPad);
    }
    void release() { texture.release(); }

    GlTexture texture;
};

} // namespace kt::test
