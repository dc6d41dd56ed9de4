// Text uniforms and functions shared by the text and the ribbon program.

uniform sampler2D uText; // the strip, texture unit 0
uniform vec4 uTI0;       // stripW, stripH, columns per band, bands
uniform vec4 uTI1;       // texW, texH, band margin, pad (SDF spread)
uniform vec4 uTM;        // pen origin x, top of the line box, line height, period
uniform vec4 uTM2;       // baseline fraction, letter cells, fit direction, cells counted
uniform vec4 uLay;       // rows, row gap, text span, text width
uniform vec4 uAnim;      // scroll (strip px), phase, travel (rows), audio level
uniform vec4 uFx;        // warp, twist, angle (radians), text fill
uniform vec4 uFg;        // colours, straight alpha
uniform vec4 uBg;
uniform vec4 uCol2;
uniform vec4 uMode;      // style (-1 background only), colour mode, invert, alternate
uniform float uWeight;   // strip pixels the letters' edges move outwards (inwards below 0)

// Readable names of the packed uniform slots.
#define STRIP_WIDTH     uTI0.x // strip pixels along the whole text
#define STRIP_HEIGHT    uTI0.y // one line
#define PEN_ORIGIN_X    uTM.x
#define LINE_TOP        uTM.y  // top of the line box in the strip
#define LINE_HEIGHT     uTM.z  // strip pixels
#define PERIOD          uTM.w  // one copy of the text and its gap, strip pixels
#define SDF_PAD         uTI1.w // strip pixels of distance the field spans
#define BASELINE        uTM2.x // fraction of the line height from the top
#define CELL_COUNT      uTM2.y // letter cells in uGX
#define FIT_DIRECTION   uTM2.z
#define CELLS_COUNTED   uTM2.w // the letter cells, when cellAt counts them; 0: it halves
#define COUNTED_CELL_LIMIT 32  // most cells cellAt counts (the CPU's kCountedCellLimit)
#define ROWS            uLay.x
#define ROW_GAP         uLay.y // gap / row height; g = ROW_GAP / (1 + ROW_GAP)
#define TEXT_SPAN       uLay.z // fraction of the area height the rows cover
#define TEXT_WIDTH      uLay.w
#define SCROLL          uAnim.x // strip pixels
#define PHASE           uAnim.y // cycles, 0..1
#define TRAVEL          uAnim.z // rows, 0..12
#define AUDIO_LEVEL     uAnim.w
#define WARP            uFx.x
#define TWIST           uFx.y
#define ANGLE           uFx.z // radians
#define TEXT_FILL       uFx.w // 1 solid, less draws an outline
#define STYLE_VALUE     uMode.x
#define COLOR_MODE      int(uMode.y + 0.5)
#define INVERT_ON       (uMode.z > 0.5)
#define ALTERNATE_ON    (uMode.w > 0.5)

// Style ids: the positions of the "Style" labels.
#define STYLE_BACKGROUND_ONLY -1
#define STYLE_ROWS_WAVE 0
#define STYLE_TUNNEL 1
#define STYLE_RIBBONS 2
#define STYLE_CYLINDER 3
#define STYLE_SQUARE_TUNNEL 4
#define STYLE_CUBE 5
#define STYLE_BULGE 6
#define STYLE_DIAGONAL 7
#define STYLE_RINGS 8
#define STYLE_TANGLED_RIBBONS 9
#define STYLE_SPHERE 10
#define STYLE_SWIRL 11
#define STYLE_FLOOR 12
#define STYLE_TILT_PLANE 13
#define STYLE_KALEIDO 14
#define STYLE_FRAMES 15
#define STYLE_SPIRAL 16
#define STYLE_RING_RIBBON 17
#define STYLE_VERTICAL 18
#define STYLE_ROWS 19
#define STYLE_ZOOM 20
#define STYLE_TWIST 21
#define STYLE_BOUNCE 22
#define STYLE_FLIP 23
#define STYLE_SPIN 24
#define STYLE_STRETCH 25
#define STYLE_RIPPLE 26
#define STYLE_GLITCH 27
#define STYLE_CHECKER 28

// "Color Mode" ids.
#define COLOR_MODE_SOLID 0
#define COLOR_MODE_ALTERNATE_ROWS 1
#define COLOR_MODE_RAINBOW 2
#define COLOR_MODE_GRADIENT 3

out vec4 fragColor; // premultiplied

vec4 pm(vec4 c) {
    return vec4(c.rgb * c.a, c.a);
}

// Mip level of every strip read of this fragment; set once before sampling.
float gLod = 0.0;

float sdfAt(vec2 p) {
    return ktTextRawLod(uText, uTI0, uTI1, p, gLod);
}

// Field of the endlessly repeated text at x strip pixels from the pen origin
// (0 up to one period) and v line boxes down (0 top, 1 bottom). Near either
// end of a copy the neighbouring copy is read as well: letters overhang their
// advance (an italic's tail, a negative left bearing). How many reads that
// takes is chosen on the CPU from the layout (KT_STRIP_READS, see
// stripReadsFor), so no pixel pays for reads its layout cannot need:
//   3  both neighbours near the ends of a copy (any layout);
//   2  one neighbour, the nearer one: the two end zones do not overlap when
//      the period is at least 0.8 line heights;
//   1  no neighbour: when the period is at least the strip's width, the
//      copies' parts of the strip do not overlap, and a position past the
//      end of this copy's strip is the next copy's left margin. With the pen
//      origin within 0.4 line heights that margin is exactly what the three
//      reads see there.
#ifndef KT_STRIP_READS
#define KT_STRIP_READS 3
#endif
float textSdf(float x, float v) {
    float P = PERIOD;
    vec2 sp = vec2(PEN_ORIGIN_X + x, LINE_TOP + v * LINE_HEIGHT);
#if KT_STRIP_READS == 1
    sp.x -= P * step(P, sp.x);
    return sdfAt(sp);
#elif KT_STRIP_READS == 2
    float edge = 0.4 * LINE_HEIGHT;
    float nearEnd = (x < edge || x > P - edge) ? 1.0 : 0.0;
    float toNeighbour = x < 0.5 * P ? P : -P;
    return max(sdfAt(sp), nearEnd * sdfAt(sp + vec2(toNeighbour, 0.0)));
#else
    float s = sdfAt(sp);
    float edge = 0.4 * LINE_HEIGHT;
    if (x < edge) s = max(s, sdfAt(sp + vec2(P, 0.0)));
    if (x > P - edge) s = max(s, sdfAt(sp - vec2(P, 0.0)));
    return s;
#endif
}

// Colour glyphs (emoji): their pictures lie in a second image in the strip's
// layout (uColourImage, premultiplied), and the field holds nothing of them.
// Where one stands, its picture is drawn over what the letters make of the
// pixel (overColourGlyph). A style reads the picture where it reads the
// field (TAKE_COLOUR, with the same mask); of several reads the most opaque
// one stays. KT_COLOUR 0 (a text without colour glyphs): nothing is read.
#ifndef KT_COLOUR
#define KT_COLOUR 0
#endif
#if KT_COLOUR
uniform sampler2D uColourImage; // the colour image, texture unit 2
uniform float uEmoji;      // "Emoji": 0 own colours, 1 the letters' colour with the picture's light and dark

vec4 gColour = vec4(0.0); // the picture at this pixel, premultiplied

vec4 colourAt(vec2 p) {
    return ktColourRawLod(uColourImage, uTI0, uTI1, p, gLod);
}

vec4 moreOpaque(vec4 a, vec4 b) {
    return b.a > a.a ? b : a;
}

// The picture of the repeated text at x, v, as textSdf reads the field:
// the neighbouring copies near either end of a copy.
vec4 textColourAt(float x, float v) {
    float P = PERIOD;
    vec2 sp = vec2(PEN_ORIGIN_X + x, LINE_TOP + v * LINE_HEIGHT);
#if KT_STRIP_READS == 1
    sp.x -= P * step(P, sp.x);
    return colourAt(sp);
#else
    vec4 c = colourAt(sp);
    float edge = 0.4 * LINE_HEIGHT;
    if (x < edge) c = moreOpaque(c, colourAt(sp + vec2(P, 0.0)));
    if (x > P - edge) c = moreOpaque(c, colourAt(sp - vec2(P, 0.0)));
    return c;
#endif
}

#define TAKE_COLOUR(x, v, mask) gColour = moreOpaque(gColour, textColourAt(x, v) * (mask))

// The pixel with the colour glyph's picture over it. `fill` is what the
// letters are filled with at this pixel (premultiplied), `alpha` the text
// colour's opacity and `shade` the surface's light. Own colours: the
// picture itself, shaded, fading with the text. "Text Colour": the fill,
// darkened where the picture is dark (its luminance), so a smiley keeps
// its eyes and a flag its stripes.
vec4 overColourGlyph(vec4 base, vec4 picture, vec4 fill, float alpha, float shade) {
    vec4 p = vec4(picture.rgb * shade, picture.a) * alpha;
    if (uEmoji > 0.5) {
        vec3 straight = picture.rgb / max(picture.a, 1.0 / 255.0);
        float light = clamp(dot(straight, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);
        p = vec4(fill.rgb * light, fill.a) * picture.a;
    }
    return p + base * (1.0 - p.a);
}
#else
#define TAKE_COLOUR(x, v, mask)
#endif

// What the CPU knows of the colour and the fill (each left out means the
// general case, which follows the uniforms):
//   KT_COLOR_MODE  -1: the "Color Mode" of uMode; 0..3: that mode alone, so
//                  no pixel evaluates another mode's colour;
//   KT_OUTLINE     1: the outline is drawn when the fill is below 0.98;
//                  0: the fill is solid and no pixel takes the outline's
//                  distance math.
#ifndef KT_COLOR_MODE
#define KT_COLOR_MODE -1
#endif
#ifndef KT_OUTLINE
#define KT_OUTLINE 1
#endif

// Ink coverage 0..1 of a field value s, for a screen pixel that covers spx
// strip pixels.
float coverage(float s, float spx) {
    float pad = SDF_PAD;
    // Signed distance, inside > 0, from the edge moved by the weight (the
    // CPU keeps the move within 0.4 pads, so the edge is still read from
    // real distances).
    float d = (s * 255.0 - 128.0) * pad / 128.0 + uWeight;
    // The field only knows distances up to the pad; a wider edge would turn
    // empty space grey.
    float aa = clamp(spx * 0.7, 0.03, pad * 0.6);
    float c = smoothstep(-aa, aa, d);
    // Text far smaller than a pixel fades instead of shimmering.
    c *= clamp(pad / max(spx, 0.001), 0.0, 1.0);
#if KT_OUTLINE
    float fill = TEXT_FILL;
    if (fill < 0.98) {
        // Outline: remove the ink deeper inside than the stroke width.
        float T = min(mix(0.02, 0.2, fill * fill) * LINE_HEIGHT, pad * 0.9);
        c *= 1.0 - smoothstep(T - aa, T + aa, d);
    }
#endif
    return c;
}

// Text colour of a row (straight alpha) in the current colour mode.
vec4 rowColour(float row, float hueDiv, float y01) {
#if KT_COLOR_MODE < 0
    int mode = COLOR_MODE;
#else
    const int mode = KT_COLOR_MODE;
#endif
    if (mode == COLOR_MODE_ALTERNATE_ROWS) return mod(row, 2.0) > 0.5 ? uCol2 : uFg;
    if (mode == COLOR_MODE_RAINBOW)
        return vec4(ktHsv2rgb(fract(row / max(hueDiv, 1.0) + PHASE), 0.85, 1.0), uFg.a);
    if (mode == COLOR_MODE_GRADIENT) return mix(uFg, uCol2, clamp(1.0 - y01, 0.0, 1.0));
    return uFg;
}
