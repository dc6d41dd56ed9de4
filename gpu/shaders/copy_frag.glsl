// Copies the used area of a host texture (uMaxUV = Width / HardwareWidth,
// Height / HardwareHeight), or writes transparency when uMode > 0.5.
uniform sampler2D uTex;
uniform vec2 uMaxUV;
uniform float uMode;

in vec2 vUV;
out vec4 fragColor;

void main() {
    if (uMode > 0.5) {
        fragColor = vec4(0.0);
    } else {
        fragColor = texture(uTex, vUV * uMaxUV);
    }
}
