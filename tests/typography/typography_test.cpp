// Whole frames of the effect build's plugin class in a real headless GL
// context: the strip request, the uniform values that reach the text
// program, "Restart", GL teardown, hostile parameter values, and the weight
// of the letters measured on the picture.
#include "background/text_asset.h"
#include "fonts/catalogue/catalogue.h"
#include "tests/common/common.h"
#include "tests/common/gl_state.h"
#include "tests/typography/gl_helpers.h"
#include "tools/gl_calls.h"
#include "typography/styles.h"
#include "typography/typography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using kt::test::Rgba;
using kt::test::Target;

double fakeNow = 100.0;
double fakeClock() {
    return fakeNow;
}

// The plugin class with its insides in view.
class Probe : public kt::Typography {
public:
    using Typography::anim;
    using Typography::areas;
    using Typography::pAngle, Typography::pArea, Typography::pRestart, Typography::pRows, Typography::pSlices,
        Typography::pSetup, Typography::pStyle, Typography::pText, Typography::pFont, Typography::pGap,
        Typography::pVideo, Typography::pAudio, Typography::pAudioReact, Typography::pSpeed,
        Typography::pTimeRate, Typography::pFontStyle, Typography::pWeight, Typography::pWeightReact,
        Typography::pEmoji, Typography::pForeground, Typography::pBackground, Typography::pInvert;
    using Typography::programs;
    using Typography::pTextSpan, Typography::pTextWidth, Typography::pWarp, Typography::pTwist,
        Typography::pRowGap;
    using Typography::ribbonMesh;
    using Typography::ribbons;
    using Typography::textAsset;
    using Typography::textPrograms;
    Probe() { clockSource = fakeClock; }
    using Typography::drawnChoices;
    using Typography::drawnVariant;
    // The text program variant that drew the last text pass (before the
    // first, the current style's general variant once it is ready).
    kt::GlProgram* currentTextProgram() {
        if (!drawnVariant.text().empty()) return textPrograms().ready(drawnVariant);
        const int32_t style = optionIndex(pStyle);
        kt::TextVariant general;
        general.styleValue = kt::isRibbonStyle(style) ? -1 : style;
        general.videoRead = kt::kEffectBuild ? kt::kVideoSampled : kt::kVideoNone;
        return textPrograms().ready(kt::textProgramVariant(general));
    }

    // Stops a frame after its passes with everything they and a careless
    // draw could leave behind.
    bool failPartWay = false;
    void onRender(const ProcessOpenGLStruct& frame) override {
        Typography::onRender(frame);
        if (!failPartWay) return;
        glEnable(GL_SCISSOR_TEST);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
        throw std::runtime_error("frame stopped part-way");
    }
};

class PluginFrames : public ::testing::Test {
protected:
    void SetUp() override {
        KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        if (initialised) plugin.DeInitGL();
        kt::ContextPrograms::allowBackgroundBuilds = true;
        target.release();
        if (input) glDeleteTextures(1, &input);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    // An output of w x h with a padded input frame, like a host's.
    void init(int w, int h, Rgba inputColour = {0, 0, 255, 255}) {
        ASSERT_TRUE(target.create(w, h));
        int hw = (w + 63) / 64 * 64, hh = (h + 63) / 64 * 64;
        input = kt::test::solidTexture(hw, hh, inputColour);
        texture = FFGLTextureStruct{(FFUInt32)w, (FFUInt32)h, (FFUInt32)hw, (FFUInt32)hh, input};
        FFGLViewportStruct viewport{0, 0, (FFUInt32)w, (FFUInt32)h};
        ASSERT_EQ(plugin.InitGL(&viewport), FF_SUCCESS);
        initialised = true;
    }

    FFResult frame(double dt = 1.0 / 60) {
        fakeNow += dt;
        target.bind();
        ProcessOpenGLStruct s{};
        s.numInputTextures = 1;
        s.inputTextures = inputs;
        s.HostFBO = target.fbo;
        return plugin.ProcessOpenGL(&s);
    }

    // Frames until the current style shows its final picture (a newly
    // chosen style shows once its programs are built; until then the
    // previous one goes on drawing).
    FFResult styleFrames(double dt = 1.0 / 60) { return settledFrame(dt) ? FF_SUCCESS : FF_FAIL; }

    // Frames until one shows the final picture (the plugin says so: the
    // strip current, every program the frame draws built); false after 60 s.
    bool settledFrame(double dt = 1.0 / 60) {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (frame(dt) != FF_SUCCESS) return false;
            if (plugin.frameSettled) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Frames until the strip built in the background is current.
    bool waitForStrip() {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (frame() != FF_SUCCESS) return false;
            if (plugin.textAsset.texture.id != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void set(int32_t index, float value) {
        ASSERT_EQ(plugin.SetFloatParameter((FFUInt32)index, value), FF_SUCCESS);
    }
    void press(int32_t index) {
        set(index, 1);
        set(index, 0);
    }

    std::vector<float> uniform(const char* name) {
        std::vector<float> v(4, NAN);
        kt::GlProgram* program = plugin.currentTextProgram();
        if (!program) return v;
        GLint loc = glGetUniformLocation(program->id, name);
        if (loc >= 0) glGetUniformfv(program->id, loc, v.data());
        return v;
    }

    Probe plugin;
    bool initialised = false;
    Target target;
    GLuint input = 0;
    FFGLTextureStruct texture{};
    FFGLTextureStruct* inputs[1] = {&texture};
};

void expectVec4(const std::vector<float>& got, std::initializer_list<float> want, const char* name) {
    size_t i = 0;
    for (float w : want) {
        EXPECT_FLOAT_EQ(got[i], w) << name << "[" << i << "]";
        ++i;
    }
}

TEST_F(PluginFrames, TheInputHandleIsCheckedWhenTheHostHandsOverAnother) {
    // Where no letter is, the output shows the blue input frame, or, without
    // a usable one, no blue at all.
    init(16, 8, {0, 0, 255, 255});
    const GLuint good = input;
    const GLuint stale = good + 1000; // names no texture
    const struct {
        GLuint handle;
        bool shown;    // the input frame is in the output
        int askDriver; // glIsTexture calls in the frame
    } frames[] = {
        {good, true, 1},   {good, true, 0}, {good, true, 0}, {stale, false, 1},
        {stale, false, 0}, {good, true, 1}, {good, true, 0},
    };
    int index = 0;
    for (const auto& f : frames) {
        texture.Handle = f.handle;
        const bool was = kt::setGlCallCounting(true);
        kt::takeGlCallTally();
        ASSERT_EQ(frame(), FF_SUCCESS);
        const kt::GlCallTally t = kt::takeGlCallTally();
        kt::setGlCallCounting(was);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << "frame " << index;
        const Rgba corner = target.read()[0];
        EXPECT_EQ(corner.b > 128, f.shown) << "frame " << index << ": blue " << (int)corner.b;
        if (kt::glCallCountingAvailable()) {
            const auto it = t.byName.find("glIsTexture");
            EXPECT_EQ(it == t.byName.end() ? 0 : (int)it->second, f.askDriver) << "frame " << index;
        }
        ++index;
    }
    // Another size of the same handle is checked again.
    texture.Handle = good;
    texture.Width -= 1;
    const bool was = kt::setGlCallCounting(true);
    kt::takeGlCallTally();
    ASSERT_EQ(frame(), FF_SUCCESS);
    const kt::GlCallTally t = kt::takeGlCallTally();
    kt::setGlCallCounting(was);
    if (kt::glCallCountingAvailable()) {
        EXPECT_EQ(t.byName.count("glIsTexture"), 1u);
    }
}

TEST_F(PluginFrames, UniformValuesOfAFrameReachTheTextProgram) {
    init(128, 72);
    set(plugin.pAngle, 90);
    set(plugin.pRows, 500);
    set(plugin.pStyle, 19);
    ASSERT_TRUE(waitForStrip());
    ASSERT_EQ(styleFrames(), FF_SUCCESS);
    const kt::TextAsset& a = plugin.textAsset;
    const float lineHeight = std::max(1.f, a.ascent - a.descent);
    const float period = std::max(1.f, 1.15f * a.period);
    const float cells = (float)std::min<size_t>(a.cells.size() - 1, 127);
    expectVec4(uniform("uMode"), {19, 0, 0, 1}, "uMode");
    // The specialisation the frame draws with may have the angle turned on
    // the CPU (uView) and the rest of uFx left out.
    const std::vector<float> fx = uniform("uFx");
    if (!std::isnan(fx[0])) {
        expectVec4(fx, {0.5f, 0.3f, 1.5707964f, 1}, "uFx");
    } else {
        const std::vector<float> view = uniform("uView");
        EXPECT_NEAR(view[0], 0.f, 1e-6);
        EXPECT_NEAR(view[1], 1.f, 1e-6);
    }
    expectVec4(uniform("uLay"), {60, 0.15f, 1, 1.5f}, "uLay");
    expectVec4(uniform("uTM"), {a.originX, a.baseline - a.ascent, lineHeight, period}, "uTM");
    // The default text's few cells run left to right: they are counted.
    expectVec4(uniform("uTM2"), {a.ascent / lineHeight, cells, 1, cells}, "uTM2");
    expectVec4(uniform("uVid"), {1, 1, 72.f / 128.f, 0}, "uVid");
    expectVec4(uniform("uTI0"), {(float)a.stripW, (float)a.stripH, (float)a.seg, (float)a.rows}, "uTI0");
    expectVec4(uniform("uFg"), {1, 0.92f, 0, 1}, "uFg");
    expectVec4(uniform("uBg"), {0, 0, 0, 0}, "uBg");
    std::vector<float> anim = uniform("uAnim");
    EXPECT_FLOAT_EQ(anim[0], (float)plugin.anim.scroll);
    EXPECT_FLOAT_EQ(anim[1], (float)plugin.anim.phase);
    EXPECT_GT(anim[0], 0);

    // Ring Ribbon: the text pass draws only the background, with the style
    // value -1.
    set(plugin.pStyle, 17);
    ASSERT_EQ(styleFrames(), FF_SUCCESS);
    EXPECT_EQ(uniform("uMode")[0], -1.f);
}

TEST_F(PluginFrames, TheLowestSpectrumBandsPulseTheText) {
    init(64, 36);
    ASSERT_TRUE(waitForStrip());
    set(plugin.pAudioReact, 0.5f);
    auto spectrum = [&](float low, float rest) {
        for (FFUInt32 e = 0; e < 32; ++e)
            ASSERT_EQ(plugin.SetParamElementValue((FFUInt32)plugin.pAudio, e, e < 3 ? low : rest),
                      FF_SUCCESS);
    };
    // Only elements 0 to 2 count; the level attacks by 60 % and releases by
    // 8 % per frame; "Audio React" scales what the shader gets.
    const struct {
        float low, rest, level;
    } steps[] = {
        {0, 1, 0}, {1, 0, 0.6f}, {1, 0, 0.84f}, {0, 1, 0.84f * 0.92f}, {0, 0, 0.84f * 0.92f * 0.92f}};
    for (const auto& s : steps) {
        spectrum(s.low, s.rest);
        ASSERT_EQ(frame(), FF_SUCCESS);
        EXPECT_NEAR(plugin.anim.audioLevel, s.level, 1e-6);
        EXPECT_NEAR(uniform("uAnim")[3], 0.5f * s.level, 1e-6);
    }
}

TEST_F(PluginFrames, TheRequestFollowsTheOutputHeightStyleAndFont) {
    struct Case {
        int w, h;
        float style, rows;
        float size;
    } cases[] = {
        {192, 108, 19, 13, 96},    {1920, 1080, 19, 13, 96},    {1920, 1080, 12, 13, 192},
        {1920, 1080, 1, 13, 192},  {1920, 1080, 19, 0.2f, 256}, {1920, 1080, 5, 500, 96},
        {3840, 2160, 19, 13, 128},
    };
    for (const Case& c : cases) {
        Probe p;
        Target t;
        ASSERT_TRUE(t.create(8, 8));
        FFGLViewportStruct viewport{0, 0, (FFUInt32)c.w, (FFUInt32)c.h};
        ASSERT_EQ(p.InitGL(&viewport), FF_SUCCESS);
        ASSERT_EQ(p.SetFloatParameter((FFUInt32)p.pStyle, c.style), FF_SUCCESS);
        ASSERT_EQ(p.SetFloatParameter((FFUInt32)p.pRows, c.rows), FF_SUCCESS);
        t.bind();
        ProcessOpenGLStruct s{};
        s.numInputTextures = 1;
        s.inputTextures = inputs;
        s.HostFBO = t.fbo;
        ASSERT_EQ(p.ProcessOpenGL(&s), FF_SUCCESS);
        StripRequest want;
        want.text = "Morvo";
        const auto& families = kt::fonts::families();
        int32_t font = p.optionIndex(p.pFont);
        want.family = font >= 0 && (size_t)font < families.size() ? families[(size_t)font].name : "";
        want.fontStyle = 1;
        want.size = c.size;
        want.letterSpacing = 0;
        want.spread = 0.22f;
        EXPECT_EQ(p.textAsset.requestedKey(), kt::TextAsset::fingerprint(want))
            << c.w << "x" << c.h << " style " << c.style << " rows " << c.rows << " want size " << c.size;
        p.DeInitGL();
        t.release();
    }
}

TEST_F(PluginFrames, RestartWaitsForTheFirstStripThenResetsTheClock) {
    init(64, 36);
    plugin.anim.scroll = 77;
    plugin.anim.phase = 0.5;
    plugin.anim.travel = 3;
    press(plugin.pRestart);
    ASSERT_TRUE(waitForStrip());
    // The frame that installed the strip was the first to draw: it took the
    // restart and advanced one 1/60 s frame from zero.
    const double lineHeight = std::max(1.f, plugin.textAsset.ascent - plugin.textAsset.descent);
    EXPECT_NEAR(plugin.anim.phase, 0.125 / 60, 1e-12);
    EXPECT_NEAR(plugin.anim.travel, 0.6 / 60, 1e-12);
    EXPECT_NEAR(plugin.anim.scroll, lineHeight * 1.2 / 60, 1e-9);
    // Consumed: the next frame goes on from there.
    ASSERT_EQ(frame(), FF_SUCCESS);
    EXPECT_NEAR(plugin.anim.phase, 0.25 / 60, 1e-12);
}

TEST_F(PluginFrames, TeardownReleasesAndAFreshContextDrawsAgain) {
    init(64, 36);
    ASSERT_TRUE(waitForStrip());
    ASSERT_NE(plugin.areas.areaMesh.vao, 0u);
    const kt::AnimationState before = plugin.anim;
    ASSERT_EQ(plugin.DeInitGL(), FF_SUCCESS);
    initialised = false;
    EXPECT_EQ(plugin.programs, nullptr);
    EXPECT_EQ(kt::ContextPrograms::liveSets(), 0u); // the last user deleted the context's programs
    EXPECT_EQ(plugin.textAsset.texture.id, 0u);
    EXPECT_EQ(plugin.textAsset.requestedKey(), 0u);
    EXPECT_EQ(plugin.areas.areaMesh.vao, 0u);
    EXPECT_EQ(plugin.anim.scroll, before.scroll);
    EXPECT_EQ(plugin.anim.phase, before.phase);

    FFGLViewportStruct viewport{0, 0, 64, 36};
    ASSERT_EQ(plugin.InitGL(&viewport), FF_SUCCESS);
    initialised = true;
    ASSERT_TRUE(waitForStrip());
    EXPECT_NE(plugin.areas.areaMesh.vao, 0u);
    EXPECT_NE(plugin.textAsset.requestedKey(), 0u);
}

TEST_F(PluginFrames, DefaultEffectShowsTheInputAndYellowText) {
    const int W = 160, H = 90;
    init(W, H, {0, 0, 255, 255});
    set(plugin.pRows, 3); // letters large enough to have solid insides
    ASSERT_TRUE(waitForStrip());
    ASSERT_EQ(frame(), FF_SUCCESS);
    int video = 0, text = 0, other = 0;
    for (const Rgba& p : target.read()) {
        if (p.r == 0 && p.g == 0 && p.b == 255 && p.a == 255)
            ++video;
        else if (p.r > 240 && p.g > 220 && p.b < 15 && p.a == 255)
            ++text;
        else
            ++other; // edges of letters: text over video
    }
    EXPECT_GT(video, W * H / 3);
    EXPECT_GT(text, W * H / 50);
    EXPECT_LT(other, text * 3);
}

TEST_F(PluginFrames, OddInputTexturesDrawWithoutGlErrors) {
    init(64, 36, {0, 0, 255, 255});
    ASSERT_TRUE(waitForStrip());
    const FFGLTextureStruct good = texture;
    struct Case {
        FFUInt32 width, height, hardwareWidth, hardwareHeight, handle;
        bool video; // the frame still shows the input
    } cases[] = {
        {64, 36, 64, 64, good.Handle, true},
        {5000, 0, 0, 7, good.Handle, true},
        {64, 36, 0, 0, good.Handle, true},
        {64, 36, 64, 64, 987654, false},
        {64, 36, 64, 64, 0, false},
        // Larger than the output, and a used size larger than the texture
        // (read texel for pixel, past its edge).
        {200, 100, 256, 128, good.Handle, true},
        {64, 36, 32, 16, good.Handle, true},
    };
    for (const Case& c : cases) {
        texture = FFGLTextureStruct{c.width, c.height, c.hardwareWidth, c.hardwareHeight, c.handle};
        ASSERT_EQ(frame(), FF_SUCCESS);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << "handle " << c.handle;
        int blue = 0;
        for (const Rgba& p : target.read()) blue += p.b == 255 && p.r == 0;
        EXPECT_EQ(blue > 0, c.video) << "handle " << c.handle;
    }
    texture = good;
}

TEST_F(PluginFrames, TheHostsSamplingStateDoesNotChangeThePicture) {
    // Video Background: the input frame shows in the copy pass and through
    // the text pass. A host's own sampler object on units 0 to 7 (nearest
    // texel of the nearest mip level) and an input texture whose filter asks
    // for mip levels it does not have (incomplete: black when sampled
    // through it) leave the picture as with the ordinary input; with colour
    // glyphs in the text, their image (read on a third unit) too.
    const int W = 96, H = 54;
    init(W, H, {0, 0, 255, 255});
    set(plugin.pRows, 3);
    ASSERT_TRUE(waitForStrip());
    // A picture with detail in the input: every texel its own colour.
    std::vector<Rgba> texels((size_t)texture.HardwareWidth * texture.HardwareHeight);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = {(uint8_t)(i * 7), (uint8_t)(i / 3), 200, 255};
    glBindTexture(GL_TEXTURE_2D, input);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)texture.HardwareWidth, (GLsizei)texture.HardwareHeight,
                 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The animation stands still, so that every frame draws the same picture.
    set(plugin.pSpeed, 0);
    set(plugin.pTimeRate, 0);
    const struct {
        const char* text;
        int samplerUnits; // the units the frame reads through the plugin's samplers
    } cases[] = {
        {"Morvo", kt::kFrameSamplerUnits},
        {"Mo\xF0\x9F\x9F\xA5\xF0\x9F\x94\xA5", kt::kSamplerUnits}, // Mo🟥🔥
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.samplerUnits > kt::kFrameSamplerUnits) {
            KT_NEED(kt::fonts::findFamily("Noto Color Emoji") >= 0,
                    "Noto Color Emoji (fonts-noto-color-emoji)");
        }
        glBindTexture(GL_TEXTURE_2D, input);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(plugin.SetTextParameter((FFUInt32)plugin.pText, c.text), FF_SUCCESS);
        ASSERT_TRUE(settledFrame());
        ASSERT_EQ(plugin.textAsset.colour, c.samplerUnits > kt::kFrameSamplerUnits);
        ASSERT_EQ(frame(), FF_SUCCESS);
        const std::vector<Rgba> ordinary = target.read();

        GLuint hostSampler = 0;
        glGenSamplers(1, &hostSampler);
        glSamplerParameteri(hostSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
        glSamplerParameteri(hostSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        for (int unit = 0; unit < 8; ++unit) glBindSampler((GLuint)unit, hostSampler);
        for (int missingLevels = 0; missingLevels < 2; ++missingLevels) {
            glBindTexture(GL_TEXTURE_2D, input);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                            missingLevels ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
            glBindTexture(GL_TEXTURE_2D, 0);
            ASSERT_EQ(frame(), FF_SUCCESS);
            const std::vector<Rgba> got = target.read();
            int differ = 0;
            for (size_t i = 0; i < got.size(); ++i)
                differ += got[i].r != ordinary[i].r || got[i].g != ordinary[i].g ||
                          got[i].b != ordinary[i].b || got[i].a != ordinary[i].a;
            EXPECT_EQ(differ, 0) << (missingLevels ? "input asking for missing levels"
                                                   : "host sampler bound");
            // The units the frame read have no sampler again, the state a
            // host hands over and expects back; the others keep the host's.
            const GLint viewport[4] = {0, 0, W, H};
            EXPECT_EQ(kt::test::hostGlStateDifference(kt::HostGlState::Samplers, target.fbo, viewport, 7,
                                                      hostSampler, c.samplerUnits),
                      "");
            EXPECT_EQ(kt::test::hostGlStateDifference(kt::HostGlState::TextureUnits, target.fbo, viewport),
                      "");
        }
        for (int unit = 0; unit < 8; ++unit) glBindSampler((GLuint)unit, 0);
        glDeleteSamplers(1, &hostSampler);
    }
}

TEST_F(PluginFrames, HostileValuesDrawWithoutGlErrors) {
    init(64, 36);
    ASSERT_TRUE(waitForStrip());
    const float numbers[] = {-1e30f, -1000.f, -1.f, 0.f, 0.49f, 1e-30f, 1e9f, 3e38f};
    const std::string texts[] = {"",
                                 std::string(8192, 'W'),
                                 "\xff\xfe\xc3(\xe2\x82 \xf0\x9f",
                                 "%%%,,,-,-9-,a*?[",
                                 "1-99999999999999999999,0,-5",
                                 std::string(8192, ',')};
    const auto& descs = plugin.paramDescs();
    for (size_t i = 0; i < descs.size(); ++i) {
        const kt::ParamDesc& d = descs[i];
        bool isText = d.kind == FF_TYPE_TEXT || d.kind == FF_TYPE_FILE;
        if (isText) {
            for (const std::string& t : texts) {
                ASSERT_EQ(plugin.SetTextParameter((FFUInt32)i, t.c_str()), FF_SUCCESS);
                ASSERT_EQ(frame(), FF_SUCCESS) << d.name;
                ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR)
                    << d.name << " = text of " << t.size() << " bytes";
            }
            plugin.SetTextParameter((FFUInt32)i, d.defaultText.c_str());
        } else {
            for (float v : numbers) {
                ASSERT_EQ(plugin.SetFloatParameter((FFUInt32)i, v), FF_SUCCESS);
                ASSERT_EQ(frame(0.1), FF_SUCCESS) << d.name;
                ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << d.name << " = " << v;
            }
            plugin.SetFloatParameter((FFUInt32)i, d.defaultValue);
        }
    }
    // Each Slice with a "Setup" that names nothing and garbage slices: the
    // whole output is the one area.
    set(plugin.pArea, 1);
    plugin.SetTextParameter((FFUInt32)plugin.pSetup, "no such setup");
    plugin.SetTextParameter((FFUInt32)plugin.pSlices, "#!~,--,?");
    ASSERT_EQ(frame(), FF_SUCCESS);
    EXPECT_EQ(plugin.areas.areaCount, 1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// --- the ribbon styles ------------------------------------------------------------

// Pixels in the default text colour (yellow) over the blue input.
int yellowPixels(const Target& target) {
    int n = 0;
    for (const Rgba& q : target.read()) n += q.r > 60 && q.g > 50 && q.b < 40;
    return n;
}

std::string stateDifferences(const Target& target) {
    const GLint viewport[4] = {0, 0, target.width, target.height};
    return kt::test::hostGlStateDifferences(target.fbo, viewport);
}

// Whether the driver builds programs in its own threads or the frames build
// them one at a time, the first frame the plugin calls final already draws
// the bands: the ribbon program is built by then, not only the text pass's.
class RibbonReadiness : public PluginFrames, public ::testing::WithParamInterface<bool> {};

TEST_P(RibbonReadiness, RibbonStylesDrawTheirBandsAndHandTheStateBack) {
    kt::ContextPrograms::allowBackgroundBuilds = GetParam();
    init(128, 72);
    ASSERT_TRUE(waitForStrip());
    for (int style : {kt::kTangledRibbonsStyle, kt::kRingRibbonStyle}) {
        const bool first = style == kt::kTangledRibbonsStyle;
        set(plugin.pStyle, (float)style);
        ASSERT_EQ(frame(), FF_SUCCESS);
        // The first ribbon style needs new programs, so its first frame is
        // not final; the second draws with the same ones.
        if (first) {
            EXPECT_FALSE(plugin.frameSettled);
        }
        ASSERT_TRUE(settledFrame()) << "style " << style;
        EXPECT_EQ(plugin.textPrograms().state(kt::ribbonProgramVariant()), kt::ProgramState::Ready);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(stateDifferences(target), "") << "style " << style;
        EXPECT_GT(yellowPixels(target), 128 * 72 / 30) << "style " << style;
        EXPECT_EQ(plugin.ribbonMesh.vertexCount, (style == kt::kRingRibbonStyle ? 1 : 3) * 360 * 6);
        EXPECT_EQ(plugin.ribbons.vertices.size(), (size_t)plugin.ribbonMesh.vertexCount * 6);
    }
    // Another style leaves the ribbon mesh as it was.
    const int32_t count = plugin.ribbonMesh.vertexCount;
    set(plugin.pStyle, 19);
    ASSERT_EQ(frame(), FF_SUCCESS);
    EXPECT_EQ(plugin.ribbonMesh.vertexCount, count);
}

INSTANTIATE_TEST_SUITE_P(PluginFrames, RibbonReadiness, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BackgroundBuilds" : "BuildsInTheFrame";
                         });

// Pixels of a red square emoji's own red.
int redPixels(const Target& target) {
    int n = 0;
    for (const Rgba& q : target.read()) n += q.r > 150 && q.g < 90 && q.b < 90;
    return n;
}

// A text that gains a colour glyph needs the programs that read the colour
// image; the plain ones go on drawing (without it) while those are built,
// and no such frame is final: the first final frame shows the emoji, in the
// text styles and in the ribbons.
class ColourReadiness : public PluginFrames, public ::testing::WithParamInterface<bool> {};

TEST_P(ColourReadiness, TheFirstFinalFrameShowsTheColourGlyphs) {
    KT_NEED(kt::fonts::findFamily("Noto Color Emoji") >= 0, "Noto Color Emoji (fonts-noto-color-emoji)");
    kt::ContextPrograms::allowBackgroundBuilds = GetParam();
    init(128, 72);
    set(plugin.pRows, 3);
    set(plugin.pVideo, 0);
    for (int style : {19, kt::kTangledRibbonsStyle}) {
        SCOPED_TRACE("style " + std::to_string(style));
        // The plain programs of the style first, with a text of letters.
        ASSERT_EQ(plugin.SetTextParameter((FFUInt32)plugin.pText, "Mo Mo"), FF_SUCCESS);
        set(plugin.pStyle, (float)style);
        ASSERT_TRUE(settledFrame());
        ASSERT_FALSE(plugin.textAsset.colour);
        EXPECT_EQ(redPixels(target), 0);
        // Then a colour glyph among them (a new strip, with its image).
        ASSERT_EQ(plugin.SetTextParameter((FFUInt32)plugin.pText, "Mo \xF0\x9F\x9F\xA5 Mo"), FF_SUCCESS);
        ASSERT_TRUE(settledFrame());
        EXPECT_TRUE(plugin.textAsset.colour);
        EXPECT_TRUE(plugin.drawnChoices.colour);
        if (kt::isRibbonStyle(style)) {
            EXPECT_EQ(plugin.textPrograms().state(kt::ribbonProgramVariant(true)), kt::ProgramState::Ready);
        }
        EXPECT_GT(redPixels(target), 20) << "the emoji in the first final frame";
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(stateDifferences(target), "");
    }
}

INSTANTIATE_TEST_SUITE_P(PluginFrames, ColourReadiness, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BackgroundBuilds" : "BuildsInTheFrame";
                         });

TEST_F(PluginFrames, ARibbonFrameThatStopsPartWayStillHandsTheStateBack) {
    init(128, 72);
    ASSERT_TRUE(waitForStrip());
    plugin.failPartWay = true;
    for (int style : {kt::kTangledRibbonsStyle, kt::kRingRibbonStyle}) {
        set(plugin.pStyle, (float)style);
        EXPECT_EQ(frame(), FF_FAIL);
        EXPECT_EQ(stateDifferences(target), "") << "style " << style;
    }
    plugin.failPartWay = false;
    EXPECT_EQ(frame(), FF_SUCCESS);
    EXPECT_GT(yellowPixels(target), 128 * 72 / 30);
}

TEST_F(PluginFrames, WithoutTheRibbonProgramTheRibbonStylesShowTheirBackground) {
    init(128, 72);
    ASSERT_TRUE(waitForStrip());
    // The ribbon program fails to build (its sources are missing).
    plugin.textPrograms().setSources([](const kt::ShaderDefines& defines, kt::ProgramSources& out) {
        return !(defines == kt::ribbonProgramVariant()) && kt::typographyProgramSources(defines, out);
    });
    for (int style : {kt::kTangledRibbonsStyle, kt::kRingRibbonStyle}) {
        set(plugin.pStyle, (float)style);
        ASSERT_EQ(styleFrames(), FF_SUCCESS);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(stateDifferences(target), "");
        // The transparent Background over the input: the input unchanged.
        for (const Rgba& q : target.read()) ASSERT_TRUE(q.r == 0 && q.g == 0 && q.b == 255 && q.a == 255);
    }
    // The text styles still draw (rows large enough for solid letters).
    set(plugin.pRows, 3);
    set(plugin.pStyle, 19);
    ASSERT_EQ(styleFrames(), FF_SUCCESS);
    EXPECT_GT(yellowPixels(target), 0);
}

TEST_F(PluginFrames, HostileValuesGiveRibbonsWithoutNaNsOrGlErrors) {
    init(64, 36);
    ASSERT_TRUE(waitForStrip());
    const float numbers[] = {-3e38f, -1000.f, -1.f, 0.f, 1e-30f, 0.49f, 1e9f, 3e38f};
    const int32_t params[] = {plugin.pRows,  plugin.pTextSpan, plugin.pTextWidth, plugin.pWarp,
                              plugin.pTwist, plugin.pRowGap,   plugin.pGap};
    for (int style : {kt::kTangledRibbonsStyle, kt::kRingRibbonStyle}) {
        set(plugin.pStyle, (float)style);
        ASSERT_EQ(styleFrames(), FF_SUCCESS);
        for (int32_t index : params) {
            const float before = plugin.GetFloatParameter((FFUInt32)index);
            for (float v : numbers) {
                set(index, v);
                ASSERT_EQ(frame(0.1), FF_SUCCESS);
                ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR)
                    << plugin.paramDescs()[(size_t)index].name << " = " << v;
                for (float f : plugin.ribbons.vertices)
                    ASSERT_TRUE(std::isfinite(f)) << plugin.paramDescs()[(size_t)index].name << " = " << v;
                EXPECT_EQ(plugin.ribbons.quads.size(), style == kt::kRingRibbonStyle ? 360u : 1080u);
            }
            set(index, before);
        }
    }
}

// "Font" values identify families: an installed family's value selects it,
// and a saved value whose family this machine lacks reads as the default
// font, with one log line for it however many layers open it.
TEST(FontOption, SavedValuesSelectFamiliesAndAMissingOneIsLoggedOnce) {
    const auto& families = kt::fonts::families();
    KT_NEED(families.size() >= 2, "two installed font families");
    std::vector<std::string> names;
    for (const auto& f : families) names.push_back(f.name);
    const std::vector<float> values = kt::fonts::familyValuesOfCatalogue().values;
    const size_t last = families.size() - 1;
    kt::test::LogCapture log;
    Probe first;
    const int32_t defaultFont = first.optionIndex(first.pFont);
    ASSERT_EQ(first.SetFloatParameter((FFUInt32)first.pFont, values[last]), FF_SUCCESS);
    EXPECT_EQ(first.optionIndex(first.pFont), (int32_t)last);
    EXPECT_STREQ(first.GetParameterDisplay((FFUInt32)first.pFont), names[last].c_str());

    const float missing = kt::fonts::familyValues({"Quite Surely Not An Installed Family 26"})[0];
    ASSERT_EQ(std::find(values.begin(), values.end(), missing), values.end());
    ASSERT_EQ(first.SetFloatParameter((FFUInt32)first.pFont, missing), FF_SUCCESS);
    EXPECT_EQ(first.optionIndex(first.pFont), defaultFont);
    Probe second;
    ASSERT_EQ(second.SetFloatParameter((FFUInt32)second.pFont, missing), FF_SUCCESS);
    ASSERT_EQ(second.SetFloatParameter((FFUInt32)second.pFont, missing), FF_SUCCESS);
    EXPECT_EQ(second.optionIndex(second.pFont), defaultFont);
    size_t lines = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("not installed") == std::string::npos) continue;
        ++lines;
        char value[32];
        std::snprintf(value, sizeof value, "%.0f", (double)missing);
        EXPECT_NE(line.find(value), std::string::npos) << line;
        EXPECT_NE(line.find(names[(size_t)defaultFont]), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 1u);
}

} // namespace

TEST_F(PluginFrames, EveryStyleDrawsOneLetterAndTwoThousandLetters) {
    init(96, 54);
    ASSERT_TRUE(waitForStrip());
    for (const std::string& text : {std::string("W"), std::string(2000, 'A')}) {
        ASSERT_EQ(plugin.SetTextParameter((FFUInt32)plugin.pText, text.c_str()), FF_SUCCESS);
        // Frames until the strip of the new text is installed.
        auto start = std::chrono::steady_clock::now();
        while (plugin.textAsset.cells.size() != text.size() + 1 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            ASSERT_EQ(frame(), FF_SUCCESS);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(plugin.textAsset.cells.size(), text.size() + 1);
        for (int style = 0; style < kt::kStyleCount; ++style) {
            set(plugin.pStyle, (float)style);
            ASSERT_EQ(frame(0.37), FF_SUCCESS) << style;
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR)
                << kt::styleLabels()[(size_t)style] << ", " << text.size() << " letters";
            EXPECT_NE(plugin.currentTextProgram(), nullptr) << kt::styleLabels()[(size_t)style];
        }
    }
}

namespace {

// Stems of a few "l" in one row across the output, standing still, over the
// black input: frames until the strip on screen is the one the frame asks
// for (text, font and weight along an axis) and has stayed so for a while
// (the audio level settles), then the mean stem width in output pixels
// along the middle row (the ink's red summed over each run of ink that lies
// inside the picture).
class WeightFrames : public PluginFrames {
protected:
    // False when the family is not installed.
    bool start(const char* family) {
        const int32_t font = kt::fonts::findFamily(family);
        if (font < 0) return false;
        init(512, 256, {0, 0, 0, 255});
        plugin.SetTextParameter((FFUInt32)plugin.pText, "lll");
        set(plugin.pFont, (float)font);
        set(plugin.pFontStyle, 0); // Regular
        set(plugin.pStyle, 19);    // Rows
        set(plugin.pRows, 1);
        set(plugin.pSpeed, 0);
        set(plugin.pTextWidth, 1);
        return true;
    }
    void spectrum(float level) {
        for (FFUInt32 e = 0; e < 32; ++e)
            ASSERT_EQ(plugin.SetParamElementValue((FFUInt32)plugin.pAudio, e, level), FF_SUCCESS);
    }
    double stems() {
        const auto began = std::chrono::steady_clock::now();
        for (int settled = 0; settled < 30;) {
            if (frame() != FF_SUCCESS) {
                ADD_FAILURE() << "a frame failed";
                return 0;
            }
            const kt::TextAsset& a = plugin.textAsset;
            const bool current = a.texture.id != 0 && !a.busy() && !a.dirty() && !a.uploading() &&
                                 a.currentRequest().text == "lll";
            settled = current ? settled + 1 : 0;
            if (std::chrono::steady_clock::now() - began > std::chrono::seconds(20)) {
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
};

TEST_F(WeightFrames, AStaticFacesStemsThickenAndThinInTheShader) {
    KT_NEED(start("DejaVu Sans"), "DejaVu Sans (fonts-dejavu-core)");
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
            glDeleteTextures(1, &input);
            input = 0;
        }
        if (!start(family)) continue; // Inter: where installed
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
        // The level falls by 8 % a frame: some 90 frames later the stems are
        // back near their silent width.
        for (int i = 0; i < 60; ++i) frame();
        const double after = stems();
        EXPECT_LT(after, silent * 1.1) << after << " against " << silent;
    }
}

// Every style draws a colour glyph in its own colours: a red square emoji in
// a green text shows red, in each of the 29 styles (the ribbons included);
// with "Emoji" at "Text Colour" it shows no red but green, darkened by the
// square's own light.
TEST_F(PluginFrames, EveryStyleDrawsAColourGlyphInItsColours) {
    KT_NEED(kt::fonts::findFamily("Noto Color Emoji") >= 0, "Noto Color Emoji (fonts-noto-color-emoji)");
    init(160, 90);
    ASSERT_EQ(plugin.SetTextParameter((FFUInt32)plugin.pText, "\xF0\x9F\x9F\xA5"), FF_SUCCESS); // 🟥
    set(plugin.pVideo, 0);
    set(plugin.pRows, 4);
    const float green[4] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) set(plugin.pForeground + i, green[i]);
    const int32_t styles = (int32_t)kt::styleLabels().size();
    ASSERT_EQ(styles, 29);
    for (int emoji = 0; emoji <= 1; ++emoji) {
        set(plugin.pEmoji, (float)emoji);
        for (int32_t style = 0; style < styles; ++style) {
            SCOPED_TRACE(kt::styleLabels()[(size_t)style] + (emoji ? ", Text Colour" : ""));
            set(plugin.pStyle, (float)style);
            // Until the strip of this style's size is current, with its
            // colour image, and drawn by the colour variant of the style's
            // program (and the ribbons' program).
            const int32_t value = kt::isRibbonStyle(style) ? -1 : style;
            bool ready = false;
            for (int i = 0; i < 2000 && !ready; ++i) {
                ASSERT_EQ(frame(), FF_SUCCESS);
                const kt::TextAsset& a = plugin.textAsset;
                ready =
                    a.colour && !a.busy() && !a.uploading() && plugin.drawnChoices.styleValue == value &&
                    plugin.drawnChoices.colour &&
                    (!kt::isRibbonStyle(style) || plugin.textPrograms().has(kt::ribbonProgramVariant(true)));
                if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_TRUE(ready);
            ASSERT_EQ(frame(), FF_SUCCESS);
            int red = 0, greenOnly = 0;
            for (const Rgba& p : target.read()) {
                red += p.r > 150 && p.g < 90 && p.b < 90;
                greenOnly += p.g > 40 && p.r < 30 && p.b < 30;
            }
            if (emoji == 0) {
                EXPECT_GT(red, 20) << "the square in its own red";
            } else {
                EXPECT_EQ(red, 0) << "no colour of its own";
                EXPECT_GT(greenOnly, 20) << "the square in the text colour";
            }
        }
    }
}

} // namespace

namespace {

// How a colour glyph takes part in the video modes and Invert: in its own
// colours it stays red whatever the letters show; in the text colour it
// takes what fills the letters there (the text colour, the video in Text
// Fill, the Background colour in Cut Out and where Invert makes the letters
// holes), darkened by its own light. A red square emoji in a green text over
// a blue video, with an opaque magenta Background.
TEST_F(PluginFrames, ColourGlyphsTakeTheLettersFillInTheTextColour) {
    KT_NEED(kt::fonts::findFamily("Noto Color Emoji") >= 0, "Noto Color Emoji (fonts-noto-color-emoji)");
    init(160, 90, Rgba{0, 0, 255, 255});
    ASSERT_EQ(plugin.SetTextParameter((FFUInt32)plugin.pText, "\xF0\x9F\x9F\xA5"), FF_SUCCESS); // 🟥
    set(plugin.pStyle, 19);                                                                     // Rows
    set(plugin.pRows, 4);
    const float green[4] = {0, 1, 0, 1}, magenta[4] = {1, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        set(plugin.pForeground + i, green[i]);
        set(plugin.pBackground + i, magenta[i]);
    }
    // What the emoji's pixels look like: its own red, or a darkened fill.
    enum Look { Red, DarkGreen, DarkBlue, DarkMagenta };
    auto looks = [](const Rgba& p, Look l) {
        switch (l) {
        case Red:
            return p.r > 150 && p.g < 90 && p.b < 90;
        case DarkGreen:
            return p.g > 40 && p.g < 200 && p.r < 30 && p.b < 30;
        case DarkBlue:
            return p.b > 40 && p.b < 200 && p.r < 30 && p.g < 30;
        case DarkMagenta:
            return p.r > 40 && p.r < 200 && p.b > 40 && p.b < 200 && p.g < 30;
        }
        return false;
    };
    struct Case {
        int video; // "Video": 0 Off, 1 Background, 2 Text Fill, 3 Cut Out
        bool invert;
        Look own, textColour;
    } cases[] = {
        {0, false, Red, DarkGreen},   {1, false, Red, DarkGreen},  {2, false, Red, DarkBlue},
        {3, false, Red, DarkMagenta}, {0, true, Red, DarkMagenta}, {2, true, Red, DarkMagenta},
        {3, true, Red, DarkBlue},
    };
    for (const Case& c : cases) {
        set(plugin.pVideo, (float)c.video);
        set(plugin.pInvert, c.invert ? 1.f : 0.f);
        for (int emoji = 0; emoji <= 1; ++emoji) {
            SCOPED_TRACE("video " + std::to_string(c.video) + (c.invert ? ", inverted" : "") +
                         (emoji ? ", Text Colour" : ", Own Colours"));
            set(plugin.pEmoji, (float)emoji);
            bool ready = false;
            for (int i = 0; i < 2000 && !ready; ++i) {
                ASSERT_EQ(frame(), FF_SUCCESS);
                const kt::TextAsset& a = plugin.textAsset;
                ready = a.colour && !a.busy() && !a.uploading() && plugin.drawnChoices.styleValue == 19 &&
                        plugin.drawnChoices.colour;
                if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_TRUE(ready);
            ASSERT_EQ(frame(), FF_SUCCESS);
            const Look want = emoji ? c.textColour : c.own;
            int wanted = 0, red = 0;
            for (const Rgba& p : target.read()) {
                wanted += looks(p, want);
                red += looks(p, Red);
            }
            EXPECT_GT(wanted, 50) << "the emoji's look";
            if (emoji) {
                EXPECT_EQ(red, 0) << "no colour of its own";
            }
        }
    }
}

} // namespace
