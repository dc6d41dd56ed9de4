/*
 * Turns a parsed advanced-output XML tree into a SliceSet. It reads the composition size, then
 * reduces every enabled Slice or Polygon layer of every enabled Screen to an input quad, an
 * outline and its bounds. fillSliceSet drives this reading, drops areas already seen by a hash of
 * their outline, falls back to a size taken from the slices, and stores the set hash last.
 * loadSliceSet reads from disk and, when a live file yields no slices, follows its "presetFile"
 * pointer into the preset folder. Numbers are parsed without regard to locale, and non-finite or
 * oversized coordinates are dropped.
 */
#include "slices/slice_set.h"

#include "support/files.h"
#include "support/hash.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace kt {

namespace {

// Where the composition size lives, and how deep screens are looked for.
constexpr int kSizeDepth = 9;
constexpr int kScreenDepth = 13;

inline bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// A coordinate the geometry can use.
inline bool usable(double v) {
    // Rejects NaN and infinities, including the NaN that readNumber gives for out-of-range text,
    // and any magnitude above kMaxCoordinate.
    return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
}

// x rounded to the nearest integer, halves away from zero. Callers pass
// usable values only, far inside the 64-bit range.
inline int64_t roundHalfAway(double x) {
    return static_cast<int64_t>(std::round(x));
}

const std::string* attrValue(const XmlNode& node, std::string_view name) {
    const XmlAttr* attr = firstAttr(node, name);
    return attr ? &attr->value : nullptr;
}

// Composition size from "CurrentCompositionTextureSize"; 0 when missing or
// not a usable positive number.
void readCompositionSize(const std::vector<XmlNode>& nodes, SliceSet& set) {
    set.width = 0;
    set.height = 0;
    // The search runs from the root down to kSizeDepth levels and takes the first match in
    // document order.
    int32_t node = findNamed(nodes, 0, "CurrentCompositionTextureSize", kSizeDepth);
    if (node < 0) return;
    const std::string* w = attrValue(nodes[static_cast<size_t>(node)], "width");
    const std::string* h = attrValue(nodes[static_cast<size_t>(node)], "height");
    if (!w || !h) return;
    double width = readNumber(*w), height = readNumber(*h);
    // Both values must pass or neither is kept. Zero or negative values also pass here;
    // fillSliceSet later replaces any size that is not above 0.
    if (usable(width) && usable(height)) {
        set.width = width;
        set.height = height;
    }
}

// Points are doubled and rounded, so outlines that agree to the nearest half pixel hash alike. For
// example, x 10.1 and 10.2 both give 20, while 10.3 gives 21. Point order and count change the
// key.
uint64_t geometryKey(const std::vector<Vec2d>& polygon) {
    Fnv1a64 h;
    for (const Vec2d& p : polygon) {
        h.u64(static_cast<uint64_t>(roundHalfAway(p.x * 2.0)));
        h.u64(static_cast<uint64_t>(roundHalfAway(p.y * 2.0)));
    }
    return h.value;
}

// Reads one "Slice" or "Polygon" layer; false when it is skipped.
bool readLayer(const std::vector<XmlNode>& nodes, int32_t layer, bool isPolygon, Slice& slice) {
    ParamValue enabled = paramValue(nodes, layer, "Common", "Enabled");
    // Only an explicit "0" disables a layer; a missing Enabled parameter or any other text leaves
    // it on. A missing Name leaves the name empty.
    if (enabled.found && enabled.text == "0") return false;
    slice.name = paramValue(nodes, layer, "Common", "Name").text;

    std::vector<Vec2d> rect;
    int32_t inputRect = childNamed(nodes, layer, "InputRect");
    if (inputRect >= 0) rect = readPoints(nodes, inputRect);

    std::vector<Vec2d> contour;
    if (isPolygon) {
        int32_t inputContour = childNamed(nodes, layer, "InputContour");
        if (inputContour >= 0) {
            int32_t points = childNamed(nodes, inputContour, "points");
            // Points come from a "points" child when there is one, else from the contour node
            // itself. The trim below keeps at least three points.
            contour = readPoints(nodes, points >= 0 ? points : inputContour);
            // A closing point that repeats the start adds nothing.
            while (contour.size() > 3 && std::hypot(contour.back().x - contour.front().x,
                                                    contour.back().y - contour.front().y) <= 1e-6)
                contour.pop_back();
        }
    }

    // With fewer than four rectangle points, the quad becomes the contour's bounding box. For
    // example, the triangle (0,0),(10,0),(5,8) gives (0,0),(10,0),(10,8),(0,8).
    if (rect.size() < 4) {
        if (contour.size() < 3) return false;
        Vec2d lo = contour[0], hi = contour[0];
        for (const Vec2d& p : contour) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        }
        rect = {{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}};
    }
    // A longer InputRect contributes only its first four points.
    for (int i = 0; i < 4; ++i) slice.quad[i] = rect[static_cast<size_t>(i)];
    // Slice layers, and polygons without a usable contour, use the quad as their outline.
    if (isPolygon && contour.size() >= 3)
        slice.polygon = std::move(contour);
    else
        slice.polygon.assign(slice.quad, slice.quad + 4);

    // The outline has at least three points here, so index 0 exists.
    slice.boundsMin = slice.boundsMax = slice.polygon[0];
    for (const Vec2d& p : slice.polygon) {
        slice.boundsMin = {std::min(slice.boundsMin.x, p.x), std::min(slice.boundsMin.y, p.y)};
        slice.boundsMax = {std::max(slice.boundsMax.x, p.x), std::max(slice.boundsMax.y, p.y)};
    }
    // An outline less than half a pixel wide or tall counts as empty and the layer is skipped.
    if (slice.boundsMax.x - slice.boundsMin.x < 0.5 || slice.boundsMax.y - slice.boundsMin.y < 0.5)
        return false;
    slice.isPolygon = isPolygon;
    return true;
}

// Hashes the size, then each slice's name and exact outline coordinates in order. Screen names and
// numbers do not enter the hash.
uint64_t setHash(const SliceSet& set) {
    Fnv1a64 h;
    h.f64(set.width);
    h.f64(set.height);
    for (const Slice& slice : set.slices) {
        h.text(slice.name);
        for (const Vec2d& p : slice.polygon) {
            h.f64(p.x);
            h.f64(p.y);
        }
    }
    return h.value;
}

// The host folder of a live file "<host>/Preferences/<file>", or empty when
// the path does not have that shape.
std::string hostFolderOfLive(const std::string& livePath) {
    // Walks back to the last separator, then to the one before it, and requires the folder between
    // them to be exactly "Preferences". For example, "Docs/Host/Preferences/A.xml" gives
    // "Docs/Host". A path with fewer than two separators gives an empty result.
    size_t fileCut = livePath.size();
    while (fileCut > 0 && !isSeparator(livePath[fileCut - 1])) --fileCut;
    if (fileCut == 0) return std::string();
    size_t folderEnd = fileCut - 1, folderCut = folderEnd;
    while (folderCut > 0 && !isSeparator(livePath[folderCut - 1])) --folderCut;
    if (folderCut == 0 || livePath.compare(folderCut, folderEnd - folderCut, "Preferences") != 0)
        return std::string();
    return livePath.substr(0, folderCut - 1);
}

} // namespace

double readNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    // A leading '+' is fine; from_chars only takes '-'.
    if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-' && text[i + 1] != '+') ++i;
    double value = 0;
    auto [end, ec] =
        std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    (void)end;
    // Bytes after the number are ignored, so "12px" gives 12.
    if (ec == std::errc()) return value;
    // Text like "1e999" gives NaN, which usable later rejects. Unparseable text, such as "abc",
    // gives 0.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
    return 0;
}

// Takes the first "Params" group with the wanted name that holds a child named `param`. The search
// ends at that child even when it has no "value", leaving `found` false.
ParamValue paramValue(const std::vector<XmlNode>& nodes, int32_t node, std::string_view group,
                      std::string_view param) {
    ParamValue result;
    if (node < 0 || static_cast<size_t>(node) >= nodes.size()) return result;
    for (int32_t params : nodes[static_cast<size_t>(node)].children) {
        const XmlNode& groupNode = nodes[static_cast<size_t>(params)];
        if (groupNode.name != "Params") continue;
        const std::string* groupName = attrValue(groupNode, "name");
        if (!groupName || *groupName != group) continue;
        for (int32_t child : groupNode.children) {
            const XmlNode& paramNode = nodes[static_cast<size_t>(child)];
            const std::string* name = attrValue(paramNode, "name");
            if (!name || *name != param) continue;
            if (const std::string* value = attrValue(paramNode, "value")) {
                result.found = true;
                result.text = *value;
            }
            return result;
        }
    }
    return result;
}

// A child that is not "v", lacks x or y, or has an unusable coordinate is skipped. A bad vertex
// therefore shortens the outline instead of failing it.
std::vector<Vec2d> readPoints(const std::vector<XmlNode>& nodes, int32_t node) {
    std::vector<Vec2d> points;
    if (node < 0 || static_cast<size_t>(node) >= nodes.size()) return points;
    for (int32_t child : nodes[static_cast<size_t>(node)].children) {
        const XmlNode& v = nodes[static_cast<size_t>(child)];
        if (v.name != "v") continue;
        const std::string* xs = attrValue(v, "x");
        const std::string* ys = attrValue(v, "y");
        if (!xs || !ys) continue;
        double x = readNumber(*xs), y = readNumber(*ys);
        if (usable(x) && usable(y)) points.push_back({x, y});
    }
    return points;
}

void fillSliceSet(SliceSet& set, const std::vector<XmlNode>& nodes) {
    // Clearing first makes a reused set hold only this file's slices.
    set.slices.clear();
    readCompositionSize(nodes, set);

    // One list of seen areas for the whole file: the same area shown through
    // two screens is drawn once, named after the first.
    std::unordered_set<uint64_t> seen;
    // collectNamed does not descend into a matched Screen, so a Screen nested inside another is
    // not read separately.
    for (int32_t screen : collectNamed(nodes, 0, "Screen", kScreenDepth)) {
        ParamValue enabled = paramValue(nodes, screen, "Params", "Enabled");
        // An enabled screen takes its name from the Name parameter, else from the element's "name"
        // attribute, else leaves it empty.
        if (enabled.found && enabled.text == "0") continue;
        std::string screenName;
        ParamValue nameParam = paramValue(nodes, screen, "Params", "Name");
        if (nameParam.found)
            screenName = nameParam.text;
        else if (const std::string* attr = attrValue(nodes[static_cast<size_t>(screen)], "name"))
            screenName = *attr;

        int32_t layers = childNamed(nodes, screen, "layers");
        // A screen without a "layers" child contributes nothing. Layers are recognised by element
        // name alone.
        if (layers < 0) continue;
        for (int32_t layer : nodes[static_cast<size_t>(layers)].children) {
            const std::string& kind = nodes[static_cast<size_t>(layer)].name;
            bool isPolygon = kind == "Polygon";
            if (!isPolygon && kind != "Slice") continue;
            Slice slice;
            if (!readLayer(nodes, layer, isPolygon, slice)) continue;
            // Only the first occurrence of an area is kept, so its screen name wins.
            if (!seen.insert(geometryKey(slice.polygon)).second) continue;
            slice.screenName = screenName;
            // Numbers count kept slices only, so they run 1 to n without gaps.
            slice.number = static_cast<int32_t>(set.slices.size() + 1);
            set.slices.push_back(std::move(slice));
            if (set.slices.size() >= kMaxSlicesPerSet) break;
        }
    }

    // The negated comparisons also catch NaN. With no slices the size becomes 1920×1080. Otherwise
    // it becomes the largest right and bottom bounds, so slices reaching x 1280 and y 720 give
    // 1280×720, each axis separately falling back when its maximum is not above 0.
    if (!(set.width > 0) || !(set.height > 0)) {
        if (set.slices.empty()) {
            set.width = 1920;
            set.height = 1080;
        } else {
            double maxX = 0, maxY = 0;
            for (const Slice& slice : set.slices) {
                maxX = std::max(maxX, slice.boundsMax.x);
                maxY = std::max(maxY, slice.boundsMax.y);
            }
            set.width = maxX > 0 ? maxX : 1920;
            set.height = maxY > 0 ? maxY : 1080;
        }
    }
    // The release store comes after every other field, so a thread that loads the hash with
    // acquire ordering sees the finished set.
    set.hash.store(setHash(set), std::memory_order_release);
}

bool fillSliceSet(SliceSet& set, std::string_view bytes) {
    std::vector<XmlNode> nodes;
    // On a parse failure the function returns before the set is touched.
    if (!parseXml(bytes, nodes)) return false;
    fillSliceSet(set, nodes);
    return true;
}

std::string sliceSetName(const std::string& path) {
    size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1])) --start;
    std::string name = path.substr(start);
    // The last four bytes are dropped unchecked: "Stage.xml" gives "Stage", while a name shorter
    // than four bytes, such as "abc", stays whole.
    if (name.size() >= 4) name.resize(name.size() - 4);
    return name;
}

static std::shared_ptr<SliceSet> newSet(const ConfigFile& file) {
    auto set = std::make_shared<SliceSet>();
    set->path = file.path;
    set->name = sliceSetName(file.path);
    // Any path containing "Preferences" is treated as live; findConfigFiles places the live file
    // in such a folder.
    set->isLive = file.path.find("Preferences") != std::string::npos;
    set->mtime = file.mtime;
    return set;
}

std::shared_ptr<SliceSet> readSliceSet(const ConfigFile& file, std::string_view bytes) {
    auto set = newSet(file);
    // No preset pointer is followed here, so a live file holding only a pointer gives null.
    if (!fillSliceSet(*set, bytes) || set->slices.empty()) return nullptr;
    return set;
}

std::string presetPointer(const std::vector<XmlNode>& nodes) {
    if (nodes.empty() || nodes[0].children.empty()) return std::string();
    // nodes[0] is the parser's synthetic root, so its first child is the document element.
    const std::string* value = attrValue(nodes[static_cast<size_t>(nodes[0].children[0])], "presetFile");
    return value ? *value : std::string();
}

bool isPlainPresetName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        // Bytes from 128 up pass, so UTF-8 names are accepted.
        if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

std::shared_ptr<SliceSet> loadSliceSet(const ConfigFile& file) {
    std::vector<uint8_t> buffer;
    // A file that cannot be read within kMaxConfigFileBytes gives null.
    if (!readFile(file.path, buffer, kMaxConfigFileBytes)) return nullptr;
    std::vector<XmlNode> nodes;
    if (!parseXml(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()), nodes))
        return nullptr;
    auto set = newSet(file);
    fillSliceSet(*set, nodes);
    if (!set->slices.empty()) return set;

    // Recent hosts keep only a pointer to the active preset in the live file.
    if (!set->isLive) return nullptr;
    std::string preset = presetPointer(nodes);
    if (!isPlainPresetName(preset)) return nullptr;
    std::string hostFolder = hostFolderOfLive(file.path);
    if (hostFolder.empty()) return nullptr;
    std::string target = joinPath(presetFolder(hostFolder), preset + ".xml");
    int64_t presetMtime = 0;
    uint64_t presetSize = 0;
    // The preset's time is stored as presetMtime so that the watcher notices edits of the preset
    // while the live file stays unchanged.
    if (!fileInfo(target, presetMtime, presetSize)) return nullptr;
    if (!readFile(target, buffer, kMaxConfigFileBytes)) return nullptr;
    set->presetPath = target;
    set->presetMtime = presetMtime;
    // The second fill replaces size, slices and hash from the preset. Path, name, isLive and mtime
    // remain those of the live file.
    if (!fillSliceSet(*set, std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size())) ||
        set->slices.empty())
        return nullptr;
    return set;
}

} // namespace kt
