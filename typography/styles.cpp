#include "typography/styles.h"

#include <algorithm>

namespace kt {

namespace {

constexpr StyleInfo kStyles[kStyleCount] = {
    {"Rows Wave", false, false, false},     // 0
    {"Tunnel", false, true, false},         // 1
    {"Ribbons", false, true, false},        // 2: a shader style, not a ribbon style
    {"Cylinder", false, false, false},      // 3
    {"Square Tunnel", false, true, false},  // 4
    {"Cube", false, true, false},           // 5
    {"Bulge", false, false, false},         // 6
    {"Diagonal", false, false, false},      // 7
    {"Rings", false, false, false},         // 8
    {"Tangled Ribbons", true, true, false}, // 9
    {"Sphere", false, false, false},        // 10
    {"Swirl", false, false, false},         // 11
    {"Floor", false, true, false},          // 12
    {"Tilt Plane", false, true, false},     // 13
    {"Kaleido", false, false, false},       // 14
    {"Frames", false, false, false},        // 15
    {"Spiral", false, false, false},        // 16
    {"Ring Ribbon", true, true, false},     // 17
    {"Vertical", false, false, false},      // 18
    {"Rows", false, false, true},           // 19
    {"Zoom", false, true, false},           // 20
    {"Twist", false, false, false},         // 21
    {"Bounce", false, false, true},         // 22
    {"Flip", false, false, true},           // 23
    {"Spin", false, false, true},           // 24
    {"Stretch", false, false, true},        // 25
    {"Ripple", false, false, false},        // 26
    {"Glitch", false, false, false},        // 27
    {"Checker", false, false, true},        // 28
};

std::vector<std::string> makeStyleLabels() {
    std::vector<std::string> labels;
    for (const StyleInfo& s : kStyles) labels.emplace_back(s.label);
    return labels;
}

// Built during static initialisation, before the host's first call.
const std::vector<std::string> gStyleLabels = makeStyleLabels();
const std::vector<std::string> gFontStyleLabels = {"Regular", "Bold", "Italic", "Bold Italic"};

} // namespace

const StyleInfo& styleInfo(int32_t id) {
    return kStyles[std::clamp(id, 0, kStyleCount - 1)];
}

bool isRibbonStyle(int32_t id) {
    return id >= 0 && id < kStyleCount && kStyles[id].ribbon;
}

bool isLargeTextStyle(int32_t id) {
    return id >= 0 && id < kStyleCount && kStyles[id].largeText;
}

bool isAffineStyle(int32_t id) {
    return id >= 0 && id < kStyleCount && kStyles[id].affine;
}

const std::vector<std::string>& styleLabels() {
    return gStyleLabels;
}

const std::vector<std::string>& fontStyleLabels() {
    return gFontStyleLabels;
}

} // namespace kt
