// The style table: the 29 styles of the "Style" parameter. A style's id is
// its label's position, which is also the value the shaders receive, so no
// other mapping exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

constexpr int32_t kStyleCount = 29;
// The two styles drawn as geometry.
constexpr int32_t kTangledRibbonsStyle = 9;
constexpr int32_t kRingRibbonStyle = 17;

struct StyleInfo {
    const char* label;
    // Drawn as geometry by the ribbon program; the text program then draws
    // only each area's background.
    bool ribbon;
    // Letters appear much larger than a row, so the strip is rendered for a
    // three times taller row.
    bool largeText;
    // Keeps the plain layout of straight rows (turned by the angle at most):
    // the same footprint everywhere, so the mip level can come from the CPU.
    bool affine;
};

// The table in host order (index = style id).
const StyleInfo& styleInfo(int32_t id); // id clamped to 0..28
bool isRibbonStyle(int32_t id);         // false outside 0..28
bool isLargeTextStyle(int32_t id);      // false outside 0..28
bool isAffineStyle(int32_t id);         // false outside 0..28

// The constant label lists of "Style" and "Font Style", built when the
// library loads.
const std::vector<std::string>& styleLabels();
const std::vector<std::string>& fontStyleLabels();

} // namespace kt
