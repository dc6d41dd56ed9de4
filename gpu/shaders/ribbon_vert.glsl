// Ribbon vertices: position in area units (the area is 1 high and its
// content aspect wide, centred, y up), along/across the band, shade/band.
// uRect places the area in the output; uOut carries the output size, the
// area's content aspect and whether its content is turned.

layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec2 aInfo;

uniform vec4 uRect; // area: lower-left x, y, width, height in output pixels
uniform vec4 uOut;  // output width, height, content aspect, 1 when turned

out vec2 vRUV;        // along (letter heights), across (0..1)
flat out vec2 vRInfo; // shade, band
out float vShade;

void main() {
    vec2 c = vec2(aPos.x / uOut.z + 0.5, aPos.y + 0.5);
    // A tall area's content runs along its long side, like the text's rows.
    if (uOut.w > 0.5) c = vec2(c.y, 1.0 - c.x);
    vec2 px = uRect.xy + c * uRect.zw;
    gl_Position = vec4(px / uOut.xy * 2.0 - 1.0, 0.0, 1.0);
    vRUV = aUV;
    vRInfo = aInfo;
    vShade = aInfo.x;
}
