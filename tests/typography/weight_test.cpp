// "Weight" and "Weight React": how a frame's weight is split between a face's
// weight axis and the level at which the field is read, how far the level
// may move, and whole frames of the plugin class measured on the picture: a
// static face's stems at Weight -1, 0 and +1, and stems that swell with a
// loud spectrum, for a static and (where installed) a variable face.
#include "background/text_asset.h"
#include "fonts/catalogue/catalogue.h"
#include "tests/common/common.h"
#include "tests/typography/gl_helpers.h"
#include "typography/typography.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using kt::test::Rgba;
using kt::test::Target;

TEST(Weight, FrameWeightAddsTheReactedAudioLevel) {
    const struct {
        float weight, react, level, want;
    } cases[] = {
        {0, 0, 1, 0},
        {0.5f, 0, 1, 0.5f},
        {0.25f, 1, 0.5f, 0.75f},
        {1, 1, 1, 2},
        {-1, 0.5f, 1, -0.5f},
        {1, 1, 5, 2},
        {-3, 0, 0, -2},
        {NAN, 1, 0.5f, 0.5f},
        {0.5f, NAN, 1, 0.5f},
        {0.5f, 1, INFINITY, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(kt::frameWeight(c.weight, c.react, c.level), c.want)
            << c.weight << " + " << c.react << " x " << c.level;
}

TEST(Weight, SplitBetweenTheAxisAndTheFieldLevel) {
    const kt::WeightRoom none{}, both{true, true, true}, heaviest{true, true, false},
        lightest{true, false, true};
    const struct {
        float weight;
        kt::WeightRoom room;
        float axis, shader;
    } cases[] = {
        // No axis: the field level takes the weight, up to ±1.
        {0.3f, none, 0, 0.3f},
        {-1, none, 0, -1},
        {1.7f, none, 0, 1},
        // An axis with room both ways: the axis, in steps of 1/32; the
        // field level only past its ends.
        {0.3f, both, 10.f / 32, 0},
        {-0.51f, both, -16.f / 32, 0},
        {1, both, 1, 0},
        {1.4f, both, 1, 0.4f},
        {-2, both, -1, -1},
        // A face at the axis' end: that side is the field level's.
        {0.6f, heaviest, 0, 0.6f},
        {-0.6f, heaviest, -19.f / 32, 0},
        {-0.6f, lightest, 0, -0.6f},
        {1.5f, lightest, 1, 0.5f},
        {NAN, both, 0, 0},
    };
    for (const auto& c : cases) {
        const kt::WeightSplit s = kt::splitWeight(c.weight, c.room);
        EXPECT_FLOAT_EQ(s.axis, c.axis) << c.weight << " axis " << c.room.axis;
        EXPECT_FLOAT_EQ(s.shader, c.shader) << c.weight << " axis " << c.room.axis;
    }
}

TEST(Weight, TheFieldLevelMovesWithinTheSpreadCountersAndLetters) {
    // A 128 px em with a pad of 29: +1 is 0.032 em out, -1 0.018 em in,
    // unless a bound comes first.
    const struct {
        float weight, counter, ink, want;
    } cases[] = {
        {1, 0, 0, 4.096f},   {0.5f, 0, 0, 2.048f},
        {-1, 0, 0, -2.304f}, {1, 5, 0, 3.f},   // 0.6 of a counter 5 px deep
        {1, 50, 0, 4.096f},  {-1, 0, 4, -2.f}, // half a letter 4 px deep
        {0, 5, 4, 0},        {NAN, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(kt::weightShift(c.weight, 128, 29, c.counter, c.ink), c.want, 1e-4)
            << c.weight << " counter " << c.counter << " ink " << c.ink;
    // The spread bounds both ways: 0.4 pads.
    EXPECT_FLOAT_EQ(kt::weightShift(1, 256, 6, 0, 0), 2.4f);
    EXPECT_FLOAT_EQ(kt::weightShift(-1, 256, 6, 0, 0), -2.4f);
    // The uniform carries it.
    kt::FrameParams p;
    p.shaderWeight = 1;
    kt::StripMetrics m;
    m.size = 128;
    m.pad = 29;
    EXPECT_FLOAT_EQ(kt::computeTextUniforms(p, m, {}, {}).weight, 4.096f);
    m.size = 0; // no strip yet
    EXPECT_FLOAT_EQ(kt::computeTextUniforms(p, m, {}, {}).weight, 0.f);
}

double fakeNow = 100.0;
double fakeClock() {
    return fakeNow;
}

class Probe : public kt::Typography {
public:
    using Typography::anim;
    using Typography::pAudio, Typography::pFont, Typography::pFontStyle, Typography::pRows,
        Typography::pSpeed, Typography::pStyle, Typography::pText, Typography::pTextWidth, Typography::pVideo,
        Typography::pWeight, Typography::pWeightReact;
    using Typography::textAsset;
    Probe() { clockSource = fakeClock; }
};

// Whole frames of a text of a few "l" in one row across a 512 x 256 output,
// standing still; stems measured along the middle row of the picture.
class WeightFrames : public ::testing::Test {
protected:
    void SetUp() override {
        KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        if (initialised) plugin.DeInitGL();
        target.release();
        if (input) glDeleteTextures(1, &input);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    // False when the family is not installed.
    bool init(const char* family) {
        const int32_t font = kt::fonts::findFamily(family);
        if (font < 0) return false;
        EXPECT_TRUE(target.create(512, 256));
        if (!input) input = kt::test::solidTexture(512, 256, {0, 0, 0, 255});
        texture = FFGLTextureStruct{512, 256, 512, 256, input};
        FFGLViewportStruct viewport{0, 0, 512, 256};
        EXPECT_EQ(plugin.InitGL(&viewport), FF_SUCCESS);
        initialised = true;
        plugin.SetTextParameter((FFUInt32)plugin.pText, "lll");
        set(plugin.pFont, (float)font);
        set(plugin.pFontStyle, 0); // Regular
        set(plugin.pStyle, 19);    // Rows
        set(plugin.pRows, 1);
        set(plugin.pSpeed, 0);
        set(plugin.pTextWidth, 1);
        set(plugin.pVideo, 0); // over black: red is the ink
        return true;
    }
    void set(int32_t index, float value) {
        ASSERT_EQ(plugin.SetFloatParameter((FFUInt32)index, value), FF_SUCCESS);
    }
    void spectrum(float level) {
        for (FFUInt32 e = 0; e < 32; ++e)
            ASSERT_EQ(plugin.SetParamElementValue((FFUInt32)plugin.pAudio, e, level), FF_SUCCESS);
    }
    void frame() {
        fakeNow += 1.0 / 60;
        target.bind();
        ProcessOpenGLStruct s{};
        s.numInputTextures = 1;
        s.inputTextures = inputs;
        s.HostFBO = target.fbo;
        ASSERT_EQ(plugin.ProcessOpenGL(&s), FF_SUCCESS);
    }
    // Frames until the strip on screen is the one the frame asks for (the
    // text, font and weight along an axis), a few more for the audio level to
    // settle, then the mean stem width in output pixels along the middle row:
    // the coverage summed over each run of ink that lies inside the picture.
    double stems() {
        const auto start = std::chrono::steady_clock::now();
        for (int settled = 0; settled < 30;) {
            frame();
            if (HasFatalFailure()) return 0;
            const kt::TextAsset& a = plugin.textAsset;
            const bool current = a.texture.id != 0 && !a.busy() && !a.dirty() && !a.uploading() &&
                                 a.currentRequest().text == "lll";
            settled = current ? settled + 1 : 0;
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
                ADD_FAILURE() << "the strip did not arrive";
                return 0;
            }
            if (!current) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::vector<Rgba> px = target.read();
        const int y = target.height / 2;
        double total = 0;
        int runs = 0;
        for (int x = 0; x < target.width;) {
            if (px[(size_t)y * target.width + x].r < 8) {
                ++x;
                continue;
            }
            const int begin = x;
            double sum = 0;
            for (; x < target.width && px[(size_t)y * target.width + x].r >= 8; ++x)
                sum += px[(size_t)y * target.width + x].r / 255.0;
            if (begin > 0 && x < target.width) total += sum, ++runs;
        }
        EXPECT_GE(runs, 2) << "stems seen on the middle row";
        return runs > 0 ? total / runs : 0;
    }

    Probe plugin;
    bool initialised = false;
    Target target;
    GLuint input = 0;
    FFGLTextureStruct texture{};
    FFGLTextureStruct* inputs[1] = {&texture};
};

TEST_F(WeightFrames, AStaticFacesStemsThickenAndThinInTheShader) {
    KT_NEED(init("DejaVu Sans"), "DejaVu Sans (fonts-dejavu-core)");
    set(plugin.pWeight, 0);
    const double regular = stems();
    ASSERT_GT(regular, 10) << "a stem of DejaVu Sans at this size";
    EXPECT_FALSE(plugin.textAsset.weightAxis);
    const uint64_t builds = kt::fonts::stripBuildCount();
    set(plugin.pWeight, 1);
    const double bold = stems();
    set(plugin.pWeight, -1);
    const double light = stems();
    EXPECT_EQ(kt::fonts::stripBuildCount(), builds) << "no strip is built again for a static face";
    EXPECT_GE(bold / regular, 1.5) << bold << " against " << regular;
    EXPECT_LE(light / regular, 0.7) << light << " against " << regular;
    EXPECT_GT(light, 0.25 * regular) << "the stems stay";
}

TEST_F(WeightFrames, ALoudSpectrumSwellsTheStems) {
    for (const char* family : {"DejaVu Sans", "Inter"}) {
        SCOPED_TRACE(family);
        if (initialised) {
            plugin.DeInitGL();
            initialised = false;
            target.release();
        }
        if (!init(family)) continue; // Inter: where installed
        set(plugin.pWeightReact, 1);
        spectrum(0);
        const double silent = stems();
        spectrum(1);
        const double loud = stems();
        EXPECT_GT(loud, silent * 1.3) << loud << " against " << silent;
        EXPECT_NEAR(plugin.anim.audioLevel, 1.f, 0.01f);
        if (plugin.textAsset.weightAxis) {
            EXPECT_EQ(plugin.textAsset.weightAt, plugin.textAsset.weightMax)
                << "a variable face reaches the end of its axis";
        }
        spectrum(0);
        // The level falls by 8 % a frame: after some 90 frames the stems are
        // back near their silent width.
        for (int i = 0; i < 60; ++i) frame();
        const double after = stems();
        EXPECT_LT(after, silent * 1.1) << after << " against " << silent;
    }
}

} // namespace
