// Typography, the plugin class: its parameters in host order, and the hooks
// through which kt::Base hands it the GL context and the frames.
#pragma once

#include "background/text_asset.h"
#include "gpu/gl.h"
#include "gpu/program_variants.h"
#include "gpu/ribbons.h"
#include "plugin/base.h"
#include "typography/areas.h"
#include "typography/frame.h"

#include <cstdint>
#include <string>
#include <vector>

#ifndef KT_EFFECT_BUILD
#error "KT_EFFECT_BUILD must be 1 (effect build) or 0 (source build)"
#endif

namespace kt {

// Whether this library is the effect build (it draws over the host's video)
// or the source build (it draws alone).
constexpr bool kEffectBuild = KT_EFFECT_BUILD != 0;

// "Font" label when the machine has no usable font.
constexpr const char* kNoFontsLabel = "(no fonts found)";

class Typography : public Base {
public:
    // Registers every parameter. Needs no GL context; the first instance in
    // the process waits for the font scan.
    Typography();
    ~Typography() override = default;

    bool onInitGL() override;
    void onDeInitGL() override;
    void onRender(const ProcessOpenGLStruct& frame) override;
    int32_t requiredInputs() const override { return kEffectBuild ? 1 : 0; }
    // A saved "Font" value whose family is not installed: logged once per value.
    void onUnknownOptionValue(int32_t index, float value) override;

    // The "Font" labels fixed at construction.
    const std::vector<std::string>& fontLabels() const { return fontFamilyLabels; }

protected:
    // Parameter indices (colours by their red component). The source build
    // has no "Video": pVideo is -1 there and every later index is one lower.
    int32_t pText = -1, pFont = -1, pFontStyle = -1, pLetterSpace = -1;
    int32_t pStyle = -1, pSpeed = -1, pRows = -1, pTextWidth = -1, pGap = -1, pWarp = -1, pTwist = -1,
            pAngle = -1, pTimeRate = -1, pRestart = -1;
    int32_t pRowGap = -1, pTextSpan = -1, pTextFill = -1, pAlternate = -1;
    int32_t pColorMode = -1, pForeground = -1, pBackground = -1, pColor2 = -1, pInvert = -1, pVideo = -1;
    int32_t pAudioReact = -1, pAudio = -1;
    int32_t pArea = -1, pFitDirection = -1, pSlices = -1, pSetup = -1;
    int32_t pEmoji = -1;
    int32_t pWeight = -1, pWeightReact = -1;

    std::vector<std::string> fontFamilyLabels;

    // GL objects, built by onInitGL and released by onDeInitGL. The text
    // program comes in variants: a general one per style, which draws any
    // layout, and the style's specialisations (textVariantsOf), which each
    // frame picks from its layout (textVariant); the ribbon program is kept
    // among them (ribbonProgramVariant). They live in the context's shared
    // set (Base::programs), where every instance in the context finds what
    // another has built. Only what a frame draws is built, and never waited
    // for where the driver builds in the background (planDraw decides).
    ProgramVariants& textPrograms() { return programs->variants; }
    // The variant the last text pass drew with, and its choices.
    ShaderDefines drawnVariant;
    TextVariant drawnChoices;
    // Whether this frame built a program in the foreground (then it builds
    // no other).
    bool builtThisFrame = false;
    // Whether the text pass drew with its final program (textProgramFor).
    bool textSettled = false;
    GlMesh ribbonMesh;
    // The ribbon styles' bands, rebuilt on the CPU in every frame that shows
    // one; its arrays keep their allocation from frame to frame.
    RibbonGeometry ribbons;

    // The text strip: requested every frame, built on the worker, uploaded
    // here; the last good strip stays until a new one arrives.
    TextAsset textAsset;
    // Where the text is drawn: the whole output or the selected slices.
    AreaState areas;
    // Scroll, phase, travel and the smoothed audio level: never reset by
    // DeInitGL, only by "Restart".
    AnimationState anim;

private:
    // What the strip for this frame should be (text, font, size tier, and
    // the weight along the face's axis for this frame's audio level).
    StripRequest stripRequest(int32_t style, int32_t outputHeight, float audioLevel) const;
    // The frame's weight (with the audio level it is made of) split between
    // the current strip face's weight axis and the field level.
    WeightSplit frameWeightSplit(float audioLevel) const;
    // The parameter values the text uniforms are made of.
    FrameParams frameParams(float styleValue) const;
    // The text pass: every area in one draw of the text program; false when
    // the style's program is not available.
    bool drawText(const FFGLTextureStruct* input, int32_t style);
    // The text program this frame could use at best, given the strip's
    // layout in `strip` (the frame's period in frameUniforms), the video
    // input and the areas.
    TextVariant textVariant(float styleValue, const StripMetrics& strip,
                            const FFGLTextureStruct* input) const;
    // The general variant of a style in this build (the source build reads
    // no video).
    TextVariant generalVariant(float styleValue) const;
    // The program this frame's text pass draws with (building or beginning
    // what planDraw says), and the variant it is; null when none is ready.
    GlProgram* textProgramFor(const TextVariant& wanted, TextVariant& drawn);
    // The ribbon pass of a ribbon style, after the text pass: the bands
    // built for this frame, drawn into every area rectangle.
    void drawRibbons(int32_t style);
    // With `program` in use: binds the strip on unit 0 and sends this frame's
    // text uniforms, `styleValue` going to uMode.x (the text pass sends -1
    // for the ribbon styles, whose own pass sends their id).
    void uploadTextUniforms(GlProgram& program, float styleValue);

    // This frame's text uniform values, computed once per frame.
    TextUniforms frameUniforms{};

    // The host's input texture as last checked, and whether its handle named
    // a texture then; checked again only when the host hands over another
    // handle or size.
    struct CheckedInput {
        GLuint handle = 0;
        uint32_t width = 0, height = 0, hardwareWidth = 0, hardwareHeight = 0;
        bool valid = false;
        static CheckedInput of(const FFGLTextureStruct& texture);
        bool same(const FFGLTextureStruct& texture) const;
    };
    CheckedInput inputChecked;
};

} // namespace kt
