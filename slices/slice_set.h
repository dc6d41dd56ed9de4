// A host advanced-output file reduced to its composition size and slices,
// in composition pixels with x to the right and y downwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kt {

struct Vec2d {
    double x = 0, y = 0;
};

struct Slice {
    std::string name;
    std::string screenName;
    Vec2d quad[4];
    std::vector<Vec2d> polygon;
    bool isPolygon = false;
    Vec2d boundsMin, boundsMax;
    int32_t number = 0; // 1-based position in the set
};

struct SliceSet {
    std::string path;
    std::string name;
    bool isLive = false;
    int64_t mtime = 0;
    double width = 0, height = 0;
    std::vector<Slice> slices;
    std::atomic<uint64_t> hash{0};
};

using SliceSetPtr = std::shared_ptr<const SliceSet>;

} // namespace kt
