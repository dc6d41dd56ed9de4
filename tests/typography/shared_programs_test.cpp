// The programs of one GL context shared by every instance in it: a second
// instance builds nothing the first has built, the last instance out
// deletes them whatever the order, an instance left alive still draws, a
// newly chosen style's program is drawn with only once its build completed,
// and without background builds a frame builds at most one program, one it
// draws.
#include "gpu/context_programs.h"
#include "tests/common/common.h"
#include "tests/typography/gl_helpers.h"
#include "typography/styles.h"
#include "typography/typography.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kt::test::Rgba;
using kt::test::Target;

double fakeNow = 500.0;
double fakeClock() {
    return fakeNow;
}

class Instance : public kt::Typography {
public:
    using Typography::drawnChoices, Typography::drawnVariant, Typography::programs, Typography::textAsset,
        Typography::textPrograms, Typography::pStyle, Typography::pRows, Typography::pColorMode,
        Typography::copyProgram;
    Instance() { clockSource = fakeClock; }

    bool init(int w, int h) {
        FFGLViewportStruct viewport{0, 0, (FFUInt32)w, (FFUInt32)h};
        return InitGL(&viewport) == FF_SUCCESS;
    }
    FFResult frame(const Target& target, FFGLTextureStruct* input) {
        target.bind();
        FFGLTextureStruct* inputs[1] = {input};
        ProcessOpenGLStruct s{1, inputs, target.fbo};
        return ProcessOpenGL(&s);
    }
    void set(int32_t index, float value) { SetFloatParameter((FFUInt32)index, value); }
    int32_t styleValue() const {
        const int32_t style = optionIndex(pStyle);
        return kt::isRibbonStyle(style) ? -1 : style;
    }
};

// Pixels of the default text colour (yellow) over the blue input.
int yellowPixels(const Target& target) {
    int n = 0;
    for (const Rgba& q : target.read()) n += q.r > 200 && q.g > 180 && q.b < 60;
    return n;
}

// Pixels that are not the plain blue input: the text in any colour.
int textPixels(const Target& target) {
    int n = 0;
    for (const Rgba& q : target.read()) n += !(q.r == 0 && q.g == 0 && q.b == 255);
    return n;
}

class SharedPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
        ASSERT_EQ(kt::ContextPrograms::liveSets(), 0u);
        ASSERT_TRUE(target.create(W, H));
        input = kt::test::solidTexture(W, H, {0, 0, 255, 255});
        texture = FFGLTextureStruct{W, H, W, H, input};
    }
    void TearDown() override {
        for (auto& i : instances) i->DeInitGL();
        instances.clear();
        kt::ContextPrograms::allowBackgroundBuilds = true;
        EXPECT_EQ(kt::ContextPrograms::liveSets(), 0u);
        target.release();
        if (input) glDeleteTextures(1, &input);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    Instance& add() {
        instances.push_back(std::make_unique<Instance>());
        Instance& i = *instances.back();
        EXPECT_TRUE(i.init(W, H));
        i.set(i.pRows, 3);
        return i;
    }
    FFResult frame(Instance& i) {
        fakeNow += 1.0 / 60;
        return i.frame(target, &texture);
    }
    // Frames until the instance shows its final picture (its strip current,
    // every program the frame draws built); false after 60 s.
    bool settle(Instance& i) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (frame(i) != FF_SUCCESS) return false;
            if (i.frameSettled) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    static constexpr FFUInt32 W = 96, H = 54;
    Target target;
    GLuint input = 0;
    FFGLTextureStruct texture{};
    std::vector<std::unique_ptr<Instance>> instances;
};

TEST_F(SharedPrograms, ASecondInstanceBuildsNoProgramAndTheLastOneOutDeletesThem) {
    // Both orders of leaving.
    for (bool firstLeavesFirst : {true, false}) {
        Instance& a = add();
        ASSERT_TRUE(settle(a));
        const uint64_t built = a.programs->buildsBegun();
        EXPECT_GE(built, 3u); // copy, ribbon, and the text variants drawn
        Instance& b = add();
        EXPECT_EQ(b.programs, a.programs);
        EXPECT_EQ(a.programs->users, 2);
        ASSERT_TRUE(settle(b));
        EXPECT_EQ(a.programs->buildsBegun(), built) << "the second instance built a program";
        EXPECT_GT(yellowPixels(target), 0);

        // The programs drawn with, to see them deleted.
        std::vector<GLuint> ids;
        ids.push_back(a.textPrograms().ready(a.drawnVariant)->id);
        ids.push_back(a.copyProgram->id);
        Instance& leaves = firstLeavesFirst ? a : b;
        Instance& stays = firstLeavesFirst ? b : a;
        leaves.DeInitGL();
        for (GLuint id : ids) EXPECT_TRUE(glIsProgram(id));
        EXPECT_EQ(kt::ContextPrograms::liveSets(), 1u);
        // The instance left alive still draws its text.
        target.clear(0, 0, 0, 0);
        ASSERT_EQ(frame(stays), FF_SUCCESS);
        EXPECT_GT(yellowPixels(target), W * H / 100);
        stays.DeInitGL();
        for (GLuint id : ids) EXPECT_FALSE(glIsProgram(id));
        EXPECT_EQ(kt::ContextPrograms::liveSets(), 0u);
        instances.clear();
    }
}

TEST_F(SharedPrograms, ANewStylesProgramIsDrawnWithOnlyOnceBuilt) {
    Instance& a = add();
    ASSERT_TRUE(settle(a));
    if (!a.programs->background) GTEST_SKIP() << "the driver has no GL_KHR_parallel_shader_compile";
    const int32_t before = a.drawnChoices.styleValue;
    a.set(a.pStyle, 1); // Tunnel
    kt::TextVariant general;
    general.styleValue = 1;
    general.videoRead = kt::kVideoSampled;
    const kt::ShaderDefines tunnel = kt::textProgramVariant(general);
    ASSERT_EQ(frame(a), FF_SUCCESS);
    // Begun in this frame, not yet reported complete: the previous style's
    // program drew, and the picture went on.
    EXPECT_EQ(a.textPrograms().state(tunnel), kt::ProgramState::Building);
    EXPECT_EQ(a.drawnChoices.styleValue, before);
    EXPECT_GT(yellowPixels(target), 0);
    // Taken into use at the next frame's poll.
    ASSERT_EQ(frame(a), FF_SUCCESS);
    EXPECT_EQ(a.drawnChoices.styleValue, 1);
}

TEST_F(SharedPrograms, WithoutBackgroundBuildsAFrameBuildsAtMostOneProgramOneItDraws) {
    kt::ContextPrograms::allowBackgroundBuilds = false;
    Instance& a = add();
    ASSERT_FALSE(a.programs->background);
    // InitGL built the current style's general variant.
    kt::TextVariant general;
    general.styleValue = 0;
    general.videoRead = kt::kVideoSampled;
    EXPECT_EQ(a.textPrograms().state(kt::textProgramVariant(general)), kt::ProgramState::Ready);
    EXPECT_EQ(a.textPrograms().buildsBegun(), 1u);
    ASSERT_TRUE(settle(a));
    // A change of style and one of colour mode: every frame builds at most
    // one program, and the frame that built one drew with it.
    for (auto [param, value] : {std::pair{a.pStyle, 7.f}, std::pair{a.pColorMode, 2.f}}) {
        a.set(param, value);
        for (int f = 0; f < 6; ++f) {
            const uint64_t begun = a.textPrograms().buildsBegun();
            ASSERT_EQ(frame(a), FF_SUCCESS);
            const uint64_t built = a.textPrograms().buildsBegun() - begun;
            EXPECT_LE(built, 1u) << "frame " << f;
            if (built == 1) {
                EXPECT_EQ(a.drawnChoices.styleValue, a.styleValue()) << "frame " << f;
                EXPECT_EQ(a.textPrograms().state(a.drawnVariant), kt::ProgramState::Ready);
            }
            // Never a frame without the text over the input.
            EXPECT_GT(textPixels(target), W * H / 100) << "frame " << f;
        }
        // Settled on the frame's own specialisation: nothing left to build.
        const uint64_t begun = a.textPrograms().buildsBegun();
        ASSERT_EQ(frame(a), FF_SUCCESS);
        EXPECT_EQ(a.textPrograms().buildsBegun(), begun);
    }
}

TEST_F(SharedPrograms, DeInitFromAnotherContextLeavesThatContextsProgramsAlone) {
    Instance& a = add();
    ASSERT_TRUE(settle(a));
    // With no context current the programs cannot be deleted; the instance
    // still gives its set back and nothing fails.
    const void* context = kt::currentGlContext();
    ASSERT_NE(context, nullptr);
    const GLuint id = a.copyProgram->id;
    kt::ContextPrograms* set = a.programs;
    set->context = &fakeNow; // as if it belonged to another context
    a.DeInitGL();
    instances.clear();
    EXPECT_EQ(kt::ContextPrograms::liveSets(), 0u);
    EXPECT_TRUE(glIsProgram(id)); // left to "its" context
    glDeleteProgram(id);
}

} // namespace
