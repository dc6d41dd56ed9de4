#include "typography/typography.h"

#include "fonts/catalogue/catalogue.h"
#include "fonts/line/strip.h"
#include "slices/slice_watcher.h"
#include "typography/styles.h"

#include <algorithm>
#include <mutex>

namespace kt {

namespace {
// A program whose build will not change any more: linked, or failed for good.
bool programSettled(ProgramState state) {
    return state == ProgramState::Ready || state == ProgramState::Failed;
}
} // namespace

Typography::Typography() {
    // The effect declares the one input it needs, so that hosts, which size
    // the inputs they hand over by these counts, pass it their video.
    if (kEffectBuild) {
        SetMinInputs(1);
        SetMaxInputs(1);
    }

    // The family list is fixed for the life of the instance. The option's
    // element values identify the families (the same on every machine), so
    // a saved set keeps its font when fonts are installed or removed.
    const std::vector<fonts::FontFamily>& families = fonts::families();
    for (const fonts::FontFamily& f : families) fontFamilyLabels.push_back(f.name);
    // Values saved by earlier versions select their families too.
    int32_t defaultFont = 0;
    std::vector<float> fontValues;
    std::vector<std::pair<float, int32_t>> earlierFontValues;
    if (fontFamilyLabels.empty()) {
        fontFamilyLabels.push_back(kNoFontsLabel);
    } else {
        defaultFont = std::max<int32_t>(0, fonts::findFirstFamily(fonts::preferredFontFamilies()));
        const fonts::FamilyValues& ids = fonts::familyValuesOfCatalogue();
        fontValues = ids.values;
        earlierFontValues = ids.earlier;
    }

    // A frame binds the strip on unit 0 and the input frame on unit 1 (and
    // the colour image on unit 2 only when it draws colour glyphs, which
    // kt::Base then hands back too), and draws into the framebuffer and
    // viewport kt::Base bound; the ribbon pass turns blending and the
    // scissor test off again itself. That is all a frame hands back.
    frameHandBack.textureUnits = kFrameSamplerUnits;
    frameHandBack.samplerUnits = kFrameSamplerUnits;
    frameHandBack.target = false;
    frameHandBack.blend = false;
    frameHandBack.otherCapabilities = false;

    currentGroup = "Text";
    pText = addText("Text", "Morvo");
    pFont = addOption("Font", fontFamilyLabels, defaultFont, fontValues, earlierFontValues);
    pFontStyle = addOption("Font Style", fontStyleLabels(), 1);
    pLetterSpace = addFloat("Letter Space", 0.f, -0.3f, 2.f);

    currentGroup = "Style";
    pStyle = addOption("Style", styleLabels(), 0);
    pSpeed = addFloat("Speed", 1.f, -10.f, 10.f);
    pRows = addFloat("Rows", 13.f, 1.f, 60.f);
    pTextWidth = addFloat("Text Width", 1.5f, 0.2f, 5.f);
    pGap = addFloat("Gap", 0.15f, 0.f, 4.f);
    pWarp = addFloat("Warp", 0.5f, 0.f, 2.f);
    pTwist = addFloat("Twist", 0.3f, 0.f, 1.f);
    pAngle = addFloat("Angle", 0.f, -180.f, 180.f);
    pTimeRate = addFloat("Time Rate", 1.f, 0.f, 8.f);
    pRestart = addEvent("Restart");

    currentGroup = "Layout";
    pRowGap = addFloat("Row Gap", 0.15f, 0.f, 2.f);
    pTextSpan = addFloat("Text Span", 1.f, 0.05f, 1.f);
    pTextFill = addFloat("Text Fill", 1.f, 0.f, 1.f);
    pAlternate = addBool("Alternate", true);

    currentGroup = "Color";
    pColorMode = addOption("Color Mode", {"Solid", "Alternate Rows", "Rainbow", "Gradient"}, 0);
    pForeground = addColor("Foreground", 1.f, 0.92f, 0.f, 1.f);
    // The effect shows its input video behind the text; the source starts
    // on opaque black.
    pBackground = addColor("Background", 0.f, 0.f, 0.f, kEffectBuild ? 0.f : 1.f);
    pColor2 = addColor("Color 2", 1.f, 1.f, 1.f, 1.f);
    pInvert = addBool("Invert", false);
    if (kEffectBuild) pVideo = addOption("Video", {"Off", "Background", "Text Fill", "Cut Out"}, 1);

    currentGroup = "Audio";
    pAudioReact = addFloat("Audio React", 0.f, 0.f, 1.f);
    pAudio = addBuffer("Audio", 32);

    currentGroup = "Slices";
    pArea = addOption("Area", {"Full Output", "Each Slice"}, 0);
    pFitDirection = addBool("Fit Direction", true);
    pSlices = addText("Slices", "all");
    pSetup = addText("Setup", "");

    // Appended after the earlier parameters, so that saved sets keep their
    // indices.
    currentGroup = "Emoji";
    pEmoji = addOption("Emoji", {"Own Colours", "Text Colour"}, 0);
    currentGroup = "Weight";
    pWeight = addFloat("Weight", 0.f, -1.f, 1.f);
    pWeightReact = addFloat("Weight React", 0.f, 0.f, 1.f);

    // The first instance (the host's descriptive one, made when the library
    // is initialised) has the worker build the default text at every size
    // tier, so that a new instance's first frame already shows it.
    static std::once_flag prebuilt;
    std::call_once(prebuilt, [this] {
        std::vector<StripRequest> requests;
        for (float size : kStripSizeTiers) {
            requests.push_back(stripRequest(0, 0, 0.f));
            requests.back().size = size;
        }
        TextAsset::prebuild(std::move(requests));
    });
}

Typography::CheckedInput Typography::CheckedInput::of(const FFGLTextureStruct& t) {
    CheckedInput c;
    c.handle = t.Handle;
    c.width = t.Width;
    c.height = t.Height;
    c.hardwareWidth = t.HardwareWidth;
    c.hardwareHeight = t.HardwareHeight;
    c.valid = glIsTexture(t.Handle) == GL_TRUE;
    return c;
}

bool Typography::CheckedInput::same(const FFGLTextureStruct& t) const {
    return t.Handle == handle && t.Width == width && t.Height == height && t.HardwareWidth == hardwareWidth &&
           t.HardwareHeight == hardwareHeight;
}

namespace {
// The text pass's style value: the ribbon styles draw their bands as
// geometry; under them the text program lays down only the background.
float textStyleValue(int32_t style) {
    return isRibbonStyle(style) ? -1.f : (float)style;
}
} // namespace

TextVariant Typography::generalVariant(float styleValue) const {
    TextVariant v;
    v.styleValue = (int32_t)styleValue;
    v.videoRead = kEffectBuild ? kVideoSampled : kVideoNone;
    v.colour = textAsset.colour;
    return v;
}

bool Typography::onInitGL() {
    // The current style's general variant: built now where the driver builds
    // in the foreground (a host expects InitGL to take time), begun now
    // where it builds in the background. An instance that finds it in the
    // context's set builds nothing. Everything else is built when a frame
    // draws with it.
    ProgramVariants& variants = textPrograms();
    if (!variants.hasSources()) variants.setSources(typographyProgramSources);
    const ShaderDefines general = textProgramVariant(generalVariant(textStyleValue(optionIndex(pStyle))));
    variants.pin(general);
    if (programs->background)
        variants.start(general);
    else if (!variants.get(general))
        return false;
    // Room for the strips of usual texts, allocated now rather than in the
    // frame a text arrives (a renderer that clears new textures takes about
    // 50 ms for one of these): six bands of the 192 px tier, about 200
    // letters (four bands, about 100 letters, at 256 px), in two textures
    // of 4128 × 1920 texels with their levels, 10 MiB each.
    textAsset.reserve(fonts::kFoldWidth, 1860);
    return true;
}

void Typography::onDeInitGL() {
    // The programs stay with the context's set, which kt::Base gives back.
    drawnVariant = ShaderDefines();
    // The asset also forgets its request, so the next context builds the
    // strip afresh.
    textAsset.releaseGl();
    inputChecked = CheckedInput();
    areas.areaMesh.release();
    ribbonMesh.release();
}

void Typography::onUnknownOptionValue(int32_t index, float value) {
    if (index != pFont) return;
    // Once per value in the process: every layer of a show opens the same set.
    static std::mutex mutex;
    static auto* told = new std::vector<float>(); // lives until the process ends
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(told->begin(), told->end(), value) != told->end()) return;
    told->push_back(value);
    logMessage("Quarnix: the saved Font %.0f names a font family that is not installed here; the text is set "
               "in %s",
               (double)value, fontFamilyLabels[(size_t)optionIndex(pFont)].c_str());
}

WeightSplit Typography::frameWeightSplit(float audioLevel) const {
    // The axis is known from the current strip, when it was set in the face
    // asked for now; a face not seen yet is first built as it is.
    WeightRoom room;
    const StripRequest& shown = textAsset.currentRequest();
    const std::vector<fonts::FontFamily>& families = fonts::families();
    const int32_t font = optionIndex(pFont);
    const std::string family =
        font >= 0 && (size_t)font < families.size() ? families[(size_t)font].name : std::string();
    if (textAsset.texture.id != 0 && textAsset.weightAxis && shown.family == family &&
        shown.fontStyle == optionIndex(pFontStyle)) {
        room.axis = true;
        room.below = textAsset.weightMin < textAsset.weightDefault;
        room.above = textAsset.weightMax > textAsset.weightDefault;
    }
    return splitWeight(frameWeight(value(pWeight), value(pWeightReact), audioLevel), room);
}

StripRequest Typography::stripRequest(int32_t style, int32_t outputHeight, float audioLevel) const {
    StripRequest r;
    r.text = textValue(pText);
    const std::vector<fonts::FontFamily>& families = fonts::families();
    int32_t font = optionIndex(pFont);
    if (font >= 0 && (size_t)font < families.size()) r.family = families[(size_t)font].name;
    r.fontStyle = optionIndex(pFontStyle);
    // The em size comes in four tiers, so that small changes of rows, span or
    // output size do not rebuild the strip.
    double rowHeight = rowHeightEstimate(outputHeight, value(pTextSpan), value(pRows), value(pRowGap),
                                         isLargeTextStyle(style));
    r.size = stripSizeTier(rowHeight);
    r.letterSpacing = value(pLetterSpace);
    r.spread = 0.22f;
    // Before the parameters exist (the prebuilt strips) the face is drawn as
    // it is.
    if (pWeight >= 0) r.weight = frameWeightSplit(audioLevel).axis;
    return r;
}

FrameParams Typography::frameParams(float styleValue) const {
    FrameParams p;
    p.styleValue = styleValue;
    p.rows = value(pRows);
    p.rowGap = value(pRowGap);
    p.textSpan = value(pTextSpan);
    p.textWidth = value(pTextWidth);
    p.gap = value(pGap);
    p.warp = value(pWarp);
    p.twist = value(pTwist);
    p.angleDegrees = value(pAngle);
    p.textFill = value(pTextFill);
    p.audioReact = value(pAudioReact);
    p.colorMode = optionIndex(pColorMode);
    p.invert = value(pInvert) > 0.5f;
    p.alternate = value(pAlternate) > 0.5f;
    p.fitDirection = value(pFitDirection) > 0.5f;
    p.emoji = optionIndex(pEmoji);
    for (int i = 0; i < 4; ++i) {
        p.fg[i] = value(pForeground + i);
        p.col2[i] = value(pColor2 + i);
        p.bg[i] = value(pBackground + i);
    }
    return p;
}

void Typography::onRender(const ProcessOpenGLStruct& frame) {
    const int32_t width = (int32_t)currentViewport.width, height = (int32_t)currentViewport.height;
    const int32_t style = optionIndex(pStyle);
    const FFGLTextureStruct* input =
        kEffectBuild && frame.numInputTextures > 0 && frame.inputTextures ? frame.inputTextures[0] : nullptr;
    // A handle that names no texture (a stale frame of the host) would leave
    // a GL error behind at every bind; such a frame goes without video. The
    // driver is asked when the host hands over another texture, not in every
    // frame.
    if (input && input->Handle != 0) {
        if (!inputChecked.same(*input)) inputChecked = CheckedInput::of(*input);
        if (!inputChecked.valid) input = nullptr;
    }

    // The strip is asked for every frame; the asset builds only when the
    // request changed and installs a finished strip here.
    // The weight follows the audio level this frame's animation step will
    // reach, so a build for a beat starts in the frame that hears it.
    const float audioLevel = nextAudioLevel(anim.audioLevel, bandAverage(pAudio, 0.f, 0.12f));
    textAsset.request(stripRequest(style, height, audioLevel));
    textAsset.poll();
    // The watcher rescans the host's advanced-output files now and then on
    // its own worker; the areas pick up the newest slice set it holds.
    SliceWatcher::instance().tick();
    updateAreas(areas, optionIndex(pArea) == 1, textValue(pSlices), textValue(pSetup), width, height);

    // First pass: the effect starts from its input video, the source from a
    // transparent output.
    if (kEffectBuild) {
        drawCopy(input, 0.f);
    } else {
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Until the first strip exists only the first pass is drawn; the clock
    // stands still and a pending "Restart" stays pending.
    builtThisFrame = false;
    // The picture is final once no newer strip is on its way and every
    // program the frame draws is built (or has failed for good).
    const bool stripSettled = !textAsset.busy() && !textAsset.dirty() && !textAsset.uploading();
    frameSettled = stripSettled;
    if (textAsset.texture.id == 0) return;
    const bool textDrawn = drawText(input, style);

    // The ribbons go over the background that the text pass laid down.
    // (Not over another style's picture, drawn while the background's
    // program is being built.)
    if (textDrawn && isRibbonStyle(style) && drawnChoices.styleValue < 0) drawRibbons(style);
    // The ribbons' program is the one that reads the colour image when the
    // strip has one: the plain one drawing meanwhile shows no emoji.
    frameSettled = stripSettled && textSettled &&
                   (!isRibbonStyle(style) ||
                    programSettled(textPrograms().state(ribbonProgramVariant(textAsset.colour))));
}

bool Typography::drawText(const FFGLTextureStruct* input, int32_t style) {
    StripMetrics strip;
    strip.originX = textAsset.originX;
    strip.baseline = textAsset.baseline;
    strip.ascent = textAsset.ascent;
    strip.descent = textAsset.descent;
    strip.period = textAsset.period;
    strip.width = (float)textAsset.stripW;
    strip.size = textAsset.size;
    strip.pad = textAsset.pad;
    strip.counterDepth = textAsset.counterDepth;
    strip.inkDepth = textAsset.inkDepth;

    AnimationStep step;
    step.restart = consumeEvent(pRestart);
    step.deltaTime = deltaTime;
    step.speed = value(pSpeed);
    step.timeRate = value(pTimeRate);
    step.lineHeight = stripLineHeight(strip);
    step.period = stripPeriod(strip, value(pGap));
    step.rawAudio = bandAverage(pAudio, 0.f, 0.12f); // the lowest 3 of 32 bands
    advanceAnimation(anim, step);

    const float styleValue = textStyleValue(style);
    FrameParams params = frameParams(styleValue);
    params.shaderWeight = frameWeightSplit(anim.audioLevel).shader;
    frameUniforms = computeTextUniforms(params, strip, textAsset.cells, anim);

    TextVariant drawn;
    GlProgram* program = textProgramFor(textVariant(styleValue, strip, input), drawn);
    if (!program) return false;
    // A previous program of another style draws that style, until the new
    // one's is ready.
    const float drawnStyle = drawn.styleValue < 0 ? -1.f : (float)drawn.styleValue;
    if (drawn.cpuLod)
        setAffineFootprint(frameUniforms, (float)currentViewport.width, (float)currentViewport.height);
    // The effect's copy pass turned blending off and left the input frame
    // bound on unit 1, where this pass reads it; the source reads no video.
    if (!kEffectBuild) glDisable(GL_BLEND);
    glUseProgram(program->id);
    uploadTextUniforms(*program, drawnStyle);
    // Colour glyphs are read from the strip's colour image on their own
    // unit, bound (with its sampler) only in a frame whose program reads
    // them (not the ribbons' background).
    if (drawn.colour && program->uniform("uColourImage") >= 0) {
        bindColourImageSampler();
        textAsset.bindColour(kColourImageUnit);
    }
    const TexUV used = kEffectBuild ? textureMaxUV(input) : TexUV{};
    const float videoMode = kEffectBuild ? (float)optionIndex(pVideo) : 0.f;
    program->set("uVid", videoMode, used.u, used.v, 0.f);
    sendLetterCells(*program, frameUniforms);
    areas.areaMesh.draw(GL_TRIANGLES);
    return true;
}

GlProgram* Typography::textProgramFor(const TextVariant& wanted, TextVariant& drawn) {
    ProgramVariants& variants = textPrograms();
    // Builds begun in the background are taken into use here, once a frame.
    if (programs->background) variants.poll();
    const TextVariant general = generalVariant((float)wanted.styleValue);
    const ShaderDefines wantedKey = textProgramVariant(wanted), generalKey = textProgramVariant(general);
    auto plan = [&](bool mayBuild) {
        const ProgramState previous =
            drawnVariant.text().empty() ? ProgramState::Absent : variants.state(drawnVariant);
        return planDraw(variants.state(wantedKey), variants.state(generalKey), previous, programs->background,
                        mayBuild);
    };
    DrawPlan p = plan(true);
    builtThisFrame = !programs->background && (p.buildGeneral || p.buildWanted);
    if (p.buildGeneral) variants.pin(generalKey);
    if (programs->background) {
        if (p.buildGeneral) variants.start(generalKey);
        if (p.buildWanted) variants.start(wantedKey);
    } else if (p.buildGeneral || p.buildWanted) {
        variants.get(p.buildGeneral ? generalKey : wantedKey);
        p = plan(false);
    }
    // Final: the specialisation, or, where it failed, the general variant
    // (or nothing, where both failed).
    const ProgramState wantedState = variants.state(wantedKey);
    textSettled = wantedState == ProgramState::Ready ||
                  (wantedState == ProgramState::Failed && programSettled(variants.state(generalKey)));
    switch (p.draw) {
    case DrawChoice::Wanted:
        drawn = wanted;
        drawnVariant = wantedKey;
        break;
    case DrawChoice::General:
        drawn = general;
        drawnVariant = generalKey;
        break;
    case DrawChoice::Previous:
        drawn = drawnChoices;
        break;
    case DrawChoice::Nothing:
        return nullptr;
    }
    drawnChoices = drawn;
    return variants.ready(drawnVariant);
}

TextVariant Typography::textVariant(float styleValue, const StripMetrics& strip,
                                    const FFGLTextureStruct* input) const {
    TextVariant v = generalVariant(styleValue);
    if (styleValue >= 0) {
        setColourAndFill(v, frameParams(styleValue));
        v.stripReads = stripReadsFor(strip, frameUniforms.tm[3]);
        // One area over the whole output: its size is the viewport's.
        v.cpuLod = isAffineStyle((int32_t)styleValue) && !areas.slicesActive;
    }
    if (kEffectBuild) {
        // "Video" Off reads no video; an input of the output's size is read
        // texel for pixel. Without an input the general read stays, so that
        // the modes that show video see what they always saw there.
        if (optionIndex(pVideo) == 0)
            v.videoRead = kVideoNone;
        else if (input && input->Width == currentViewport.width && input->Height == currentViewport.height)
            v.videoRead = kVideoFetched;
    }
    return v;
}

void Typography::uploadTextUniforms(GlProgram& program, float styleValue) {
    textAsset.bindStrip(program, 0, "uTI0", "uTI1");
    TextUniforms values = frameUniforms;
    values.mode[0] = styleValue;
    sendTextUniforms(program, values);
}

} // namespace kt
