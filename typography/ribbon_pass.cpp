// The ribbon pass of Tangled Ribbons and Ring Ribbon: after the text pass
// has laid down every area's background, the bands are built on the CPU and
// drawn over it into every area rectangle.
#include "typography/ribbon_pass.h"

#include "gpu/ribbons.h"
#include "typography/styles.h"
#include "typography/typography.h"

#include <algorithm>
#include <cmath>

namespace kt {

namespace {

// Scissor coordinates stay inside what a GLint holds, whatever the slice
// file said.
GLint scissorInt(double v) {
    return (GLint)std::clamp(v, -1073741824.0, 1073741824.0);
}

} // namespace

RibbonInputs ribbonInputs(bool ring, const TextUniforms& u, double phase) {
    RibbonInputs in;
    in.ring = ring;
    in.lineHeight = u.tm[2];
    in.period = u.tm[3];
    in.rows = u.lay[0];
    in.gapFraction = gapFraction(u.lay[1]);
    in.textSpan = u.lay[2];
    in.textWidth = u.lay[3];
    in.warp = u.fx[0];
    in.twist = u.fx[1];
    in.phase = phase;
    return in;
}

int drawRibbonAreas(GlProgram& program, const GlMesh& mesh, const std::vector<AreaRect>& rects, int viewportX,
                    int viewportY, int outputWidth, int outputHeight, bool fitDirection) {
    int draws = 0;
    glEnable(GL_SCISSOR_TEST);
    for (const AreaRect& r : rects) {
        const bool finite =
            std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
        if (!finite || !(r.width >= 1 && r.height >= 1)) continue;
        const bool turned = fitDirection && r.height > 1.25f * r.width;
        const float aspect = turned ? r.height / r.width : r.width / r.height;
        program.set("uRect", r.x, r.y, r.width, r.height);
        program.set("uOut", (float)outputWidth, (float)outputHeight, aspect, turned ? 1.f : 0.f);
        glScissor(scissorInt(std::floor((double)viewportX + r.x)),
                  scissorInt(std::floor((double)viewportY + r.y)), scissorInt(std::ceil((double)r.width)),
                  scissorInt(std::ceil((double)r.height)));
        mesh.draw(GL_TRIANGLES);
        ++draws;
    }
    glDisable(GL_SCISSOR_TEST);
    return draws;
}

void Typography::drawRibbons(int32_t style) {
    // Without its program (it failed to build) a ribbon style shows the
    // background the text pass drew.
    // The ribbon program is built when a ribbon style is first drawn, like
    // any other: in the background where the driver can, otherwise in a
    // frame that built nothing else. Until it is ready (and when it failed
    // to build, which it has logged) the ribbon styles show the background
    // the text pass drew.
    ProgramVariants& variants = textPrograms();
    const ShaderDefines key = ribbonProgramVariant(textAsset.colour);
    variants.pin(key);
    if (variants.state(key) == ProgramState::Absent) {
        if (programs->background)
            variants.start(key);
        else if (!builtThisFrame)
            variants.get(key);
    }
    GlProgram* ready = variants.ready(key);
    // Until the variant that reads colour glyphs is ready, the plain one
    // draws the bands (without their emoji) rather than none.
    bool colour = textAsset.colour;
    if (!ready && colour) {
        ready = variants.ready(ribbonProgramVariant(false));
        colour = false;
    }
    if (!ready) return;
    GlProgram& program = *ready;
    const int32_t width = (int32_t)currentViewport.width, height = (int32_t)currentViewport.height;

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program.id);
    uploadTextUniforms(program, (float)style);
    if (colour) {
        bindColourImageSampler();
        textAsset.bindColour(kColourImageUnit);
    }

    const std::vector<AreaRect> rects = ribbonRects(areas, optionIndex(pArea), width, height);

    buildRibbons(ribbons, ribbonInputs(style == kRingRibbonStyle, frameUniforms, anim.phase));
    ribbonMesh.upload(ribbons.vertices, ribbonAttributeSizes());

    drawRibbonAreas(program, ribbonMesh, rects, (int)currentViewport.x, (int)currentViewport.y, width, height,
                    frameUniforms.tm2[2] > 0.5f);
    // Blending as the host expects it back (the frame hands back no more).
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
}

} // namespace kt
