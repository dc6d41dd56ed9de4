// Reads back the GL state that the plugin hands to its host after a frame.
#pragma once

#include "gpu/gl.h"

#include <string>

namespace kt::test {

// Empty when `item` is as a host expects it after a frame drawn into
// framebuffer `fbo` with the viewport (x, y, width, height); otherwise what
// differs. Reads texture units lastUnit..0 and leaves the active unit as it
// found it. `hostSampler` is the sampler object the host had bound on every
// unit (0: none): after a frame the units the plugin read (units
// samplerUnits - 1 .. 0) hold none (the state a host hands over and expects
// back), the others still hold it.
std::string hostGlStateDifference(HostGlState item, GLuint fbo, const GLint viewport[4], int lastUnit = 7,
                                  GLuint hostSampler = 0, int samplerUnits = kSamplerUnits);

// Every item of hostGlStateOrder() that differs, one per line; empty when
// the state is all as the host expects.
std::string hostGlStateDifferences(GLuint fbo, const GLint viewport[4], int lastUnit = 7,
                                   GLuint hostSampler = 0);

} // namespace kt::test
