// The catalogue of installed fonts: every face of every font file in the
// font folders, grouped into families sorted by name. Built once per process
// on first use; immutable afterwards and read without locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kt::fonts {

struct FontFace {
    std::string path;   // font file, folder joined with file name
    int32_t index = 0;  // face inside a collection; 0 for a single font
    std::string family; // name ID 1, trimmed
    std::string style;  // name ID 2, trimmed; "Regular" when missing
    int32_t weight = 400;
    bool italic = false;
};

struct FontFamily {
    std::string name; // display name: the first face's family string
    std::vector<FontFace> faces;
};

struct FoundFile {
    std::string path;
    int64_t mtime = 0;
    int64_t size = 0;
};

// "Font Style" option indices.
enum FontStyle { kStyleRegular = 0, kStyleBold = 1, kStyleItalic = 2, kStyleBoldItalic = 3 };

// --- process-wide catalogue (scans the installed font folders once) ---------

const std::vector<FontFamily>& families();
// Index of the family named `name` (trimmed, ASCII case-insensitive), or -1.
int32_t findFamily(const std::string& name);
// First of `names` that is known; else 0 when any family exists, else -1.
int32_t findFirstFamily(const std::vector<std::string>& names);
// The face of `family` that best fits a "Font Style" index; null only for a
// family without faces.
const FontFace* bestFace(const FontFamily& family, int fontStyle);

// --- building blocks, with explicit inputs so that tests can drive them -----

// A scan of `folders` using the cache file at `cachePath` ("" = no cache).
struct ScanResult {
    std::vector<FontFamily> families;
    std::vector<FoundFile> files;
    bool cacheWritten = false;
};
ScanResult scanFonts(const std::vector<std::string>& folders, const std::string& cachePath);

// Faces that one font file yields (possibly none); never throws.
std::vector<FontFace> readFileFaces(const std::string& path);

// Groups a face list into the sorted family list.
std::vector<FontFamily> groupFamilies(const std::vector<FontFace>& faces);

// Font cache file ("fontcache-v1.tsv").
struct CachedFace {
    int64_t mtime = 0;
    int64_t size = 0;
    FontFace face;
};
std::string fontCachePath();
std::map<std::string, std::vector<CachedFace>> loadFontCache(const std::string& cachePath);
bool saveFontCache(const std::string& cachePath, const std::vector<FontFace>& faces,
                   const std::map<std::string, std::pair<int64_t, int64_t>>& found);

} // namespace kt::fonts
