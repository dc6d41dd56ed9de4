#include "typography/typography.h"

#include "fonts/catalogue.h"
#include "typography/styles.h"

#include <algorithm>

namespace kt {

const std::vector<std::string>& preferredFontFamilies() {
    static const std::vector<std::string> names = {"Arial Black", "Impact", "Helvetica Neue", "Arial",
                                                   "DejaVu Sans"};
    return names;
}

Typography::Typography() {
    // The family list is fixed for the life of the instance: option values
    // are positions in it.
    const std::vector<fonts::FontFamily>& families = fonts::families();
    for (const fonts::FontFamily& f : families) fontFamilyLabels.push_back(f.name);
    int32_t defaultFont = 0;
    if (fontFamilyLabels.empty()) {
        fontFamilyLabels.push_back(kNoFontsLabel);
    } else {
        defaultFont = std::max<int32_t>(0, fonts::findFirstFamily(preferredFontFamilies()));
    }

    currentGroup = "Text";
    pText = addText("Text", "Morvo");
    pFont = addOption("Font", fontFamilyLabels, defaultFont);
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
}

bool Typography::onInitGL() {
    return true;
}

void Typography::onDeInitGL() {
    textProgram.release();
    ribbonProgram.release();
    ribbonMesh.release();
}

void Typography::onRender(const ProcessOpenGLStruct& frame) {
    // First pass: the effect starts from its input video, the source from a
    // transparent output.
    if (kEffectBuild) {
        drawCopy(frame.numInputTextures > 0 && frame.inputTextures ? frame.inputTextures[0] : nullptr, 0.f);
    } else {
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

} // namespace kt
