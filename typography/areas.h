// Where the text is drawn: once over the whole output, or once inside every
// slice of the host's advanced-output configuration that the "Slices" text
// names. Each area becomes triangles in output clip space whose vertices
// carry their position inside the area, so one draw call lays out a complete
// copy of the rows in every area, in the area's own proportions.
#pragma once

#include "gpu/gl.h"
#include "slices/slice_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

// Floats per area vertex: aPos (clip space, y up), aUV (0..1 inside the area,
// origin bottom-left), aSize (area size in output pixels), aIdx (area index).
constexpr int kAreaVertexFloats = 7;

// Axis-aligned rectangle in output pixels, relative to the viewport's
// lower-left corner, y up.
struct AreaRect {
    float x = 0, y = 0, width = 0, height = 0;
};

struct AreaState {
    GlMesh areaMesh;
    uint64_t areaKey = 0;      // fingerprint of what the mesh was built from
    int32_t areaCount = 0;     // areas in the mesh
    bool slicesActive = false; // areas come from slices
    SliceSetPtr areaSet;       // keeps the slices below alive
    std::vector<const Slice*> selectedSlices;
    // The selected slices that got an area (at least a pixel wide and high),
    // in area order.
    std::vector<const Slice*> areaSlices;
};

// The slices a "Slices" text names, in set order, each at most once: empty,
// "*", "all" or "tat ca" (with or without its accents) select every slice;
// otherwise comma-separated pieces, each a 1-based number or range ("2-4")
// or a wildcard pattern over the slice name, "screen/name" or screen name.
std::vector<const Slice*> selectSlices(const SliceSet& set, const std::string& text);
// Whole-text match with `?` (any one byte) and `*` (any run of bytes).
bool globMatch(const std::string& pattern, const std::string& text);
// Inverse bilinear mapping: (u, v) with p = q0 + u (q1 - q0) + v (q3 - q0)
// + u v (q0 - q1 + q2 - q3). False for a degenerate quad or a point out of
// its reach.
bool quadToUV(const Vec2d quad[4], const Vec2d& p, double& u, double& v);
// Signed shoelace area; positive for counter-clockwise in a y-up frame.
double polygonArea(const std::vector<Vec2d>& polygon);
// Ear clipping; three corner indices per triangle. A polygon the clipper
// cannot finish (self-intersecting, degenerate, or too costly) is completed
// as a fan over the corners left.
std::vector<int> triangulatePolygon(const std::vector<Vec2d>& polygon);

// Fingerprint of everything the area mesh depends on.
uint64_t areaKeyOf(bool eachSlice, const std::string& slicesText, const SliceSet* set, int32_t width,
                   int32_t height);
// Rebuilds the CPU side of the areas (count, selection, set) and returns the
// vertex floats; no GL.
std::vector<float> buildAreaVertices(AreaState& state, bool eachSlice, const std::string& slicesText,
                                     const SliceSetPtr& set, int32_t width, int32_t height);
// Brings the area mesh up to date with the watcher's set for the "Setup"
// text; rebuilds only when the fingerprint changed or the mesh is gone.
void updateAreas(AreaState& state, bool eachSlice, const std::string& slicesText,
                 const std::string& setupText, int32_t width, int32_t height);
// The same with the set given instead of asked from the watcher.
void updateAreasWithSet(AreaState& state, bool eachSlice, const std::string& slicesText,
                        const SliceSetPtr& set, int32_t width, int32_t height);
// Rectangles for passes that draw geometry into each area: in Each Slice
// mode (area index 1) the bounds of every slice that got an area, else (or
// when none did) the whole output.
std::vector<AreaRect> ribbonRects(const AreaState& state, int areaIndex, int32_t width, int32_t height);

} // namespace kt
