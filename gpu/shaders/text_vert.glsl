// Area vertices: clip-space position, position inside the area (0..1, origin
// bottom-left), the area's size in output pixels and its index.

layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec2 aSize;
layout(location = 3) in float aIdx;

out vec2 vUV;
flat out vec2 vSize;
flat out float vIdx;
out vec2 vScreen; // output-relative 0..1, where the input video is read

void main() {
    vUV = aUV;
    vSize = aSize;
    vIdx = aIdx;
    vScreen = aPos * 0.5 + 0.5;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
