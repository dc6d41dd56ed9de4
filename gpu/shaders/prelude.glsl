// Constants and helpers shared by every fragment stage that draws text.

const float PI = 3.14159265358979;
const float TAU = 6.28318530717959;

// Turns a vector by `a` radians counter-clockwise (y up).
mat2 ktRot(float a) {
    float c = cos(a);
    float s = sin(a);
    return mat2(c, s, -s, c);
}

vec3 ktHsv2rgb(float h, float s, float v) {
    vec3 p = abs(fract(vec3(h) + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return v * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), s);
}

// Cheap hash of a 2D point into 0..1.
float ktHash(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// Distance-field value of the text strip at strip position p (strip pixels,
// x along the whole strip, y down from the top of the line). i0 = (stripW,
// stripH, columns per band, bands), i1 = (texW, texH, band margin, pad).
// A strip wider than one texture row is folded into bands stacked downwards.
// Outside the strip there is no ink, whatever the texture holds there.
float ktTextRawLod(sampler2D t, vec4 i0, vec4 i1, vec2 p, float lod) {
    if (p.x < 0.0 || p.y < 0.0 || p.x >= i0.x || p.y >= i0.y) return 0.0;
    float row = min(floor(p.x / i0.z), i0.w - 1.0);
    float lx = p.x - row * i0.z + i1.z;
    float ty = row * i0.y + p.y;
    return textureLod(t, vec2(lx / i1.x, ty / i1.y), lod).r;
}

// The same read of a colour image in the strip's layout (colour glyphs,
// premultiplied RGBA): transparent outside the strip.
vec4 ktColourRawLod(sampler2D t, vec4 i0, vec4 i1, vec2 p, float lod) {
    if (p.x < 0.0 || p.y < 0.0 || p.x >= i0.x || p.y >= i0.y) return vec4(0.0);
    float row = min(floor(p.x / i0.z), i0.w - 1.0);
    float lx = p.x - row * i0.z + i1.z;
    float ty = row * i0.y + p.y;
    return textureLod(t, vec2(lx / i1.x, ty / i1.y), lod);
}

// Mip level for a footprint of `spx` strip pixels per screen pixel. The level
// is always chosen from the analytic footprint: the text coordinate wraps at
// repeats, rows and seams, where the hardware's own choice would jump to a
// blurred level and draw thin lines.
float ktTextLod(float spx) {
    return clamp(log2(max(spx, 1.0)), 0.0, 5.0);
}
