// kt::Base's frame half in the real headless GL context: InitGL, DeInitGL,
// ProcessOpenGL with a scripted clock, the copy pass and the GL state handed
// back to the host.
#include "tests/common/common.h"
#include "tests/common/gl_state.h"
#include "tests/plugin/gl_target.h"
#include "tests/plugin/probe.h"

#include <gtest/gtest.h>

#include <memory>

namespace kt::test {
namespace {

// Reads one integer of GL state; if the query writes nothing, as it does not for an unknown enum,
// the -1 stays and cannot pass for a zero binding.
GLint geti(GLenum what) {
    GLint v = -1;
    glGetIntegerv(what, &v);
    return v;
}

// Each test gets a fresh Probe whose clock is probeClock, so every frame's time step is scripted
// through probeClockNow. The probe switches and counters are reset on both sides of the test, so
// counts checked in a test come only from that test's calls.
class FrameDriver : public ::testing::Test {
protected:
    void SetUp() override {
        KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
        resetProbe();
        probe = std::make_unique<Probe>();
        probe->clockSource = probeClock;
        probeClockNow = 100.0;
    }
    void TearDown() override {
        // DeInitGL runs here even when the test already called it; FramesNeedAReadyContext and
        // FailedSubclassSetupUndoesEverything show that a second call still succeeds.
        if (probe) probe->DeInitGL();
        resetProbe();
    }
    // Hands InitGL a w×h viewport at the origin, the way a host does when it creates an instance.
    FFResult init(FFUInt32 w, FFUInt32 h) {
        FFGLViewportStruct vp{0, 0, w, h};
        return probe->InitGL(&vp);
    }
    // One frame into `target`, with an optional first input.
    FFResult frame(const GlTarget& target, FFGLTextureStruct* input = nullptr) {
        // The list lives on this stack frame, so its pointer is good only for the ProcessOpenGL
        // call below. Without an input, the struct carries a count of 0 and a null list.
        FFGLTextureStruct* inputs[1] = {input};
        ProcessOpenGLStruct f{input ? 1u : 0u, input ? inputs : nullptr, target.fbo};
        return probe->ProcessOpenGL(&f);
    }
    std::unique_ptr<Probe> probe;
};

TEST_F(FrameDriver, ClockStartsAt60HzCapsStallsAndIgnoresBackwardSteps) {
    ASSERT_EQ(init(4, 4), FF_SUCCESS);
    GlTarget target(4, 4);
    struct Step {
        double clock, delta;
    };
    const Step steps[] = {
        {100.0, 1.0 / 60.0},               // first frame: nominal
        {102.0, 0.1},                      // a 2 s stall counts as 0.1 s
        {102.05, 0.05},      {101.0, 0.0}, // the clock went backwards
        {101.02, 0.02},                    // and counts on from the new reading
    };
    double total = 0;
    uint64_t frames = 0;
    for (const Step& s : steps) {
        probeClockNow = s.clock;
        ASSERT_EQ(frame(target), FF_SUCCESS);
        total += s.delta;
        ++frames;
        EXPECT_NEAR(probe->deltaTime, s.delta, 1e-9) << "clock " << s.clock;
        EXPECT_NEAR(probe->time, total, 1e-9);
        EXPECT_EQ(probe->frameCount, frames);
    }
    EXPECT_EQ(probeCounters().renders, 5);
}

// With one required input, a frame that lacks a usable first input returns FF_FAIL. The clock
// moves 1 s before each bad frame, yet time, frame count and render count all keep the values left
// by the single good frame.
TEST_F(FrameDriver, EffectFrameWithoutItsInputFailsAndStandsStill) {
    probeSwitches().requiredInputs = 1;
    ASSERT_EQ(init(4, 4), FF_SUCCESS);
    GlTarget target(4, 4);
    HostTexture input(4, 4, 4, 4, Rgba{0, 0, 0, 255});
    ASSERT_EQ(frame(target, &input.desc), FF_SUCCESS);
    const double time = probe->time;

    FFGLTextureStruct* nullEntry[1] = {nullptr};
    const ProcessOpenGLStruct bad[] = {
        {0, nullptr, target.fbo},   // no inputs at all
        {1, nullptr, target.fbo},   // a count but no list
        {1, nullEntry, target.fbo}, // a null entry
    };
    for (ProcessOpenGLStruct f : bad) {
        // The step would show up in probe->time if a refused frame consumed clock time.
        probeClockNow += 1.0;
        EXPECT_EQ(probe->ProcessOpenGL(&f), FF_FAIL);
    }
    EXPECT_EQ(probe->time, time);
    EXPECT_EQ(probe->frameCount, 1u);
    EXPECT_EQ(probeCounters().renders, 1);
    EXPECT_EQ(probe->ProcessOpenGL(nullptr), FF_FAIL);
}

// Frames fail both before InitGL and after DeInitGL. DeInitGL also drops the copy program and the
// vertex array, so only the middle frame renders.
TEST_F(FrameDriver, FramesNeedAReadyContext) {
    GlTarget target(4, 4);
    EXPECT_EQ(frame(target), FF_FAIL); // before InitGL
    ASSERT_EQ(init(4, 4), FF_SUCCESS);
    EXPECT_EQ(frame(target), FF_SUCCESS);
    EXPECT_EQ(probe->DeInitGL(), FF_SUCCESS);
    EXPECT_EQ(frame(target), FF_FAIL); // after DeInitGL
    EXPECT_EQ(probe->copyProgram, nullptr);
    EXPECT_EQ(probe->fullscreenVao, 0u);
    EXPECT_EQ(probeCounters().renders, 1);
}

// With dirtyState switched on in the probe's hook, the host must still get back after the frame:
// program, vertex array and array buffer 0, unit 0 active, blending off with ONE/ZERO/ADD, no 2D
// texture on units 0 to 7, its own framebuffer and an 8×6 viewport.
TEST_F(FrameDriver, HandsTheGlStateBackClean) {
    ASSERT_EQ(init(8, 6), FF_SUCCESS);
    GlTarget target(8, 6);
    HostTexture input(8, 6, 8, 8, Rgba{0, 0, 0, 255});
    probeSwitches().dirtyState = true;
    ASSERT_EQ(frame(target, &input.desc), FF_SUCCESS);

    EXPECT_EQ(geti(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(geti(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(geti(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(geti(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(geti(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(geti(GL_BLEND_SRC_ALPHA), GL_ONE);
    EXPECT_EQ(geti(GL_BLEND_DST_RGB), GL_ZERO);
    EXPECT_EQ(geti(GL_BLEND_DST_ALPHA), GL_ZERO);
    EXPECT_EQ(geti(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
    EXPECT_EQ(geti(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD);
    EXPECT_EQ(geti(GL_DRAW_FRAMEBUFFER_BINDING), (GLint)target.fbo);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 0);
    EXPECT_EQ(vp[1], 0);
    EXPECT_EQ(vp[2], 8);
    EXPECT_EQ(vp[3], 6);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // The units are walked from 7 down so the loop ends on unit 0. The next line still sets
    // GL_TEXTURE0 explicitly, so the full comparison sees the default active unit.
    for (int unit = 7; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
        EXPECT_EQ(geti(GL_TEXTURE_BINDING_2D), 0) << "unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);
    // Every piece the state-reset helper hands back, scissor, depth, culling,
    // stencil and colour mask included.
    EXPECT_EQ(kt::test::hostGlStateDifferences(target.fbo, vp), "");
}

// A throw in the render hook becomes FF_FAIL rather than escaping, and the state is still
// restored: program 0, blending off, the target bound as draw framebuffer, and a 4×4 viewport.
TEST_F(FrameDriver, StateIsHandedBackEvenWhenTheHookThrows) {
    ASSERT_EQ(init(4, 4), FF_SUCCESS);
    GlTarget target(4, 4);
    probeSwitches().dirtyState = true;
    probeSwitches().throwInRender = true;
    EXPECT_EQ(frame(target), FF_FAIL);
    GLint program = -1, fbo = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(fbo, (GLint)target.fbo);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    const GLint viewport[4] = {0, 0, 4, 4};
    EXPECT_EQ(kt::test::hostGlStateDifferences(target.fbo, viewport), "");
}

// A Resize between frames sets the viewport used by the next frame, {1, 2, 5, 3}, and the GL
// viewport is left at those values afterwards. The framebuffer the frame renders to stays the
// target's.
TEST_F(FrameDriver, HonoursResizeBetweenFrames) {
    ASSERT_EQ(init(8, 8), FF_SUCCESS);
    GlTarget target(8, 8);
    ASSERT_EQ(frame(target), FF_SUCCESS);
    EXPECT_EQ(probe->renderViewport[2], 8);

    FFGLViewportStruct resized{1, 2, 5, 3};
    ASSERT_EQ(probe->Resize(&resized), FF_SUCCESS);
    ASSERT_EQ(frame(target), FF_SUCCESS);
    const GLint expected[4] = {1, 2, 5, 3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(probe->renderViewport[i], expected[i]);
    EXPECT_EQ(probe->renderFramebuffer, (GLint)target.fbo);
    EXPECT_EQ(probe->hostFbo, target.fbo);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vp[i], expected[i]);
}

// Clock state survives DeInitGL plus InitGL. A 30 s gap then counts as the 0.1 s cap rather than a
// first-frame 1/60, and the frame count goes on to 2.
TEST_F(FrameDriver, InitialisesAgainAfterDeInitGLWithoutResettingTheClock) {
    ASSERT_EQ(init(4, 4), FF_SUCCESS);
    GlTarget target(4, 4);
    ASSERT_EQ(frame(target), FF_SUCCESS);
    ASSERT_EQ(probe->DeInitGL(), FF_SUCCESS);
    EXPECT_EQ(probeCounters().deInitGLCalls, 1);

    ASSERT_EQ(init(4, 4), FF_SUCCESS);
    EXPECT_NE(probe->copyProgram, nullptr);
    EXPECT_NE(probe->fullscreenVao, 0u);
    EXPECT_EQ(probeCounters().initGLCalls, 2);
    probeClockNow += 30.0;
    ASSERT_EQ(frame(target), FF_SUCCESS);
    EXPECT_NEAR(probe->deltaTime, 0.1, 1e-12); // not a fresh first frame
    EXPECT_EQ(probe->frameCount, 2u);

    // A second InitGL without DeInitGL first releases the old objects.
    ASSERT_EQ(init(4, 4), FF_SUCCESS);
    // The count went from 1 to 2, so a repeated InitGL releases the old objects through the
    // DeInitGL path.
    EXPECT_EQ(probeCounters().deInitGLCalls, 2);
}

TEST_F(FrameDriver, InitAndDeInitHandBackTheFramebufferAndViewportTheyFound) {
    // A host that creates and deletes instances while its own framebuffer,
    // program and vertex array are bound finds its framebuffer and viewport
    // again, and the rest as after a frame.
    GlTarget host(6, 5);
    GlTarget other(3, 3);
    kt::GlProgram hostProgram;
    ASSERT_TRUE(hostProgram.build(kt::assembleShader({"fullscreen_vert"}), kt::assembleShader({"copy_frag"}),
                                  "host"));
    GLuint hostVao = 0;
    glGenVertexArrays(1, &hostVao);
    const GLint viewport[4] = {1, 2, 4, 3};
    // The same check runs for InitGL and then for DeInitGL. The host's draw and read framebuffers,
    // viewport, program and vertex array are rebound before each call, so both calls start from a
    // known host state.
    for (bool initialise : {true, false}) {
        glBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
        // A different read framebuffer checks that the draw and read bindings are handed back
        // separately.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, other.fbo);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glUseProgram(hostProgram.id);
        glBindVertexArray(hostVao);
        ASSERT_EQ(initialise ? init(8, 8) : probe->DeInitGL(), FF_SUCCESS);
        EXPECT_EQ(geti(GL_DRAW_FRAMEBUFFER_BINDING), (GLint)host.fbo) << initialise;
        EXPECT_EQ(geti(GL_READ_FRAMEBUFFER_BINDING), (GLint)other.fbo) << initialise;
        // The read binding, already checked above, is set to host.fbo so the helper, which is
        // given only host.fbo, can compare the rest.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, host.fbo);
        EXPECT_EQ(kt::test::hostGlStateDifferences(host.fbo, viewport), "") << initialise;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    // Deleting the host objects and binding framebuffer 0 leaves the context at its defaults for
    // the next test.
    glDeleteVertexArrays(1, &hostVao);
    hostProgram.release();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// With failInitGL set, InitGL fails, runs the DeInitGL cleanup once itself, and leaves glReady
// false with no program and no vertex array. A later DeInitGL then releases nothing again, and
// InitGL with a null viewport fails.
TEST_F(FrameDriver, FailedSubclassSetupUndoesEverything) {
    probeSwitches().failInitGL = true;
    EXPECT_EQ(init(4, 4), FF_FAIL);
    EXPECT_FALSE(probe->glReady);
    EXPECT_EQ(probe->copyProgram, nullptr);
    EXPECT_EQ(probe->fullscreenVao, 0u);
    EXPECT_EQ(probeCounters().deInitGLCalls, 1);
    EXPECT_EQ(probe->DeInitGL(), FF_SUCCESS);
    EXPECT_EQ(probeCounters().deInitGLCalls, 1); // not freed twice
    EXPECT_EQ(probe->InitGL(nullptr), FF_FAIL);
}

TEST_F(FrameDriver, CopiesTheUsedAreaOfAPaddedInput) {
    // 3x2 pixels of picture inside a 4x4 allocation whose padding is red.
    ASSERT_EQ(init(3, 2), FF_SUCCESS);
    GlTarget target(3, 2);
    // The 9s mark any pixel the copy does not write.
    target.fill(Rgba{9, 9, 9, 9});
    // The used 3×2 area sits in a 4×4 allocation padded with red, so any red in the result means
    // the copy sampled past the used fraction.
    HostTexture input(3, 2, 4, 4, Rgba{255, 0, 0, 255});
    ASSERT_EQ(frame(target, &input.desc), FF_SUCCESS);
    const std::vector<Rgba> pixels = target.read();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // read() returns rows bottom first at width 3, so pixel (x, y) is at index y*3 + x.
            Rgba got = pixels[(size_t)(y * 3 + x)];
            Rgba want = HostTexture::usedColour(x, y);
            EXPECT_EQ(got, want) << "pixel " << x << "," << y << " got " << int(got.r) << "," << int(got.g)
                                 << "," << int(got.b) << "," << int(got.a);
        }
}

// With no input, the frame's copy clears the target to transparent black. A direct drawCopy with a
// texture and 1 as its second argument clears it as well.
TEST_F(FrameDriver, CopyWithoutTextureOrInTransparentModeClears) {
    ASSERT_EQ(init(4, 4), FF_SUCCESS);
    GlTarget target(4, 4);
    HostTexture input(4, 4, 4, 4, Rgba{0, 0, 0, 255});
    // drawCopy with no texture: the probe's hook passes null without inputs.
    target.fill(Rgba{200, 100, 50, 255});
    ASSERT_EQ(frame(target), FF_SUCCESS);
    for (Rgba p : target.read()) EXPECT_EQ(p, (Rgba{0, 0, 0, 0}));

    // Mode 1 with a texture, drawn directly into the bound target.
    target.fill(Rgba{200, 100, 50, 255});
    // drawCopy draws into whatever framebuffer and viewport are bound, so the test binds them
    // itself.
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, 4, 4);
    probe->drawCopy(&input.desc, 1.f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (Rgba p : target.read()) EXPECT_EQ(p, (Rgba{0, 0, 0, 0}));
}

// Each axis gives the used size over the hardware size: 720/768 = 0.9375 and 3/4 = 0.75. A null
// texture, or a zero hardware width or height, gives 1 on both axes, even where the other axis
// alone would give 0.5.
TEST(TextureMaxUV, UsedFractionOfTheAllocation) {
    struct Case {
        bool null;
        FFGLTextureStruct t;
        float u, v;
    };
    const Case cases[] = {
        {true, {}, 1.f, 1.f},
        {false, {1280, 720, 1280, 768, 1}, 1.f, 0.9375f},
        {false, {3, 2, 4, 4, 1}, 0.75f, 0.5f},
        {false, {3, 2, 0, 4, 1}, 1.f, 1.f}, // a zero hardware size
        {false, {3, 2, 4, 0, 1}, 1.f, 1.f},
    };
    for (const Case& c : cases) {
        TexUV uv = Base::textureMaxUV(c.null ? nullptr : &c.t);
        EXPECT_FLOAT_EQ(uv.u, c.u);
        EXPECT_FLOAT_EQ(uv.v, c.v);
    }
}

} // namespace
} // namespace kt::test
