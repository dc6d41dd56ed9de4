// The text pass drawn as the plugin's frame draws it, over hand-made strips,
// for the tests that look at the pixels of the text program.
#pragma once

#include "gpu/program_variants.h"
#include "tests/common/common.h"
#include "tests/typography/gl_helpers.h"
#include "typography/areas.h"
#include "typography/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace kt::test {

class TextPass : public ::testing::Test {
protected:
    void SetUp() override {
        KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
        ASSERT_TRUE(programs.get(kt::textProgramVariant(19))) << programs.lastError();
        ink.create(true);
        blank.create(false);
        video = kt::test::solidTexture(8, 8, videoColour);
    }
    void TearDown() override {
        programs.release();
        ink.release();
        blank.release();
        mesh.release();
        target.release();
        if (video) glDeleteTextures(1, &video);
        kt::resetGlState(0, 0, 0, 1, 1);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    kt::StripMetrics metrics() const { return BlockStrip::metrics(); }

    // One text pass over the current area mesh into the bound target, as the
    // plugin's frame draws it, with the variant of the style drawn. The
    // strip's text is one letter cell unless `cells` says otherwise; the gap
    // after each copy is `params.gap` of its advance.
    void draw(const kt::FrameParams& params, const BlockStrip& strip, float videoMode,
              const kt::AnimationState& anim = kt::AnimationState{},
              const std::vector<float>& cells = {0, BlockStrip::kAdvance}) {
        target.bind();
        drawBound(params, strip, videoMode, anim, cells);
    }
    // The same into whatever framebuffer is bound.
    void drawBound(const kt::FrameParams& p, const BlockStrip& strip, float videoMode,
                   const kt::AnimationState& anim = kt::AnimationState{},
                   const std::vector<float>& cells = {0, BlockStrip::kAdvance}) {
        kt::TextVariant general;
        general.styleValue = (int32_t)p.styleValue;
        drawVariant(general, p, strip, videoMode, video, anim, cells);
    }
    // The same with a chosen variant of the style's program and video
    // texture (read whole unless videoMaxUV says otherwise); the CPU's footprint
    // is computed for the target's size when the variant takes it.
    void drawVariant(const kt::TextVariant& v, const kt::FrameParams& p, const BlockStrip& strip,
                     float videoMode, GLuint videoTexture,
                     const kt::AnimationState& anim = kt::AnimationState{},
                     const std::vector<float>& cells = {0, BlockStrip::kAdvance}) {
        kt::TextUniforms u = kt::computeTextUniforms(p, metrics(), cells, anim);
        if (halveCells) u.tm2[3] = 0.f;
        if (v.cpuLod) kt::setAffineFootprint(u, (float)target.width, (float)target.height);
        kt::GlProgram* variant = programs.get(kt::textProgramVariant(v));
        ASSERT_TRUE(variant) << programs.lastError();
        kt::GlProgram& program = *variant;
        glDisable(GL_BLEND);
        glUseProgram(program.id);
        strip.bind(program);
        kt::sendTextUniforms(program, u);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, videoTexture);
        glUniform1i(program.uniform("uVideo"), 1);
        glUniform4f(program.uniform("uVid"), videoMode, videoMaxUV, videoMaxUV, 0.f);
        kt::sendLetterCells(program, u);
        mesh.draw(GL_TRIANGLES);
        glUseProgram(0);
    }

    void wholeOutput(int w, int h) {
        ASSERT_TRUE(target.create(w, h));
        kt::updateAreasWithSet(areas, false, "", nullptr, w, h);
    }

    // The per-letter styles find a pixel's cell by halving the cells even
    // where the CPU would have them counted.
    bool halveCells = false;
    // uVid's used part of the video texture (a host texture whose Width is
    // larger than its HardwareWidth reports more than 1).
    float videoMaxUV = 1.f;

    kt::ProgramVariants programs{kt::textProgramSources};
    BlockStrip ink, blank;
    const Rgba videoColour = {51, 102, 153, 255};
    GLuint video = 0;
    kt::AreaState areas;
    kt::GlMesh& mesh = areas.areaMesh;
    Target target;
};

} // namespace kt::test
