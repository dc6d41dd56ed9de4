// Small GL fixtures for the drawing tests: an RGBA8 render target read back
// top row first, a solid input frame, and a hand-made text strip whose ink
// fills exactly its line box.
#pragma once

#include "gpu/gl.h"
#include "tools/host_framebuffer.h"
#include "typography/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kt::test {

struct Rgba {
    uint8_t r, g, b, a;
};

// The shared host framebuffer, read back as pixels with the top row first.
class Target : public kt::HostFramebuffer {
public:
    // Leaves the target bound, viewport included.
    bool create(int w, int h) {
        const bool complete = HostFramebuffer::create(w, h);
        bind();
        return complete;
    }
    std::vector<Rgba> read() const {
        std::vector<unsigned char> gl;
        bind();
        HostFramebuffer::read(gl);
        std::vector<Rgba> out((size_t)width * height);
        for (int y = 0; y < height; ++y)
            std::memcpy(&out[(size_t)y * width], &gl[(size_t)(height - 1 - y) * width * 4],
                        (size_t)width * 4);
        return out;
    }
};

// An RGBA8 texture of w x h texels (premultiplied bytes, bottom row first)
// with the given filter.
inline GLuint rgbaTexture(int w, int h, const std::vector<Rgba>& texels, GLint filter) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// A solid RGBA8 texture of w x h texels (premultiplied bytes).
inline GLuint solidTexture(int w, int h, Rgba colour) {
    return rgbaTexture(w, h, std::vector<Rgba>((size_t)w * h, colour), GL_NEAREST);
}

// A text strip whose ink fills its whole line box (or nothing): 400 x 120
// strip pixels, pad 10, ascent 80, descent -20, so the line box is rows 10 to
// 109. With a period of 300 every position along the text is ink.
struct BlockStrip {
    static constexpr int kW = 400, kH = 120;
    static constexpr float kPad = 10, kAscent = 80, kDescent = -20, kAdvance = 300;

    // The strip's metrics as the text asset would report them.
    static kt::StripMetrics metrics() {
        kt::StripMetrics m;
        m.originX = kPad;
        m.ascent = kAscent;
        m.descent = kDescent;
        m.baseline = kPad + kAscent;
        m.period = kAdvance;
        return m;
    }

    void create(bool ink) {
        std::vector<uint8_t> bytes((size_t)kW * kH, 0);
        if (ink)
            for (int y = (int)kPad; y < (int)kPad + (int)(kAscent - kDescent); ++y)
                for (int x = 0; x < kW; ++x) bytes[(size_t)y * kW + x] = 255;
        upload(bytes);
    }
    // A true distance field: `distance`(pen x, line y) in strip pixels,
    // positive inside the ink, for the pixel centres of the strip (pen x from
    // the pen origin at strip x = kPad, line y from the top of the line box).
    template <class Distance> void createField(Distance distance) {
        std::vector<uint8_t> bytes((size_t)kW * kH, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                float d = distance(x + 0.5f - kPad, y + 0.5f - kPad);
                float level = 128.f + d * 128.f / kPad;
                bytes[(size_t)y * kW + x] = (uint8_t)std::lround(std::min(255.f, std::max(0.f, level)));
            }
        upload(bytes);
    }
    void upload(const std::vector<uint8_t>& bytes) {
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
