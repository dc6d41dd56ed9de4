#include "typography/styles.h"

#include <algorithm>

namespace kt {

namespace {

constexpr StyleInfo kStyles[kStyleCount] = {
    {"Rows Wave", false, false},     // 0
    {"Tunnel", false, true},         // 1
    {"Ribbons", false, true},        // 2: a shader style, not a ribbon style
    {"Cylinder", false, false},      // 3
    {"Square Tunnel", false, true},  // 4
    {"Cube", false, true},           // 5
    {"Bulge", false, false},         // 6
    {"Diagonal", false, false},      // 7
    {"Rings", false, false},         // 8
    {"Tangled Ribbons", true, true}, // 9
    {"Sphere", false, false},        // 10
    {"Swirl", false, false},         // 11
    {"Floor", false, true},          // 12
    {"Tilt Plane", false, true},     // 13
    {"Kaleido", false, false},       // 14
    {"Frames", false, false},        // 15
    {"Spiral", false, false},        // 16
    {"Ring Ribbon", true, true},     // 17
    {"Vertical", false, false},      // 18
    {"Rows", false, false},          // 19
    {"Zoom", false, true},           // 20
    {"Twist", false, false},         // 21
    {"Bounce", false, false},        // 22
    {"Flip", false, false},          // 23
    {"Spin", false, false},          // 24
    {"Stretch", false, false},       // 25
    {"Ripple", false, false},        // 26
    {"Glitch", false, false},        // 27
    {"Checker", false, false},       // 28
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

const std::vector<std::string>& styleLabels() {
    return gStyleLabels;
}

const std::vector<std::string>& fontStyleLabels() {
    return gFontStyleLabels;
}

} // namespace kt
