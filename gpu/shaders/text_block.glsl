// Text uniforms and functions shared by the text and the ribbon program.

uniform sampler2D uText; // the strip, texture unit 0
uniform vec4 uTI0;       // stripW, stripH, columns per band, bands
uniform vec4 uTI1;       // texW, texH, band margin, pad (SDF spread)
uniform vec4 uTM;        // pen origin x, top of the line box, line height, period
uniform vec4 uTM2;       // baseline fraction, letter cells, fit direction, 0
uniform vec4 uLay;       // rows, row gap, text span, text width
uniform vec4 uAnim;      // scroll (strip px), phase, travel (rows), audio level
uniform vec4 uFx;        // warp, twist, angle (radians), text fill
uniform vec4 uFg;        // colours, straight alpha
uniform vec4 uBg;
uniform vec4 uCol2;
uniform vec4 uMode;      // style (-1 background only), colour mode, invert, alternate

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
// advance (an italic's tail, a negative left bearing).
float textSdf(float x, float v) {
    float P = uTM.w;
    vec2 sp = vec2(uTM.x + x, uTM.y + v * uTM.z);
    float s = sdfAt(sp);
    float edge = 0.4 * uTM.z;
    if (x < edge) s = max(s, sdfAt(sp + vec2(P, 0.0)));
    if (x > P - edge) s = max(s, sdfAt(sp - vec2(P, 0.0)));
    return s;
}

// Ink coverage 0..1 of a field value s, for a screen pixel that covers spx
// strip pixels.
float coverage(float s, float spx) {
    float pad = uTI1.w;
    float d = (s * 255.0 - 128.0) * pad / 128.0; // signed distance, inside > 0
    // The field only knows distances up to the pad; a wider edge would turn
    // empty space grey.
    float aa = clamp(spx * 0.7, 0.03, pad * 0.6);
    float c = smoothstep(-aa, aa, d);
    // Text far smaller than a pixel fades instead of shimmering.
    c *= clamp(pad / max(spx, 0.001), 0.0, 1.0);
    float fill = uFx.w;
    if (fill < 0.98) {
        // Outline: remove the ink deeper inside than the stroke width.
        float T = min(mix(0.02, 0.2, fill * fill) * uTM.z, pad * 0.9);
        c *= 1.0 - smoothstep(T - aa, T + aa, d);
    }
    return c;
}

// Text colour of a row (straight alpha) in the current colour mode.
vec4 rowColour(float row, float hueDiv, float y01) {
    int cm = int(uMode.y + 0.5);
    if (cm == 1) return mod(row, 2.0) > 0.5 ? uCol2 : uFg;
    if (cm == 2) return vec4(ktHsv2rgb(fract(row / max(hueDiv, 1.0) + uAnim.y), 0.85, 1.0), uFg.a);
    if (cm == 3) return mix(uFg, uCol2, clamp(1.0 - y01, 0.0, 1.0));
    return uFg;
}
