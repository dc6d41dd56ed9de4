// libFuzzer target: the host-file path from bytes to slice set. Any input
// must come back as "no set" or a set with finite, positive geometry, with
// no crash, leak or undefined behaviour along the way.
#include "slices/slice_set.h"
#include "slices/xml.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Large inputs only make the run slower, not the search better.
    if (size > (1u << 20)) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<kt::XmlNode> nodes;
    if (kt::parseXml(text, nodes)) {
        // Every link points inside the list and back again.
        for (size_t i = 0; i < nodes.size(); ++i) {
            for (int32_t child : nodes[i].children) {
                if (child <= 0 || static_cast<size_t>(child) >= nodes.size() ||
                    nodes[static_cast<size_t>(child)].parent != static_cast<int32_t>(i))
                    std::abort();
            }
        }
        kt::findNamed(nodes, 0, "CurrentCompositionTextureSize", 9);
        kt::collectNamed(nodes, 0, "Screen", 13);
    }

    auto set = kt::readSliceSet(kt::ConfigFile{"/fuzz/Preferences/AdvancedOutput.xml", 0, size}, text);
    if (set) {
        if (!(std::isfinite(set->width) && set->width > 0 && std::isfinite(set->height) && set->height > 0))
            std::abort();
        for (const kt::Slice& s : set->slices) {
            if (s.polygon.size() < 3 || !(s.boundsMax.x - s.boundsMin.x >= 0.5) ||
                !(s.boundsMax.y - s.boundsMin.y >= 0.5))
                std::abort();
        }
    }
    return 0;
}
