// Main of the text program: maps every pixel of an area to a row and a
// position along the repeated text, samples the strip and composites the
// text colour, the background colour and the host's video.

in vec2 vUV;
flat in vec2 vSize;
flat in float vIdx;
in vec2 vScreen;

uniform sampler2D uVideo; // the host's input frame, texture unit 1
uniform vec4 uVid;        // video mode, used width and height of the input texture, 0
uniform float uGX[128];   // pen x of each letter cell, then the advance of the text

void main() {
    // Common frame: area units centred on the area, 1 high and asp wide, y up.
    vec2 sz = max(vSize, vec2(1.0));
    float asp = sz.x / sz.y;
    vec2 uv = vUV;
    if (uTM2.z > 0.5 && sz.y > 1.25 * sz.x) {
        // Tall area: the rows run along the long side, reading downwards.
        uv = vec2(1.0 - vUV.y, vUV.x);
        asp = sz.y / sz.x;
    }
    float areaPx = min(sz.x, sz.y);
    vec2 q = (uv - 0.5) * vec2(asp, 1.0);
    q = ktRot(uFx.z) * q;
    q /= 1.0 + 0.3 * uAnim.w; // audio pulse: louder is larger

    vec4 bgp = pm(uBg);
    vec4 vid = texture(uVideo, vScreen * uVid.yz);
    int vm = int(uVid.x + 0.5);
    int st = int(uMode.x + 0.5);
    if (uMode.x < -0.5) {
        // Background only, under geometry that another pass draws.
        fragColor = vm == 1 ? bgp + vid * (1.0 - bgp.a) : bgp;
        return;
    }

    // Layout of the rows in area units.
    float N = max(uLay.x, 1.0);
    float g = uLay.y / (1.0 + uLay.y); // gap as a fraction of a row
    float span = uLay.z;
    float pitch = span / N;        // height of one row
    float hq = pitch * (1.0 - g);  // height of the letter box
    float k = uTM.z / max(uLay.w, 0.05); // strip pixels per letter height along the text
    float P = uTM.w;
    float ph = uAnim.y;
    float warp = uFx.x;
    float twist = uFx.y;

    // Mapping record. L.x: position along the text in letter heights; L.y:
    // rows counted from the top of the row block. The default is N bounded
    // rows filling `span` of the area height, centred.
    vec2 L = vec2(q.x / hq, (span * 0.5 - q.y) / pitch);
    float LxAlt = L.x;   // the same x with its seam elsewhere (footprint only)
    float LyAlt = 0.0;
    bool hasLyAlt = false;
    bool bounded = true; // only rows 0..N exist
    bool flipV = false;
    bool tape = false;   // band in the text colour, letters in the background colour
    float shade = 1.0;
    float valid = 1.0;   // mask of the drawn surface
    float hueDiv = N;

    // Rows to strip coordinates. The derivatives are taken here, before any
    // branch that depends on the pixel.
    float row = floor(L.y);
    float fy = L.y - row;
    float v = (fy - 0.5 * g) / (1.0 - g); // letter box centred in its row
    if (flipV) v = 1.0 - v;
    if (bounded) valid *= step(0.0, L.y) * step(L.y, N);
    float dir = (uMode.w > 0.5 && mod(row, 2.0) > 0.5) ? -1.0 : 1.0;
    float uu = L.x * k + dir * uAnim.x;
    float ua = LxAlt * k + dir * uAnim.x;
    float ky = uTM.z / (1.0 - g);
    // The y part uses the continuous row coordinate: no footprint spike where
    // one row ends and the next begins. Of the two parametrisations the one
    // without a seam at this pixel wins.
    vec2 sp1 = vec2(uu, L.y * ky);
    vec2 sp2 = vec2(ua, (hasLyAlt ? LyAlt : L.y) * ky);
    float spx = min(max(length(dFdx(sp1)), length(dFdy(sp1))), max(length(dFdx(sp2)), length(dFdy(sp2))));
    spx = min(spx, 4.0 * uTM.z);
    gLod = ktTextLod(spx);
    float x = mod(uu, P);

    float cov = coverage(textSdf(x, v), spx);
    vec3 split = vec3(1.0);

    // Colour: text colour of the row, Invert, and the video mode.
    vec4 fgp = pm(rowColour(row, hueDiv, uv.y));
    fgp.rgb *= shade * split;
    bool inv = (uMode.z > 0.5) != tape;
    float c = (inv ? 1.0 - cov : cov) * valid;
    if (vm == 1) {
        fragColor = fgp * c + (bgp + vid * (1.0 - bgp.a)) * (1.0 - c);
    } else if (vm == 2) {
        fragColor = vid * c + bgp * (1.0 - c);
    } else if (vm == 3) {
        fragColor = bgp * c + vid * (1.0 - c);
    } else {
        fragColor = fgp * c + bgp * (1.0 - c);
    }
}
