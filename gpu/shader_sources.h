// Shader texts embedded at build time from gpu/shaders/*.glsl.
#pragma once

namespace kt {

// The text of gpu/shaders/<name>.glsl, or null when there is no such piece.
// Pieces carry no "#version" line; the program builder puts it in front.
const char* shaderSource(const char* name);

} // namespace kt
