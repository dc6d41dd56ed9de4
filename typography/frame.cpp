/*
 * Turns the host's frame parameters, the strip metrics and the letter cell boundaries into the
 * uniform block the text shader reads. It also advances the per-frame scroll, phase, travel and
 * smoothed audio level that feed that block. computeTextUniforms fills every field except
 * view[2..3]; setAffineFootprint derives those from tm, lay, anim and view[0..1], so it runs after
 * computeTextUniforms. textProgramVariant and textVariantsOf pick shader defines,
 * typographyProgramSources routes a variant to the ribbon or text sources, and the send functions
 * push a block into a built program.
 */
#include "typography/frame.h"

#include "gpu/gl.h"
#include "gpu/program_variants.h"
#include "gpu/shader_sources.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>

namespace kt {

namespace {

// Row Gap and Text Span divide in the layout (g = gap / (gap + 1), pitch =
// span / rows): values a host sends outside their ranges could make the
// shader divide by zero. Inside the ranges they are used as set.
float layoutRowGap(float rowGap) {
    // With a gap up to 2, g stays at most 2/3, so 1 - g never reaches zero.
    return std::clamp(rowGap, 0.f, 2.f);
}
float layoutTextSpan(float textSpan) {
    return std::clamp(textSpan, 0.05f, 1.f);
}

// Floating-point remainder with the sign of the divisor, so that the result
// lies in [0, m) for m > 0.
double wrapPositive(double x, double m) {
    double r = std::fmod(x, m);
    // wrapPositive(-1, 4) gives fmod -1, and adding 4 gives 3.
    if (r < 0) r += m;
    // fmod of a tiny negative x can round up to m itself.
    return r >= m ? 0.0 : r;
}

} // namespace

int countedCells(const float gx[kCellSlots], int cellCount) {
    // Cells count only when there are 1..kCountedCellLimit of them and the boundaries
    // gx[0]..gx[cellCount] never decrease. A NaN or reversed boundary gives 0.
    if (cellCount < 1 || cellCount > kCountedCellLimit) return 0;
    for (int i = 0; i < cellCount; ++i)
        if (!(gx[i] <= gx[i + 1])) return 0;
    return cellCount;
}

float clampRows(float rows) {
    return std::clamp(rows, 1.f, 60.f);
}

double gapFraction(float rowGap) {
    double y = layoutRowGap(rowGap);
    // A row gap of 1 gives 0.5, and a gap of 2 gives 2/3.
    return y / (y + 1.0);
}

double rowHeightEstimate(double outputHeight, float textSpan, float rows, float rowGap, bool largeText) {
    // An output 1080 high, span 1, 10 rows and gap 1 give 1080 / 10 × 0.5 = 54. Large text triples
    // that to 162.
    double r = outputHeight * layoutTextSpan(textSpan) / clampRows(rows) * (1.0 - gapFraction(rowGap));
    return largeText ? r * 3.0 : r;
}

float stripSizeTier(double rowHeight) {
    // The bounds are inclusive, so 54 falls in tier 0 and 162 in tier 1.
    if (rowHeight <= 110) return kStripSizeTiers[0];
    if (rowHeight <= 170) return kStripSizeTiers[1];
    if (rowHeight <= 260) return kStripSizeTiers[2];
    return kStripSizeTiers[3];
}

void advanceAnimation(AnimationState& state, const AnimationStep& step) {
    double previousScroll = state.scroll;
    // A restart also counts the scroll from zero rather than from the last value.
    if (step.restart) {
        state.phase = 0;
        state.travel = 0;
        previousScroll = 0;
    }
    double period = std::max(step.period, 1.0);
    // Scroll grows by speed × time × line height × 1.2 pixels. It wraps into [0, 2·period) to stay
    // bounded, and it resets to 0 when not finite. Flooring the period at 1 keeps the wrap from
    // dividing by zero.
    double x = (double)step.speed * step.deltaTime * step.lineHeight * 1.2 + previousScroll;
    state.scroll = std::isfinite(x) ? wrapPositive(x, 2.0 * period) : 0.0;

    double d = step.deltaTime * (double)step.timeRate;
    // timeRate scales time. phase wraps at 1 and travel at 12.
    state.phase = std::fmod(state.phase + 0.125 * d, 1.0);
    state.travel = std::fmod(state.travel + 0.6 * d, 12.0);

    state.audioLevel = nextAudioLevel(state.audioLevel, step.rawAudio);
}

float nextAudioLevel(float level, float rawAudio) {
    // A spectrum value that is not a number (or negative) would stick in the
    // smoothed level for good; it counts as silence.
    float raw = std::isfinite(rawAudio) ? rawAudio : 0.f;
    float target = std::clamp(2.f * raw, 0.f, 1.f);
    // Fast rise, slow fall. From level 0, raw 0.5 gives target 1 and a level of 0.6; raw 0 next
    // frame gives 0.6 - 0.048 = 0.552.
    if (target > level) return level + (target - level) * 0.6f;
    return level + (target - level) * 0.08f;
}

float frameWeight(float weight, float react, float audioLevel) {
    const float w = std::isfinite(weight) ? weight : 0.f;
    const float r = std::isfinite(react) && std::isfinite(audioLevel) ? react * audioLevel : 0.f;
    // A non-finite weight or reaction drops out of the sum, which is clamped to ±2.
    return std::clamp(w + r, -2.f, 2.f);
}

WeightSplit splitWeight(float weight, const WeightRoom& room) {
    WeightSplit s;
    const float w = std::isfinite(weight) ? weight : 0.f;
    // Weight 1.5 with room above: inside is 1, the axis gets 1 and the shader gets 0.5. Without
    // room, the shader gets clamp(0.5 + 1) = 1. With no axis, the shader gets only inside.
    const float inside = std::clamp(w, -1.f, 1.f);
    if (!room.axis) {
        s.shader = inside;
        return s;
    }
    // A weight of zero counts as the upward direction.
    const bool roomThisWay = inside >= 0 ? room.above : room.below;
    // Axis values are rounded to steps of 1 / kWeightSteps.
    s.axis = roomThisWay ? std::round(inside * kWeightSteps) / kWeightSteps : 0.f;
    s.shader = std::clamp((w - inside) + (roomThisWay ? 0.f : inside), -1.f, 1.f);
    return s;
}

float weightShift(float shaderWeight, float emSize, float pad, float counterDepth, float inkDepth) {
    // Returns 0 for a non-finite weight or a non-positive em size or pad.
    if (!std::isfinite(shaderWeight) || !(emSize > 0) || !(pad > 0)) return 0.f;
    const float w = std::clamp(shaderWeight, -1.f, 1.f);
    float shift = w * (w >= 0 ? kBolderEm : kLighterEm) * emSize;
    float outwards = 0.4f * pad, inwards = 0.4f * pad;
    if (counterDepth > 0) outwards = std::min(outwards, 0.6f * counterDepth);
    if (inkDepth > 0) inwards = std::min(inwards, 0.5f * inkDepth);
    // The pixel shift is limited to 40% of pad each way, and further to 60% of counterDepth
    // outward and half of inkDepth inward when those are positive.
    return std::clamp(shift, -inwards, outwards);
}

int fillCells(const std::vector<float>& cells, float out[kCellSlots]) {
    std::fill(out, out + kCellSlots, 0.f);
    if (cells.empty()) return 0;
    // The last slot always takes the final boundary. With 5 values, count is 4, out[0..3] are
    // copied and out[4] is the last value. Longer input keeps the first kCellSlots-1 values plus
    // the last.
    int count = (int)std::min<size_t>(cells.size() - 1, kCellSlots - 1);
    std::copy(cells.begin(), cells.begin() + count, out);
    out[count] = cells.back();
    return count;
}

double stripLineHeight(const StripMetrics& strip) {
    // Ascent minus descent, with a floor of one pixel.
    return std::max(1.0, (double)strip.ascent - strip.descent);
}

double stripPeriod(const StripMetrics& strip, float gap) {
    // Gap 0 keeps the strip period, and gap 1 doubles it.
    double p = ((double)gap + 1.0) * strip.period;
    // Bounded above as well: a huge "Gap" must not reach the shader as
    // infinity, where mod() would turn every pixel into NaN.
    return std::isfinite(p) ? std::clamp(p, 1.0, 1e9) : 1.0;
}

TextUniforms computeTextUniforms(const FrameParams& p, const StripMetrics& strip,
                                 const std::vector<float>& cells, const AnimationState& anim) {
    TextUniforms u{};
    double lineHeight = stripLineHeight(strip);
    int cellCount = fillCells(cells, u.gx);

    u.tm[0] = strip.originX;
    // tm[1] is the top of the strip, found as the baseline minus the ascent.
    u.tm[1] = strip.baseline - strip.ascent;
    u.tm[2] = (float)lineHeight;
    u.tm[3] = (float)stripPeriod(strip, p.gap);

    u.tm2[0] = (float)(strip.ascent / lineHeight);
    u.tm2[1] = (float)cellCount;
    u.tm2[2] = p.fitDirection ? 1.f : 0.f;
    // Checks the boundaries fillCells just wrote.
    u.tm2[3] = (float)countedCells(u.gx, cellCount);

    u.lay[0] = clampRows(p.rows);
    u.lay[1] = layoutRowGap(p.rowGap);
    u.lay[2] = layoutTextSpan(p.textSpan);
    u.lay[3] = p.textWidth;

    u.anim[0] = (float)anim.scroll;
    u.anim[1] = (float)anim.phase;
    u.anim[2] = (float)anim.travel;
    // A negative "Audio React" would shrink q's divisor 1 + 0.3 w to zero.
    u.anim[3] = std::max(p.audioReact, 0.f) * anim.audioLevel;

    u.fx[0] = p.warp;
    u.fx[1] = p.twist;
    // Degrees become radians here, and view[0..1] hold its cosine and sine. view[2..3] stay 0
    // until setAffineFootprint fills them.
    u.fx[2] = 3.1415927f * p.angleDegrees / 180.f;
    u.fx[3] = p.textFill;

    std::copy(p.fg, p.fg + 4, u.fg);
    std::copy(p.col2, p.col2 + 4, u.col2);
    std::copy(p.bg, p.bg + 4, u.bg);

    u.mode[0] = p.styleValue;
    u.mode[1] = (float)p.colorMode;
    u.mode[2] = p.invert ? 1.f : 0.f;
    u.mode[3] = p.alternate ? 1.f : 0.f;

    u.view[0] = std::cos(u.fx[2]);
    u.view[1] = std::sin(u.fx[2]);
    u.view[2] = 0.f;
    u.view[3] = 0.f;
    u.weight = weightShift(p.shaderWeight, strip.size, strip.pad, strip.counterDepth, strip.inkDepth);
    // Only the exact value 1 turns emoji on.
    u.emoji = p.emoji == 1 ? 1.f : 0.f;
    return u;
}

int stripReadsFor(const StripMetrics& strip, double period) {
    const double lineHeight = stripLineHeight(strip);
    // One read suffices when a period covers the whole strip and the strip starts within 0.4 line
    // heights of its left edge. Otherwise periods of at least 0.8 line heights take two reads and
    // shorter ones three.
    if (strip.width > 0 && period >= strip.width && strip.originX >= 0 && strip.originX <= 0.4 * lineHeight)
        return 1;
    return period >= 0.8 * lineHeight ? 2 : 3;
}

void setAffineFootprint(TextUniforms& u, float areaWidth, float areaHeight) {
    // The text program's plain layout, step by step: the area's pixel to q
    // (the short side, or the long side of a tall area, is 1 unit), turned by
    // the angle and scaled by the audio pulse, then to the strip by the row
    // pitch across and the text width along.
    const double w = std::max(areaWidth, 1.f), h = std::max(areaHeight, 1.f);
    // tall needs the fit direction flag in tm2[2] and a height over 1.25 times the width.
    const bool tall = u.tm2[2] > 0.5f && h > 1.25 * w;
    const double unit = 1.0 / (tall ? w : h) / (1.0 + 0.3 * u.anim[3]);
    const double lineHeight = u.tm[2];
    const double rows = std::max(u.lay[0], 1.f);
    const double g = u.lay[1] / (1.0 + u.lay[1]);
    const double pitch = u.lay[2] / rows;
    // Strip pixels per q unit along and across the text, from the same g and pitch as the shader's
    // layout.
    const double along = lineHeight / std::max(u.lay[3], 0.05f) / (pitch * (1.0 - g));
    const double across = lineHeight / (1.0 - g) / pitch;
    const double c = u.view[0], s = u.view[1];
    const double dx = unit * std::hypot(along * c, across * s);
    const double dy = unit * std::hypot(along * s, across * c);
    // The angle mixes the two scales. spx is the larger footprint per output pixel, capped at 4
    // line heights, and view[3] is its log2 clamped to 0..5.
    const double spx = std::min(std::max(dx, dy), 4.0 * lineHeight);
    u.view[2] = (float)spx;
    u.view[3] = (float)std::clamp(std::log2(std::max(spx, 1.0)), 0.0, 5.0);
}

ShaderDefines textProgramVariant(const TextVariant& v) {
    // The background alone reads no strip: one variant per video read.
    const bool text = v.styleValue >= 0;
    return ShaderDefines()
        .define("KT_STYLE", text ? v.styleValue : -1)
        .define("KT_STRIP_READS", text ? std::clamp(v.stripReads, 1, 3) : 3)
        .define("KT_VIDEO_READ", std::clamp(v.videoRead, kVideoNone, kVideoFetched))
        .define("KT_CPU_LOD", text && v.cpuLod ? 1 : 0)
        .define("KT_COLOR_MODE", text && v.colorMode >= 0 && v.colorMode <= 3 ? v.colorMode : -1)
        .define("KT_OUTLINE", text && !v.outline ? 0 : 1)
        .define("KT_COLOUR", text && v.colour ? 1 : 0);
}

void setColourAndFill(TextVariant& v, const FrameParams& p) {
    v.colorMode = p.colorMode >= 0 && p.colorMode <= 3 ? p.colorMode : -1;
    // A fill of 0.98 or more turns the outline off.
    v.outline = !(p.textFill >= 0.98f);
}

ShaderDefines textProgramVariant(int32_t styleValue) {
    TextVariant v;
    v.styleValue = styleValue;
    return textProgramVariant(v);
}

// For each video read: strip reads 1..3 (only 3 for background), and CPU level of detail 0 and 1
// only for affine text. Text with affine on and two video reads gives 2 × 3 × 2 = 12 variants.
std::vector<TextVariant> textVariantsOf(int32_t styleValue, bool affine, const std::vector<int>& videoReads,
                                        int colorMode, bool outline, bool colour) {
    std::vector<TextVariant> out;
    const bool text = styleValue >= 0;
    for (int video : videoReads) {
        for (int reads = text ? 1 : 3; reads <= 3; ++reads) {
            for (int lod = 0; lod <= (text && affine ? 1 : 0); ++lod) {
                TextVariant v;
                v.styleValue = text ? styleValue : -1;
                v.stripReads = reads;
                v.videoRead = video;
                v.cpuLod = lod != 0;
                if (text) {
                    v.colorMode = colorMode;
                    v.outline = outline;
                    v.colour = colour;
                }
                out.push_back(v);
            }
        }
    }
    return out;
}

bool textProgramSources(const ShaderDefines& variant, ProgramSources& out) {
    out.name = "typography";
    out.vertex = assembleShader({"text_vert"});
    out.fragment = assembleShader({"prelude", "text_block", "style_common", "style_flat", "style_letters",
                                   "style_radial", "style_surfaces", "text_frag"},
                                  variant.text());
    // False when either stage assembles to an empty string.
    return !out.vertex.empty() && !out.fragment.empty();
}

bool ribbonProgramSources(ProgramSources& out, const ShaderDefines* defines) {
    out.name = "typography-ribbon";
    out.vertex = assembleShader({"ribbon_vert"});
    out.fragment = assembleShader({"prelude", "text_block", "ribbon_frag"}, defines ? defines->text() : "");
    return !out.vertex.empty() && !out.fragment.empty();
}

bool buildRibbonProgram(GlProgram& program) {
    ProgramSources sources;
    if (!ribbonProgramSources(sources)) {
        logMessage("Quarnix shader '%s' failed: %s", "typography-ribbon",
                   "a shader piece is missing from the build");
        return false;
    }
    return program.build(sources.vertex, sources.fragment, sources.name);
}

ShaderDefines ribbonProgramVariant(bool colour) {
    ShaderDefines d = ShaderDefines().define("KT_RIBBON", 1);
    if (colour) d.define("KT_COLOUR", 1);
    return d;
}

bool typographyProgramSources(const ShaderDefines& variant, ProgramSources& out) {
    // A variant equal to either ribbon define set builds the ribbon program; any other builds the
    // text program.
    for (bool colour : {false, true})
        if (variant == ribbonProgramVariant(colour)) return ribbonProgramSources(out, &variant);
    return textProgramSources(variant, out);
}

void sendTextUniforms(GlProgram& program, const TextUniforms& v) {
    // Each program variant keeps only the uniforms its code reads; the
    // others are not sent.
    program.setVec4("uTM", v.tm);
    program.setVec4("uTM2", v.tm2);
    program.setVec4("uLay", v.lay);
    program.setVec4("uAnim", v.anim);
    program.setVec4("uFx", v.fx);
    program.setVec4("uFg", v.fg);
    program.setVec4("uCol2", v.col2);
    program.setVec4("uBg", v.bg);
    program.setVec4("uMode", v.mode);
    program.setVec4("uView", v.view);
    program.set("uWeight", v.weight);
    program.set("uEmoji", v.emoji);
}

void sendLetterCells(GlProgram& program, const TextUniforms& v) {
    // All kCellSlots values are sent; fillCells has zeroed the unused ones.
    program.setFloats("uGX", v.gx, kCellSlots);
}

} // namespace kt
