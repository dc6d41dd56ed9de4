// Flat styles: the rows stay in the plane of the area and are bent, sheared,
// turned or broken. Rows and Checker keep the plain layout of
// mappingDefaults.

// Rows that wave up and down; the copies of the text tilt like bricks
// (rowsWaveTilt).
Mapping mapRowsWave(Layout f) {
    vec2 q = f.q;
    float dy = f.warp * 0.07 * sin(q.x * 3.1 - TAU * f.ph + q.y * 2.3) +
               f.warp * 0.03 * sin(q.x * 7.0 + TAU * f.ph * 2.0);
    return mappingAt(f, vec2(q.x, q.y + dy));
}

// Rows Wave's brick tilt of the line-box position v at strip position uu
// (x inside its copy): every copy of the text tilts about its middle, the
// direction alternating from copy to copy and from row to row.
float rowsWaveTilt(float v, float uu, float x, float row) {
    if (TWIST <= 0.0) return v;
    float copyIndex = floor(uu / PERIOD);
    float slope = TWIST * 0.35;
    if (mod(copyIndex + row, 2.0) <= 0.5) slope = -slope;
    return v + slope * (x - PERIOD * 0.5) / LINE_HEIGHT;
}

// Rows rising at 45 degrees to the right, with a slight wave.
Mapping mapDiagonal(Layout f) {
    vec2 p = ktRot(-0.785398) * f.q;
    p.y += f.warp * 0.03 * sin(p.x * 5.0 - TAU * f.ph);
    return mappingAt(f, p);
}

// Columns across the width, the text reading upwards; the column block is
// asp x span wide.
Mapping mapVertical(Layout f) {
    vec2 p = vec2(f.q.y, -f.q.x);
    p.y += f.warp * 0.06 * sin(p.x * 3.0 + TAU * f.ph);
    float columnPitch = f.asp * f.span / f.N;
    float letterWidth = columnPitch * (1.0 - f.g);
    Mapping m = mappingDefaults(f);
    m.L = vec2(p.x / letterWidth, (f.asp * f.span * 0.5 - p.y) / columnPitch);
    m.LxAlt = m.L.x;
    m.bounded = false;
    return m;
}

// Every row a band twisting about its centre line along x; where the cosine
// is negative the letters show upside down.
Mapping mapTwist(Layout f) {
    Mapping m = mappingDefaults(f);
    float row = floor(m.L.y);
    float fy = m.L.y - row;
    float turn = TAU * f.ph + m.L.x * (0.04 + f.twist * 0.5) + row * 0.7;
    float c = cos(turn);
    float squeeze = signNonZero(c) * max(abs(c), 0.02);
    m.valid = step(abs(fy - 0.5), 0.5 * abs(c));
    m.L.y = row + 0.5 + (fy - 0.5) / squeeze;
    m.shade = 0.35 + 0.65 * abs(c);
    return m;
}

// Rings of displacement spreading from the centre.
Mapping mapRipple(Layout f) {
    vec2 q = f.q;
    float r = length(q) + 0.0001;
    vec2 p = q + (q / r) * f.warp * 0.04 * sin(r * 40.0 - TAU * f.ph * 3.0);
    Mapping m = mappingAt(f, p);
    m.bounded = true;
    return m;
}

// Horizontal bands 1/18 of the area high jump sideways, 32 times per phase
// cycle; glitchCoverage adds the colour fringes.
Mapping mapGlitch(Layout f) {
    Mapping m = mappingDefaults(f);
    float band = floor((f.q.y + 2.0) * 18.0);
    float h = ktHash(vec2(band, floor(f.ph * 32.0)));
    if (h > 0.62) m.L.x += (h - 0.62) * 6.0 * f.warp;
    m.LxAlt = m.L.x;
    return m;
}

// Glitch's coverage: the red and the blue channel read the text shifted by
// Warp along the row. `split` scales the text colour per channel.
float glitchCoverage(float uu, float x, float v, float spx, out vec3 split) {
    float shift = WARP * 0.08 * LINE_HEIGHT;
    float red = coverage(textSdf(mod(uu + shift, PERIOD), v), spx);
    float green = coverage(textSdf(x, v), spx);
    TAKE_COLOUR(x, v, 1.0);
    float blue = coverage(textSdf(mod(uu - shift, PERIOD), v), spx);
    float cov = max(red, max(green, blue));
    split = vec3(red, green, blue) / max(cov, 0.0001);
    return cov;
}

// Checker: every other copy of the text along a row, alternating from row to
// row, shows background-coloured letters on a text-coloured tile.
float checkerInvert(float cov, float uu, float row) {
    float tile = floor(uu / PERIOD);
    return mod(tile + row, 2.0) > 0.5 ? 1.0 - cov : cov;
}
