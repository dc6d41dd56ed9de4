// Main of the ribbon program: the band in the text colour with the letters
// of the repeated text running along it in the background colour (Invert
// swaps the two), shaded by how the band faces the camera.

in vec2 vRUV;
flat in vec2 vRInfo;
in float vShade;

void main() {
    float g = uLay.y / (1.0 + uLay.y);
    float k = uTM.z / max(uLay.w, 0.05);
    float P = uTM.w;
    float row = vRInfo.y;

    // With Alternate every other band runs its text the other way.
    float dir = (uMode.w > 0.5 && mod(row, 2.0) > 0.5) ? -1.0 : 1.0;
    float uu = vRUV.x * k + dir * uAnim.x;
    // The letter box is centred across the band with g / 2 left free on
    // either side.
    float v = (vRUV.y - 0.5 * g) / (1.0 - g);

    vec2 sp1 = vec2(uu, vRUV.y * uTM.z / (1.0 - g));
    float spx = min(max(length(dFdx(sp1)), length(dFdy(sp1))), 4.0 * uTM.z);
    gLod = ktTextLod(spx);
    float cov = coverage(textSdf(mod(uu, P), v), spx);
    TAKE_COLOUR(mod(uu, P), v, 1.0);

    // Anti-aliased edges across the band.
    float e = min(vRUV.y, 1.0 - vRUV.y) / max(fwidth(vRUV.y), 0.0001);
    float a = clamp(e + 0.5, 0.0, 1.0);

    vec4 fgp = pm(rowColour(row, 3.0, 0.5));
    fgp.rgb *= abs(vShade);
    vec4 bgp = pm(uBg);
    float c = uMode.z > 0.5 ? cov : 1.0 - cov;
    fragColor = (fgp * c + bgp * (1.0 - c)) * a;
#if KT_COLOUR
    // The letters are in the background colour on the band, Invert in the
    // text colour.
    vec4 fill = uMode.z > 0.5 ? fgp : bgp;
    fragColor = overColourGlyph(fragColor, gColour * a, fill * a, fgp.a, abs(vShade));
#endif
}
