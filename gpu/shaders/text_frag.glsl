// Main of the text program: maps every pixel of an area to a row and a
// position along the repeated text, samples the strip and composites the
// text colour, the background colour and the host's video. The style's own
// step is chosen when the variant is built (KT_STYLE).

in vec2 vUV;
flat in vec2 vSize;
flat in float vIdx;
in vec2 vScreen;

// The style's mapping of the pixel to the rows of text.
Mapping mapStyle(Layout f) {
#if KT_STYLE == STYLE_ROWS_WAVE
    return mapRowsWave(f);
#elif KT_STYLE == STYLE_TUNNEL
    return mapTunnel(f);
#elif KT_STYLE == STYLE_RIBBONS
    return mapRibbons(f);
#elif KT_STYLE == STYLE_CYLINDER
    return mapCylinder(f);
#elif KT_STYLE == STYLE_SQUARE_TUNNEL
    return mapSquareTunnel(f);
#elif KT_STYLE == STYLE_CUBE
    return mapCube(f);
#elif KT_STYLE == STYLE_BULGE
    return mapBulge(f);
#elif KT_STYLE == STYLE_DIAGONAL
    return mapDiagonal(f);
#elif KT_STYLE == STYLE_RINGS
    return mapRings(f);
#elif KT_STYLE == STYLE_SPHERE
    return mapSphere(f);
#elif KT_STYLE == STYLE_SWIRL
    return mapSwirl(f);
#elif KT_STYLE == STYLE_FLOOR
    return mapFloor(f);
#elif KT_STYLE == STYLE_TILT_PLANE
    return mapTiltPlane(f);
#elif KT_STYLE == STYLE_KALEIDO
    return mapKaleido(f);
#elif KT_STYLE == STYLE_FRAMES
    return mapFrames(f);
#elif KT_STYLE == STYLE_SPIRAL
    return mapSpiral(f);
#elif KT_STYLE == STYLE_VERTICAL
    return mapVertical(f);
#elif KT_STYLE == STYLE_ZOOM
    return mapZoom(f);
#elif KT_STYLE == STYLE_TWIST
    return mapTwist(f);
#elif KT_STYLE == STYLE_RIPPLE
    return mapRipple(f);
#elif KT_STYLE == STYLE_GLITCH
    return mapGlitch(f);
#else
    // Rows, Checker and the per-letter styles keep the plain layout.
    return mappingDefaults(f);
#endif
}

// Ink coverage of the text at x (inside one copy), v (down the line box):
// the per-letter styles and Glitch read the strip their own way, Checker
// inverts it per tile.
float styleCoverage(float uu, float x, float v, float row, float spx, inout float shade, out vec3 split) {
    split = vec3(1.0);
#if KT_STYLE == STYLE_BOUNCE
    float cov = bounceCoverage(x, v, row, spx);
#elif KT_STYLE == STYLE_FLIP
    float cov = flipCoverage(x, v, spx, shade);
#elif KT_STYLE == STYLE_SPIN
    float cov = spinCoverage(x, v, row, spx);
#elif KT_STYLE == STYLE_STRETCH
    float cov = stretchCoverage(x, v, row, spx);
#elif KT_STYLE == STYLE_GLITCH
    float cov = glitchCoverage(uu, x, v, spx, split);
#else
    float cov = coverage(textSdf(x, v), spx);
    TAKE_COLOUR(x, v, 1.0);
#endif
#if KT_STYLE == STYLE_CHECKER
    cov = checkerInvert(cov, uu, row);
#endif
    return cov;
}

// The pixel written for text amount c in the current video mode.
vec4 composite(vec4 textColour, vec4 background, vec4 video, float c) {
    int mode = VIDEO_MODE;
    if (mode == VIDEO_BACKGROUND) return textColour * c + (background + video * (1.0 - background.a)) * (1.0 - c);
    if (mode == VIDEO_TEXT_FILL) return video * c + background * (1.0 - c);
    if (mode == VIDEO_CUT_OUT) return background * c + video * (1.0 - c);
    return textColour * c + background * (1.0 - c);
}

void main() {
    // Common frame: area units centred on the area, 1 high and asp wide, y up.
    vec2 size = max(vSize, vec2(1.0));
    float asp = size.x / size.y;
    vec2 uv = vUV;
    if (FIT_DIRECTION > 0.5 && size.y > 1.25 * size.x) {
        // Tall area: the rows run along the long side, reading downwards.
        uv = vec2(1.0 - vUV.y, vUV.x);
        asp = size.y / size.x;
    }
    vec2 q = (uv - 0.5) * vec2(asp, 1.0);
    q = mat2(ANGLE_COS, ANGLE_SIN, -ANGLE_SIN, ANGLE_COS) * q; // ktRot(ANGLE), turned on the CPU
    q /= 1.0 + 0.3 * AUDIO_LEVEL; // audio pulse: louder is larger

    vec4 background = pm(uBg);
#if KT_VIDEO_READ == 0
    vec4 video = vec4(0.0);
#elif KT_VIDEO_READ == 2
    // Clamped to the texture: an input that is not exactly the output's size
    // (or of no size at all) is never read outside its texels.
    ivec2 videoSize = textureSize(uVideo, 0);
    ivec2 texel = ivec2(vScreen * VIDEO_MAX_UV * vec2(videoSize));
    vec4 video = texelFetch(uVideo, clamp(texel, ivec2(0), max(videoSize - 1, ivec2(0))), 0);
#else
    vec4 video = texture(uVideo, vScreen * VIDEO_MAX_UV);
#endif
    // Background only (style value -1), under geometry that another pass
    // draws.
    vec4 under = VIDEO_MODE == VIDEO_BACKGROUND ? background + video * (1.0 - background.a) : background;
#if KT_STYLE == STYLE_BACKGROUND_ONLY
    // This variant has no text; drawn with a style value it is not made for,
    // it leaves the area transparent.
    fragColor = STYLE_VALUE < -0.5 ? under : vec4(0.0);
    return;
#else
    if (STYLE_VALUE < -0.5) {
        fragColor = under;
        return;
    }
#endif

    // Layout of the rows in area units.
    Layout f;
    f.q = q;
    f.asp = asp;
    f.areaPx = min(size.x, size.y);
    f.N = max(ROWS, 1.0);
    f.g = ROW_GAP / (1.0 + ROW_GAP);
    f.span = TEXT_SPAN;
    f.pitch = f.span / f.N;
    f.hq = f.pitch * (1.0 - f.g);
    f.k = LINE_HEIGHT / max(TEXT_WIDTH, 0.05);
    f.P = PERIOD;
    f.ph = PHASE;
    f.warp = WARP;
    f.twist = TWIST;

    Mapping m = mapStyle(f);

    // Rows to strip coordinates. The derivatives are taken here, outside any
    // branch that depends on the pixel.
    float row = floor(m.L.y);
    float fy = m.L.y - row;
    float v = (fy - 0.5 * f.g) / (1.0 - f.g); // letter box centred in its row
    if (m.flipV) v = 1.0 - v;
    float valid = m.valid;
    if (m.bounded) valid *= step(0.0, m.L.y) * step(m.L.y, f.N);
    float dir = (ALTERNATE_ON && mod(row, 2.0) > 0.5) ? -1.0 : 1.0;
    float uu = m.L.x * f.k + dir * SCROLL;
    float uuAlt = m.LxAlt * f.k + dir * SCROLL;
    float rowPx = LINE_HEIGHT / (1.0 - f.g);
    // The y part uses the continuous row coordinate: no footprint spike where
    // one row ends and the next begins. Of the two parametrisations the one
    // without a seam at this pixel wins.
#if KT_CPU_LOD
    // An affine mapping has the same footprint everywhere in the area.
    float spx = CPU_FOOTPRINT;
    gLod = CPU_LOD;
#else
    vec2 sp1 = vec2(uu, m.L.y * rowPx);
    vec2 sp2 = vec2(uuAlt, (m.hasLyAlt ? m.LyAlt : m.L.y) * rowPx);
    float spx = min(max(length(dFdx(sp1)), length(dFdy(sp1))), max(length(dFdx(sp2)), length(dFdy(sp2))));
    spx = min(spx, 4.0 * LINE_HEIGHT);
    gLod = ktTextLod(spx);
#endif
    float x = mod(uu, f.P);
#if KT_STYLE == STYLE_ROWS_WAVE
    v = rowsWaveTilt(v, uu, x, row);
#endif

    float shade = m.shade;
    vec3 split;
    float cov = styleCoverage(uu, x, v, row, spx, shade, split);

    // Colour: text colour of the row, Invert, and the video mode.
    vec4 textColour = pm(rowColour(row, m.hueDiv, uv.y));
    textColour.rgb *= shade * split;
    bool inv = INVERT_ON != m.tape;
    float c = (inv ? 1.0 - cov : cov) * valid;
    fragColor = composite(textColour, background, video, c);
#if KT_COLOUR
    // The letters' fill: what a pixel fully inside a letter shows (without
    // Glitch's fringes, which the glyph's picture does not take).
    vec4 plain = pm(rowColour(row, m.hueDiv, uv.y));
    plain.rgb *= shade;
    vec4 fill = composite(plain, background, video, inv ? 0.0 : 1.0);
    fragColor = overColourGlyph(fragColor, gColour * valid, fill, textColour.a, shade);
#endif
}
