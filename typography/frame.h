// The per-frame computations of the typography effect, apart from GL: the
// strip size tier, the animation clock (scroll, phase, travel, audio level)
// and the uniform values of the text and ribbon programs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kt {

class GlProgram;
class ShaderDefines;
struct ProgramSources;

// Number of floats in the letter-cell array `uGX`.
constexpr int kCellSlots = 128;

// Rows on screen: the "Rows" value clamped to 1..60.
float clampRows(float rows);
// The row gap as a fraction of a row: gap / (gap + 1).
double gapFraction(float rowGap);
// Height of one row of letters in output pixels, from which the strip's em
// size is chosen; large-text styles show their letters about three times
// larger and ask for three times the height.
double rowHeightEstimate(double outputHeight, float textSpan, float rows, float rowGap, bool largeText);
// Strip em size for a row height: 96, 128, 192 or 256 pixels. Four tiers keep
// small changes of rows, span or output size from rebuilding the strip.
float stripSizeTier(double rowHeight);
// Every size stripSizeTier gives, smallest first.
constexpr float kStripSizeTiers[] = {96.f, 128.f, 192.f, 256.f};

// What the animation keeps from frame to frame. Survives GL teardown; only
// "Restart" resets it.
struct AnimationState {
    double scroll = 0;    // strip pixels along the text, in [0, 2 x period)
    double phase = 0;     // cycles, below 1
    double travel = 0;    // rows, below 12
    float audioLevel = 0; // 0..1, smoothed
};

// Inputs of one animation step.
struct AnimationStep {
    bool restart = false;
    double deltaTime = 0;  // seconds
    float speed = 1;       // "Speed"
    float timeRate = 1;    // "Time Rate"
    double lineHeight = 1; // strip pixels
    double period = 1;     // strip pixels, one copy of the text and its gap
    float rawAudio = 0;    // mean of the lowest spectrum bands
};

// Advances scroll, phase, travel and the audio level by one frame. At speed 1
// the text moves 1.2 line heights per second; at time rate 1 a phase cycle
// takes 8 s and travel advances 0.6 rows per second. The audio level attacks
// fast (60 % per frame) and releases slowly (8 % per frame).
void advanceAnimation(AnimationState& state, const AnimationStep& step);

// The smoothed audio level one frame later, for the raw level of the lowest
// spectrum bands (advanceAnimation's step; a raw value that is not a number
// counts as silence).
float nextAudioLevel(float level, float rawAudio);

// --- weight ------------------------------------------------------------------

// The frame's weight: "Weight" plus "Weight React" × the smoothed audio
// level, within -2..2 (a part that is not a number counts as 0).
float frameWeight(float weight, float react, float audioLevel);

// Steps of a face's weight axis per unit of weight: 64 over -1..1.
constexpr float kWeightSteps = 32.f;

// What the frame knows of the weight axis of the current strip's face: none,
// or an axis with room below and above the face's own coordinate.
struct WeightRoom {
    bool axis = false;
    bool below = false, above = false;
};

// How a weight is drawn: along the face's axis (the strip request's weight,
// a multiple of 1/kWeightSteps in -1..1, 0 for a face without the axis) and
// by moving the level at which the field is read (-1..1): all of it for a
// face without the axis, past the axis' ends (a weight beyond ±1, or on the
// side where the face already lies at the end) for one with it.
struct WeightSplit {
    float axis = 0;
    float shader = 0;
};
WeightSplit splitWeight(float weight, const WeightRoom& room);

// Edge offsets of the field-level weight, in ems: at +1 the edges move this
// far outwards (a Regular face's stems grow by about 70 %), at -1 this far
// inwards (they thin by about 40 %).
constexpr float kBolderEm = 0.032f, kLighterEm = 0.018f;
// Strip pixels by which the edges move for a field-level weight (positive
// outwards) in a strip of `emSize` pixels per em: never further than 0.4 of
// the field's spread `pad` (the anti-aliased edge still reads real
// distances), outwards at most 0.6 of the narrowest counter's depth (so no
// counter closes), inwards at most half the thinnest letter's depth (so no
// letter vanishes); a depth of 0 sets no bound.
float weightShift(float shaderWeight, float emSize, float pad, float counterDepth, float inkDepth);

// Fills the 128-float letter-cell array from a strip's pen positions (one per
// letter, then the advance of the whole text) and returns the cell count.
// More than 127 letters share the last cell.
int fillCells(const std::vector<float>& cells, float out[kCellSlots]);

// How the text program finds the letter cell of a pixel: the cell count
// when it counts the cell edges one by one (cells that run left to right,
// at most kCountedCellLimit of them, where counting costs less than
// halving), 0 when it halves them. Both find the same cell where counting
// is chosen. Goes to uTM2.w.
constexpr int kCountedCellLimit = 32;
int countedCells(const float gx[kCellSlots], int cellCount);

// Parameter values that the uniforms are made of, as the host set them.
struct FrameParams {
    float styleValue = 0; // style id, or -1 when only the background is drawn
    float rows = 13;
    float rowGap = 0.15f;
    float textSpan = 1;
    float textWidth = 1.5f;
    float gap = 0.15f;
    float warp = 0.5f;
    float twist = 0.3f;
    float angleDegrees = 0;
    float textFill = 1;
    float audioReact = 0;
    float shaderWeight = 0; // field-level weight, -1..1 (splitWeight)
    int colorMode = 0;
    bool invert = false;
    bool alternate = true;
    bool fitDirection = true;
    int emoji = 0; // "Emoji": 0 own colours, 1 text colour
    float fg[4] = {1, 0.92f, 0, 1};
    float col2[4] = {1, 1, 1, 1};
    float bg[4] = {0, 0, 0, 0};
};

// Layout numbers of the current strip, in strip pixels.
struct StripMetrics {
    float originX = 0;
    float baseline = 0;
    float ascent = 0;
    float descent = 0;
    float period = 0;                     // advance of the text, without the gap
    float width = 0;                      // strip pixels along the whole strip (0: not known)
    float size = 0;                       // em size (0: not known)
    float pad = 0;                        // field spread
    float counterDepth = 0, inkDepth = 0; // see fonts::Strip
};

// Line height of a strip: ascent - descent, at least 1.
double stripLineHeight(const StripMetrics& strip);
// One copy of the text plus its gap: (gap + 1) x advance, at least 1.
double stripPeriod(const StripMetrics& strip, float gap);

// Values of the text uniforms, four floats each, in the order the programs
// declare them.
struct TextUniforms {
    float tm[4];          // uTM
    float tm2[4];         // uTM2
    float lay[4];         // uLay
    float anim[4];        // uAnim
    float fx[4];          // uFx
    float fg[4];          // uFg
    float col2[4];        // uCol2
    float bg[4];          // uBg
    float mode[4];        // uMode
    float view[4];        // uView: cos and sin of the angle, footprint, mip level (text program only)
    float weight;         // uWeight: strip pixels the field's edge moves outwards
    float emoji;          // uEmoji: 0 own colours, 1 text colour (programs that draw colour glyphs)
    float gx[kCellSlots]; // uGX (text program only)
};

TextUniforms computeTextUniforms(const FrameParams& params, const StripMetrics& strip,
                                 const std::vector<float>& cells, const AnimationState& anim);

// How a frame's text pass can be specialised, decided on the CPU each frame
// from the layout and the parameters. The defaults are the general case,
// which draws every layout correctly.
struct TextVariant {
    int32_t styleValue = 0; // style id, or -1 for the background alone
    int stripReads = 3;     // strip reads per field value: 1, 2 or 3 (stripReadsFor)
    int videoRead = 1;      // 0 no video, 1 texture(), 2 texelFetch()
    bool cpuLod = false;    // footprint and mip level from uView (affine styles)
    int colorMode = -1;     // -1 any "Color Mode" (from uMode), 0..3 that mode alone
    bool outline = true;    // false: a solid fill, no outline math
    bool colour = false;    // the strip has colour glyphs: their image is read (KT_COLOUR)
};

// The colour mode and the fill of a frame as a variant fixes them: its
// "Color Mode", and no outline when the fill is solid (0.98 and up, where
// the shader draws none).
void setColourAndFill(TextVariant& variant, const FrameParams& params);

// Video reads of a text pass.
constexpr int kVideoNone = 0, kVideoSampled = 1, kVideoFetched = 2;

// Strip reads a field value needs for this layout (period in strip pixels,
// with its gap): 1 when the period is at least the strip's width and the pen
// origin lies within 0.4 line heights of the strip's left end, 2 when the
// period is at least 0.8 line heights, else 3. A strip of unknown width
// (0) gets no single read.
int stripReadsFor(const StripMetrics& strip, double period);
// Footprint of one output pixel in strip pixels, for a style that keeps the
// plain affine layout, in an area of the given size; the mip level is
// ktTextLod of it. Both go to u.view[2] and u.view[3].
void setAffineFootprint(TextUniforms& u, float areaWidth, float areaHeight);
// The variant's defines: KT_STYLE = the style value, then KT_STRIP_READS,
// KT_VIDEO_READ, KT_CPU_LOD, KT_COLOR_MODE, KT_OUTLINE and KT_COLOUR (all but
// the video read only for styles that draw text).
ShaderDefines textProgramVariant(const TextVariant& variant);
// The general variant of one style with the video read through texture().
ShaderDefines textProgramVariant(int32_t styleValue);
// The specialisations of a style for one colour mode and fill (the frame's):
// strip reads 1 to 3, each of the given video reads and, for affine styles,
// both ways of choosing the mip level; at most 3 x 3 x 2 per style. Over all
// colour modes and fills a style has at most 3 x 3 x 2 x (4 x 2 + 1)
// variants (the general colour and fill included); only the frames' own
// combinations are ever built.
std::vector<TextVariant> textVariantsOf(int32_t styleValue, bool affine, const std::vector<int>& videoReads,
                                        int colorMode = -1, bool outline = true, bool colour = false);
// The text program ("typography") in one variant: text vertex stage;
// prelude, text block, the style pieces and text fragment main. False when
// a piece is missing.
bool textProgramSources(const ShaderDefines& variant, ProgramSources& out);
// The ribbon program ("typography-ribbon"): ribbon vertex stage; prelude,
// text block and ribbon fragment main, after `defines` (its key). False when
// a piece is missing.
bool ribbonProgramSources(ProgramSources& out, const ShaderDefines* defines = nullptr);
// The same built at once.
bool buildRibbonProgram(GlProgram& program);
// The ribbon program's key among the text program's variants, which keep
// it beside them ("#define KT_RIBBON 1"), with KT_COLOUR 1 when it reads a
// colour image.
ShaderDefines ribbonProgramVariant(bool colour = false);
// The sources of a key of that set: the ribbon program, or a text program
// variant.
bool typographyProgramSources(const ShaderDefines& variant, ProgramSources& out);

// Sends uTM, uTM2, uLay, uAnim, uFx, uFg, uCol2, uBg, uMode, uView, uWeight
// and uEmoji to the program in use (the strip's own uniforms are set by the
// text asset). Uniforms the program lacks are not sent.
void sendTextUniforms(GlProgram& program, const TextUniforms& values);
// Sends the 128 letter cells as `uGX` (when the program reads them).
void sendLetterCells(GlProgram& program, const TextUniforms& values);

} // namespace kt
