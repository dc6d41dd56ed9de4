// The per-area draw of the ribbon styles' mesh.
#pragma once

#include "gpu/gl.h"
#include "gpu/ribbons.h"
#include "typography/areas.h"
#include "typography/frame.h"

#include <vector>

namespace kt {

// What the bands of a frame are built from: the text uniforms of that frame
// (so that the bands and the ribbon shader agree) and the phase.
RibbonInputs ribbonInputs(bool ring, const TextUniforms& uniforms, double phase);

// With the ribbon program in use, its text uniforms sent and blending set:
// draws `mesh` once into every rectangle at least one pixel wide and high
// (output pixels, relative to the viewport at (viewportX, viewportY)),
// scissored to it. A tall rectangle's content is turned when `fitDirection`
// is set. Leaves the scissor test disabled; returns the number of draws.
int drawRibbonAreas(GlProgram& program, const GlMesh& mesh, const std::vector<AreaRect>& rects, int viewportX,
                    int viewportY, int outputWidth, int outputHeight, bool fitDirection);

} // namespace kt
