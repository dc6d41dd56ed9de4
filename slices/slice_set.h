// A host advanced-output file reduced to its composition size and slices,
// in composition pixels with x to the right and y downwards.
//
// Sets are built on the scan worker thread, then shared read-only with the
// GL thread: once published a set is never modified.
#pragma once

#include "slices/config_files.h"
#include "slices/xml.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Vec2d {
    double x = 0, y = 0;
};

struct Slice {
    std::string name;           // the layer's "Common" "Name" parameter; may be empty
    std::string screenName;     // the screen it belongs to
    Vec2d quad[4];              // input rectangle: corner 0-1 is one edge, 0-3 the other
    std::vector<Vec2d> polygon; // area outline: the contour of a polygon slice, else the quad
    bool isPolygon = false;     // the layer was a "Polygon" rather than a "Slice"
    Vec2d boundsMin, boundsMax; // over `polygon`
    int32_t number = 0;         // 1-based position in the set
};

struct SliceSet {
    std::string path;             // the file it was read from
    std::string name;             // file name without folder and ".xml"
    bool isLive = false;          // `path` contains "Preferences": the host's live configuration
    int64_t mtime = 0;            // last write (seconds) at discovery; an unchanged set is reused
    double width = 0, height = 0; // composition size in pixels, > 0 once built
    std::vector<Slice> slices;
    // A live file that only points at the active preset ("presetFile") takes
    // its slices from that preset: its path and time, so an edit of the preset
    // is noticed although the live file did not change. Empty otherwise.
    std::string presetPath;
    int64_t presetMtime = 0;
    // Fingerprint of the size, slice names and outlines; written last, with
    // release ordering.
    std::atomic<uint64_t> hash{0};
};

using SliceSetPtr = std::shared_ptr<const SliceSet>;

// Largest file the scan reads (64 MiB).
constexpr uint64_t kMaxConfigFileBytes = 0x4000000;
// A set stops taking slices from a screen once it holds this many.
constexpr size_t kMaxSlicesPerSet = 4096;
// Coordinates and composition sizes beyond this many pixels (either sign)
// are treated like unreadable numbers. Host compositions are a few
// thousand pixels wide; this only keeps corrupt files from poisoning the
// arithmetic downstream.
constexpr double kMaxCoordinate = 1e7;

// A set for `file` filled from `bytes`, or null when the bytes do not parse
// or hold no usable slice.
std::shared_ptr<SliceSet> readSliceSet(const ConfigFile& file, std::string_view bytes);

// Parses `bytes` and replaces the set's size, slices and hash. False when
// the parse fails (the set is left as it was); true otherwise, even with no
// slices.
bool fillSliceSet(SliceSet& set, std::string_view bytes);

// The same from an already parsed file.
void fillSliceSet(SliceSet& set, const std::vector<XmlNode>& nodes);

// Reads `file` from disk into a set, or null when it cannot be read, does
// not parse or holds no slice. A live file without slices whose document
// element names the active preset ("presetFile") takes that preset's slices
// from the same host folder's preset folder, keeping its own name, path and
// time. Runs on the scan worker; never on the GL thread.
std::shared_ptr<SliceSet> loadSliceSet(const ConfigFile& file);

struct ParamValue {
    bool found = false;
    std::string text;
};

// The host's parameter lookup: the "value" of the child named `param` in the
// node's "Params" child whose "name" is `group`.
ParamValue paramValue(const std::vector<XmlNode>& nodes, int32_t node, std::string_view group,
                      std::string_view param);

// The finite "x"/"y" points of the node's direct "v" children, in order.
std::vector<Vec2d> readPoints(const std::vector<XmlNode>& nodes, int32_t node);

// A decimal number as the host writes it (leading whitespace skipped,
// reading stops at the first byte that does not fit, no number gives 0),
// independent of the process locale. Out-of-range numbers give NaN.
double readNumber(std::string_view text);

// The active preset a live file names in its document element's
// "presetFile" attribute, or empty.
std::string presetPointer(const std::vector<XmlNode>& nodes);

// True when `name` can only name a file inside the preset folder: not
// empty, not "." or "..", no separator, drive colon or control byte.
bool isPlainPresetName(const std::string& name);

// The set's name for a path: file name without folder and last four bytes.
std::string sliceSetName(const std::string& path);

} // namespace kt
