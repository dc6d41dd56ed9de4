// Radial styles: the rows wrapped around the centre of the area. Where the
// text goes around a closed curve it holds a whole number n of copies, so it
// closes on itself; where an angle has a seam, LxAlt / LyAlt carry the same
// coordinate with the seam on the other side, so the footprint stays
// continuous.

// Strip pixels along a closed curve that holds n copies of the text, for a
// position t = 0..1 around it, in letter heights.
float aroundCurve(Layout f, float t, float n) {
    return t * n * f.P / f.k;
}

// Text running along the walls of a tunnel towards the viewer; Warp bends
// the cross-section into a flower, Twist turns the rows into a spiral.
Mapping mapTunnel(Layout f) {
    Mapping m = mappingDefaults(f);
    float r = length(f.q) + 0.0001;
    float a = angleOf(f.q);
    float flower = r * (1.0 + f.warp * 0.25 * cos(3.0 * a + TAU * f.ph));
    float n = 2.0 * max(1.0, floor(f.N * 0.5 + 0.5)); // rows around: even, so Alternate matches at the seam
    float depth = log(max(flower, 0.0001) / 0.02);
    float spiral = f.twist * 0.6 * depth;
    m.L.y = (a + spiral) / TAU * n;
    m.LyAlt = (angleAlt(f.q) + spiral) / TAU * n;
    m.hasLyAlt = true;
    m.L.x = -depth / (TAU / n * (1.0 - f.g));
    m.LxAlt = m.L.x;
    m.bounded = false;
    m.hueDiv = n;
    m.shade = smoothstep(0.0, 0.18, r);
    return m;
}

// Square Tunnel and Frames: the position around the square through the
// pixel (seam in the bottom-right corner) and the same with its seam in the
// opposite corner.
struct SquareRing {
    float c;       // half size of the square through the pixel
    float around;  // 0..1 counter-clockwise
    float aroundAlt;
};

SquareRing squareRing(vec2 q) {
    SquareRing s;
    s.c = max(abs(q.x), abs(q.y)) + 0.0001;
    s.around = squarePerim(q, s.c);
    s.aroundAlt = fract(s.around + 0.5);
    return s;
}

// Square rings of text coming towards the viewer.
Mapping mapSquareTunnel(Layout f) {
    Mapping m = mappingDefaults(f);
    SquareRing s = squareRing(f.q);
    float z = 0.2 / s.c;
    float n = max(1.0, floor(1.92 * f.N / (1.0 - f.g) * f.k / f.P + 0.5));
    m.L.y = z * f.N * 0.3 - TRAVEL;
    m.L.x = aroundCurve(f, s.around, n);
    m.LxAlt = aroundCurve(f, s.aroundAlt - 0.5, n);
    m.bounded = false;
    m.hueDiv = 12.0;
    m.shade = smoothstep(0.0, 0.2, s.c);
    return m;
}

// Flat concentric square frames, the letter tops outwards.
Mapping mapFrames(Layout f) {
    Mapping m = mappingDefaults(f);
    SquareRing s = squareRing(f.q);
    float ring = f.span * 0.5 / f.N;
    float index = floor(s.c / ring);
    float fy = s.c / ring - index;
    float n = max(1.0, floor(8.0 * (index + 0.5) / (1.0 - f.g) * f.k / f.P + 0.5));
    m.L.y = index + 1.0 - fy;
    m.L.x = aroundCurve(f, s.around, n);
    m.LxAlt = aroundCurve(f, s.aroundAlt - 0.5, n);
    m.bounded = false;
    return m;
}

// A bulge in the middle of the rows that breathes with the phase.
Mapping mapBulge(Layout f) {
    vec2 q = f.q;
    float r2 = dot(q, q);
    float bump = exp(-4.0 * r2);
    float strength = f.warp * (0.8 + 0.2 * sin(TAU * f.ph));
    vec2 p = q * (1.0 - 0.6 * strength * bump);
    p = ktRot(f.twist * 0.6 * bump * sin(TAU * f.ph)) * p;
    return mappingAt(f, p);
}

// Concentric rings; with Alternate every other ring runs the other way (the
// ring index is the row).
Mapping mapRings(Layout f) {
    Mapping m = mappingDefaults(f);
    float r = length(f.q) + 0.00001;
    float ring = f.span * 0.5 / f.N;
    float index = floor(r / ring);
    float fy = r / ring - index;
    float centre = (index + 0.5) * ring;
    float n = max(1.0, floor(TAU * centre / (ring * (1.0 - f.g)) * f.k / f.P + 0.5));
    float turn = f.twist * 0.3 * index;
    m.L.y = index + 1.0 - fy;
    m.L.x = aroundCurve(f, angleOf(f.q) / TAU + turn, n);
    m.LxAlt = aroundCurve(f, angleAlt(f.q) / TAU + turn, n);
    m.bounded = false;
    return m;
}

// One continuous spiral line of text, turning with the phase; nothing before
// its start near the centre.
Mapping mapSpiral(Layout f) {
    Mapping m = mappingDefaults(f);
    float r = length(f.q) + 0.00001;
    float ring = f.span * 0.5 / f.N;
    float a = angleOf(f.q) + TAU * f.ph;
    float s = r / ring - a / TAU;
    float turnIndex = floor(s);
    float fy = s - turnIndex;
    float th = a + TAU * (turnIndex + 0.5);
    float arc = ring / (2.0 * TAU) * th * th;
    m.L.x = arc / (ring * (1.0 - f.g));
    m.LxAlt = m.L.x;
    m.L.y = 1.0 - fy;
    m.bounded = false;
    m.valid = step(0.0, th);
    return m;
}

// The rows turned about the centre, most near it.
Mapping mapSwirl(Layout f) {
    float r = length(f.q);
    float fall = 1.0 - smoothstep(0.0, 0.8, r);
    vec2 p = ktRot((f.warp * 2.4 * sin(TAU * f.ph) + f.twist * 1.5) * fall * fall) * f.q;
    return mappingAt(f, p);
}

// A floor and a ceiling in perspective, the rows coming towards the viewer.
Mapping mapFloor(Layout f) {
    Mapping m = mappingDefaults(f);
    float ay = abs(f.q.y) + 0.0001;
    float z = 0.35 / ay;
    float density = f.N * 0.25;
    m.L.y = -z * density - TRAVEL;
    m.L.x = f.q.x * z * density / (1.0 - f.g);
    m.LxAlt = m.L.x;
    m.bounded = false;
    m.hueDiv = 12.0;
    m.shade = smoothstep(0.0, 0.12, ay);
    return m;
}

// Mirror pairs around the centre: 2 to 6 of them with Twist.
Mapping mapKaleido(Layout f) {
    float pairs = 2.0 + floor(f.twist * 4.0 + 0.5);
    float seg = PI / pairs;
    float r = length(f.q);
    float a = mod(angleOf(f.q) + PI + TAU * f.ph / pairs, 2.0 * seg);
    if (a > seg) a = 2.0 * seg - a;
    vec2 p = ktRot(-seg * 0.5 + f.warp * 0.4 * sin(TAU * f.ph)) * (vec2(cos(a), sin(a)) * r);
    return mappingAt(f, p);
}

// Rows shrinking towards the horizontal centre line, mirrored above and
// below: an endless zoom.
Mapping mapZoom(Layout f) {
    Mapping m = mappingDefaults(f);
    float ay = abs(f.q.y) + 0.0001;
    float rowsPerOctave = max(f.N * 0.5, 1.0);
    float s = log2(ay / (f.span * 0.5)) * rowsPerOctave;
    m.L.y = s - TRAVEL;
    m.L.x = f.q.x * rowsPerOctave / (ay * 0.6931 * (1.0 - f.g));
    m.LxAlt = m.L.x;
    m.flipV = f.q.y > 0.0;
    m.bounded = false;
    m.hueDiv = 12.0;
    m.shade = smoothstep(0.0, 0.12, ay);
    return m;
}
