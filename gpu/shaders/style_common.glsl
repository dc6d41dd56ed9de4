// What every style of the text program works with: the layout of the rows
// in the area, the mapping record a style fills, and the geometric helpers
// that several styles share.
//
// The program is built once per style: KT_STYLE (one of the STYLE_ ids) is
// defined in front of the pieces, and only that style's code is compiled
// into the variant, so no pixel pays for another style's branch.

#ifndef KT_STYLE
#error "KT_STYLE must name the style this variant draws"
#endif

// Besides KT_STYLE, a variant is specialised by what the CPU knows about the
// frame (each left out means the general case):
//   KT_STRIP_READS  strip reads per field value (text_block's textSdf);
//   KT_VIDEO_READ   0: no video (the source build, or "Video" Off), 1: read
//                   with texture(), 2: read with texelFetch() when the input
//                   has the output's size, texel for pixel;
//   KT_CPU_LOD      1: the style's mapping is affine and the area's footprint
//                   and mip level come from the CPU (uView.zw) instead of
//                   screen derivatives.
#ifndef KT_VIDEO_READ
#define KT_VIDEO_READ 1
#endif
#ifndef KT_CPU_LOD
#define KT_CPU_LOD 0
#endif

// Uniforms of the text program alone.
uniform sampler2D uVideo; // the host's input frame, texture unit 1
uniform vec4 uVid;        // video mode, used width and height of the input texture, 0
uniform vec4 uView;       // cos and sin of the angle, footprint (strip px per pixel), mip level
uniform float uGX[128];   // pen x of each letter cell, then the advance of the text

#if KT_VIDEO_READ == 0
#define VIDEO_MODE VIDEO_OFF
#else
#define VIDEO_MODE int(uVid.x + 0.5)
#endif
#define VIDEO_MAX_UV uVid.yz
#define ANGLE_COS uView.x
#define ANGLE_SIN uView.y
#define CPU_FOOTPRINT uView.z
#define CPU_LOD uView.w

// "Video" ids.
#define VIDEO_OFF 0
#define VIDEO_BACKGROUND 1
#define VIDEO_TEXT_FILL 2
#define VIDEO_CUT_OUT 3

// The area and the rows laid out in it. q is the pixel in area units:
// centred, y up, the area 1 high and asp wide, already turned by the Angle
// and scaled by the audio pulse.
struct Layout {
    vec2 q;
    float asp;    // area width / height (after the tall-area turn)
    float areaPx; // the area's short side in pixels
    float N;      // rows
    float g;      // gap as a fraction of a row, 0 up to below 1
    float span;   // height of the row block in area units
    float pitch;  // height of one row
    float hq;     // height of the letter box
    float k;      // strip pixels per letter height along the text
    float P;      // period in strip pixels
    float ph;     // phase, cycles
    float warp;
    float twist;
};

// Where a pixel lands in the rows of text.
struct Mapping {
    vec2 L;        // x: along the text in letter heights; y: rows from the top of the block
    float LxAlt;   // L.x with its seam elsewhere (only for the footprint)
    float LyAlt;   // L.y with its seam elsewhere, when hasLyAlt
    bool hasLyAlt;
    bool bounded;  // only rows 0..N exist
    bool flipV;    // letters upside down
    bool tape;     // band in the text colour, letters in the background colour
    float shade;   // brightness of the text colour
    float valid;   // 0..1 mask of the drawn surface
    float hueDiv;  // rows per rainbow cycle
};

// Rows position of a point p in area units for the flat row block: N rows
// filling `span` of the height, centred, row 0 at the top.
vec2 rowsAt(Layout f, vec2 p) {
    return vec2(p.x / f.hq, (f.span * 0.5 - p.y) / f.pitch);
}

// The plain layout: N bounded rows over span of the area height.
Mapping mappingDefaults(Layout f) {
    Mapping m;
    m.L = rowsAt(f, f.q);
    m.LxAlt = m.L.x;
    m.LyAlt = 0.0;
    m.hasLyAlt = false;
    m.bounded = true;
    m.flipV = false;
    m.tape = false;
    m.shade = 1.0;
    m.valid = 1.0;
    m.hueDiv = f.N;
    return m;
}

// Unbounded rows at a displaced point, for the styles that bend the plain
// layout.
Mapping mappingAt(Layout f, vec2 p) {
    Mapping m = mappingDefaults(f);
    m.L = rowsAt(f, p);
    m.LxAlt = m.L.x;
    m.bounded = false;
    return m;
}

// atan(y, x), with the angle 0 where both are 0: GLSL leaves atan at the
// origin undefined, and a driver that returns NaN there (the centre pixel of
// an odd-sized area) spreads it through the derivatives into its 2 x 2
// block, where no mask removes it.
float angleAt(float y, float x) {
    return x == 0.0 && y == 0.0 ? 0.0 : atan(y, x);
}

// Angle of p in -PI..PI, seam on the negative x axis.
float angleOf(vec2 p) {
    return angleAt(p.y, p.x);
}

// The same angle in 0..2 PI, seam on the positive x axis.
float angleAlt(vec2 p) {
    return angleAt(-p.y, -p.x) + PI;
}

// Position 0..1 along the square of half size c, counter-clockwise from its
// bottom-right corner.
float squarePerim(vec2 p, float c) {
    float t;
    if (abs(p.x) >= abs(p.y)) {
        t = p.x > 0.0 ? p.y + c : 4.0 * c + (c - p.y);
    } else {
        t = p.y > 0.0 ? 2.0 * c + (c - p.x) : 6.0 * c + (p.x + c);
    }
    return t / (8.0 * c);
}

// Rotations about the x and the y axis.
mat3 rotX(float a) {
    float c = cos(a), s = sin(a);
    return mat3(1.0, 0.0, 0.0, 0.0, c, s, 0.0, -s, c);
}
mat3 rotY(float a) {
    float c = cos(a), s = sin(a);
    return mat3(c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c);
}

// A sign that is never 0, so that dividing by a clamped cosine stays finite.
float signNonZero(float x) {
    return x < 0.0 ? -1.0 : 1.0;
}
