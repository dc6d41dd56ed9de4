/*
 * Reads back, one item at a time, the GL state a host expects to get back after the plugin has
 * drawn a frame, and turns each mismatch into a short readable note. Each case of
 * hostGlStateDifference queries the current context and compares the result either with a fixed GL
 * default or with the framebuffer, viewport and sampler the caller passes. hostGlStateDifferences
 * walks hostGlStateOrder() and joins the non-empty notes under each item's name. The texture and
 * sampler cases switch the active unit while they read and put it back afterwards, so reading
 * never changes the state being checked. A GL context must be current before any call.
 */
#include "tests/common/gl_state.h"

#include <algorithm>
#include <string>

namespace kt::test {

namespace {

// Starts at -1, so a query that writes nothing (for example an enum the context rejects) never
// passes as an expected 0.
GLint integer(GLenum what) {
    GLint v = -1;
    glGetIntegerv(what, &v);
    return v;
}

// Empty on a match; otherwise, for example, GL_CURRENT_PROGRAM holding 3 against a wanted 0 gives
// "program is 3, not 0". Callers join several of these, which is why some names start with a
// space.
std::string expectInteger(GLenum what, const char* name, GLint want) {
    GLint got = integer(what);
    if (got == want) return std::string();
    return std::string(name) + " is " + std::to_string(got) + ", not " + std::to_string(want);
}

// Gives "enabled" when the capability is on and nothing when it is off; the item name added by the
// caller says which capability it is.
std::string expectOff(GLenum capability) {
    return glIsEnabled(capability) ? "enabled" : "";
}

} // namespace

std::string hostGlStateDifference(HostGlState item, GLuint fbo, const GLint viewport[4], int lastUnit,
                                  GLuint hostSampler, int samplerUnits) {
    switch (item) {
    case HostGlState::Program:
        return expectInteger(GL_CURRENT_PROGRAM, "program", 0);
    case HostGlState::VertexArray:
        return expectInteger(GL_VERTEX_ARRAY_BINDING, "vertex array", 0);
    case HostGlState::ArrayBuffer:
        return expectInteger(GL_ARRAY_BUFFER_BINDING, "array buffer", 0);
    // Lists every unit from lastUnit down to 0 that still has a 2D texture bound. glActiveTexture
    // changes state, so the unit that was active before is restored before returning.
    case HostGlState::TextureUnits: {
        const GLint active = integer(GL_ACTIVE_TEXTURE);
        std::string out;
        for (int unit = lastUnit; unit >= 0; --unit) {
            glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
            GLint bound = integer(GL_TEXTURE_BINDING_2D);
            if (bound != 0) out += "unit " + std::to_string(unit) + " holds " + std::to_string(bound) + "; ";
        }
        glActiveTexture((GLenum)active);
        return out;
    }
    case HostGlState::Samplers: {
        const GLint active = integer(GL_ACTIVE_TEXTURE);
        std::string out;
        // Covers at least kSamplerUnits units even when lastUnit is smaller. Units below
        // samplerUnits must hold no sampler, and the higher ones must still hold hostSampler. With
        // lastUnit 7, samplerUnits 2 and hostSampler 5, units 0 and 1 expect 0 and units 2 to 7
        // expect 5.
        for (int unit = 0; unit <= std::max(lastUnit, kSamplerUnits - 1); ++unit) {
            glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
            const GLint bound = integer(GL_SAMPLER_BINDING);
            const GLint want = unit < samplerUnits ? 0 : (GLint)hostSampler;
            if (bound != want)
                out += "unit " + std::to_string(unit) + " has sampler " + std::to_string(bound) + ", not " +
                       std::to_string(want) + "; ";
        }
        glActiveTexture((GLenum)active);
        return out;
    }
    case HostGlState::ActiveTexture:
        return expectInteger(GL_ACTIVE_TEXTURE, "active unit", GL_TEXTURE0);
    // Blending must be off, and its factors and equations must be back at the GL defaults (ONE,
    // ZERO, ADD for colour and alpha). Every mismatch is appended, not only the first.
    case HostGlState::Blend: {
        std::string out = expectOff(GL_BLEND);
        out += expectInteger(GL_BLEND_SRC_RGB, " src rgb", GL_ONE);
        out += expectInteger(GL_BLEND_SRC_ALPHA, " src alpha", GL_ONE);
        out += expectInteger(GL_BLEND_DST_RGB, " dst rgb", GL_ZERO);
        out += expectInteger(GL_BLEND_DST_ALPHA, " dst alpha", GL_ZERO);
        out += expectInteger(GL_BLEND_EQUATION_RGB, " equation rgb", GL_FUNC_ADD);
        out += expectInteger(GL_BLEND_EQUATION_ALPHA, " equation alpha", GL_FUNC_ADD);
        return out;
    }
    case HostGlState::ScissorTest:
        return expectOff(GL_SCISSOR_TEST);
    case HostGlState::DepthTest:
        return expectOff(GL_DEPTH_TEST);
    case HostGlState::CullFace:
        return expectOff(GL_CULL_FACE);
    case HostGlState::StencilTest:
        return expectOff(GL_STENCIL_TEST);
    case HostGlState::ColorMask: {
        // Starts all false, so a read that writes nothing counts as masked.
        GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        return mask[0] && mask[1] && mask[2] && mask[3] ? "" : "a channel is masked";
    }
    case HostGlState::Framebuffer: {
        // Both the draw binding and the read binding must be the caller's fbo.
        std::string out = expectInteger(GL_DRAW_FRAMEBUFFER_BINDING, "draw framebuffer", (GLint)fbo);
        out += expectInteger(GL_READ_FRAMEBUFFER_BINDING, " read framebuffer", (GLint)fbo);
        return out;
    }
    case HostGlState::Viewport: {
        GLint vp[4] = {-1, -1, -1, -1};
        glGetIntegerv(GL_VIEWPORT, vp);
        // Reports the whole viewport that was read as soon as one component differs.
        for (int i = 0; i < 4; ++i)
            if (vp[i] != viewport[i])
                return "viewport is " + std::to_string(vp[0]) + "," + std::to_string(vp[1]) + " " +
                       std::to_string(vp[2]) + "x" + std::to_string(vp[3]);
        return "";
    }
    }
    // Reached only for a value that no case handles, so an item added without a reader is reported
    // as a difference instead of passing.
    return "no reader for this item";
}

// Each differing item becomes one line "name: details". Samplers are checked with the default
// samplerUnits.
std::string hostGlStateDifferences(GLuint fbo, const GLint viewport[4], int lastUnit, GLuint hostSampler) {
    std::string out;
    for (HostGlState item : hostGlStateOrder()) {
        std::string d = hostGlStateDifference(item, fbo, viewport, lastUnit, hostSampler);
        if (!d.empty()) out += std::string(hostGlStateName(item)) + ": " + d + "\n";
    }
    return out;
}

} // namespace kt::test
