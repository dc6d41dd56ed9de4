// The catalogue of installed fonts: every face of every font file in the
// font folders, grouped into families sorted by name. Built once per process
// on first use; immutable afterwards and read without locks.
//
// The names come from the fonts' own `name` and `OS/2` tables through a small
// reader of our own. It trusts no offset or count from a file: every read is
// bounds-checked, so a truncated or hostile file only contributes no faces.
#pragma once

#include "fonts/face/face_index.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kt::fonts {

struct FontFace {
    std::string path;   // font file, folder joined with file name
    int32_t index = 0;  // face and named instance (see face_index.h)
    std::string family; // name ID 1, trimmed (named instances: see readFileFaces)
    std::string style;  // name ID 2, trimmed; "Regular" when missing
    int32_t weight = 400;
    bool italic = false;
    // The family and style a Windows menu gives the face's typographic names
    // (name IDs 16 and 17), kept only when they differ from `family` and
    // `style`: grouping moves the face there when a face of another design
    // claims the same family and style.
    std::string typoFamily, typoStyle;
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

// Named instances listed per variable face; `fvar` may declare up to 65535.
constexpr uint32_t kMaxNamedInstances = 256;

// "Font Style" option indices.
enum FontStyle { kStyleRegular = 0, kStyleBold = 1, kStyleItalic = 2, kStyleBoldItalic = 3 };

// --- process-wide catalogue (scans the installed font folders once) ---------

// The installed families, sorted by lower-cased name; the built-in face's
// family when no font is installed. The
// first call of any catalogue function scans the font folders (using the
// font cache file); callers arriving meanwhile wait for that scan.
const std::vector<FontFamily>& families();
// Index of the family named `name` (trimmed, ASCII case-insensitive), or -1.
int32_t findFamily(const std::string& name);
// First of `names` that is known; else 0 when any family exists, else -1.
int32_t findFirstFamily(const std::vector<std::string>& names);
// The families a default font is picked from, in this order ("Font"'s
// default, ktool strip without --font): pass to findFirstFamily.
const std::vector<std::string>& preferredFontFamilies();
// The face of `family` that best fits a "Font Style" index (any value other
// than 1..3 counts as Regular); null only for a family without faces.
const FontFace* bestFace(const FontFamily& family, int fontStyle);

// --- stable identifiers of families ------------------------------------------

// The "Font" option's element values are identifiers of the families, not
// positions in the list, so that a value a host saved selects the same family
// on every machine and after fonts are installed or removed.
//
// An identifier is one of kFamilySlots whole numbers from 2^24 to 2^31 - 128
// that a 32-bit float holds exactly (and a signed 32-bit integer too): slot s
// is (2^23 + s mod 2^23) * 2^(1 + s / 2^23), every float of that range. A
// family's home slot is a hash of its name; of two families with one home
// slot, the one that had it first keeps it (the font cache file remembers
// who had which), the other takes the next free slot, and a log line names
// both.
constexpr uint32_t kFamilySlots = 7u << 23;
float familySlotValue(uint32_t slot);
// The slot a value names, or -1 when it names none (not a whole number of
// that range).
int64_t familySlotOf(float value);
// The home slot: 64-bit FNV-1a of the ASCII lower-cased name, modulo
// kFamilySlots. Saved sets depend on it: it never changes.
uint32_t familySlot(const std::string& name);

// Earlier versions identified a family by 2^23 plus a 23-bit hash of its
// name (from 2^23 to 2^24 - 1, below every identifier above); sets saved then
// still select their family through these earlier identifiers.
constexpr uint32_t kFamilyValueBase = 1u << 23;
// The 23-bit hash: 32-bit FNV-1a of the ASCII lower-cased name, its top
// bits folded onto the low 23. It never changes.
uint32_t familyHash(const std::string& name);

// What the font cache file remembers of one family: its identifier and its
// earlier identifier (0: none).
struct HeldFontValue {
    std::string family;
    float value = 0.f;
    float earlier = 0.f;
};
// Families remembered at most, those installed now included.
constexpr size_t kMaxHeldFamilies = 65536;

struct FamilyValues {
    std::vector<float> values; // one per name, same order
    // Earlier identifiers and the name (its index) each selects, by value.
    std::vector<std::pair<float, int32_t>> earlier;
    // What to remember: every name's values, then remembered families not
    // installed now (their values stay theirs), at most kMaxHeldFamilies.
    std::vector<HeldFontValue> held;
    // One log line (without the leading "Quarnix: ") per family that found
    // its home slot (or earlier identifier) held by another family, naming
    // both.
    std::vector<std::string> collisions;
};
// The identifiers of `names` (distinct ASCII case-insensitively). A name the
// `held` list remembers keeps its values when no other remembered family
// holds them; the others take their home slots in byte order of their
// lower-cased names, or the next free slot (wrapping) when a family holds it
// already. Without `held` the earlier identifiers are exactly those earlier
// versions gave the same names. The hashes are replaceable for tests.
FamilyValues assignFamilyValues(const std::vector<std::string>& names, const std::vector<HeldFontValue>& held,
                                uint32_t (*slotOf)(const std::string&) = familySlot,
                                uint32_t (*earlierHash)(const std::string&) = familyHash);
// The identifiers of `names` on a machine that remembers none.
std::vector<float> familyValues(const std::vector<std::string>& names);
// The identifiers of the process-wide families(), one per family, with the
// cache file's memory (scans like families()).
const FamilyValues& familyValuesOfCatalogue();

// --- building blocks, with explicit inputs so that tests can drive them -----

// `list`, or, when it is empty (a machine without fonts), the one family of
// the built-in face (fonts/face/last_resort.h), so that text is drawn.
std::vector<FontFamily> withLastResortFace(std::vector<FontFamily> list);

// The same look-ups as findFamily / findFirstFamily on a given family list.
int32_t findFamilyIn(const std::vector<FontFamily>& list, const std::string& name);
int32_t findFirstFamilyIn(const std::vector<FontFamily>& list, const std::vector<std::string>& names);

// A scan of `folders` (and their sub-folders down to four levels) using the
// cache file at `cachePath` ("" = no cache: every file is read, nothing is
// written). Logs the family count, file count and time taken.
// The families' identifiers come from the cache file's memory (none without
// a cache file); collisions between them are logged.
struct ScanResult {
    std::vector<FontFamily> families;
    FamilyValues values; // of `families`, same order
    std::vector<FoundFile> files;
    bool cacheWritten = false;
};
ScanResult scanFonts(const std::vector<std::string>& folders, const std::string& cachePath);

// The family and style a Windows font menu lists a face under, given its
// typographic family and subfamily: Bold and the slope (Italic, Oblique) stay
// the style, "Regular" is dropped, and every other word (a width, an optical
// size, a weight other than Bold) joins the family: "Open Sans" "Condensed
// SemiBold Italic" is "Open Sans Condensed SemiBold" "Italic". `italic` is set
// when the subfamily names a slope.
struct MenuName {
    std::string family, style;
    bool italic = false;
};
MenuName windowsMenuName(const std::string& family, const std::string& subfamily);
// A style name with its run-together style words set apart by blanks, each
// as spelled: "BoldOblique" is "Bold Oblique", "SemiBoldItalic" "SemiBold
// Italic", "ExtraLight-Oblique" "ExtraLight Oblique"; a slope run onto any
// other word is set apart too ("CondItalic" is "Cond Italic"). Words that are
// not made of style words stay as they are, blanks between words become one.
std::string spacedStyle(const std::string& style);
// The slope a style name names, lower-cased: "italic", "oblique" or "".
std::string slopeOf(const std::string& style);

// Faces that one font file yields (possibly none); never throws on bad data.
// Reads only the header, the table directories, the `name` table (at most
// 1 MiB), 64 bytes of `OS/2` and the axes and instances of `fvar` per face,
// never the whole file. A variable face with named instances yields one face
// per instance (the first kMaxNamedInstances) instead of its default, named
// as Windows lists them: the instance's subfamily name, whose words other
// than Regular, Bold, Italic (or Oblique) join the family name (typographic
// family, name ID 16, else ID 1): "Inter" "Thin Italic" is listed as family
// "Inter Thin", style "Italic"; weight and italic come from the instance's
// `wght`, `ital` and `slnt` coordinates.
std::vector<FontFace> readFileFaces(const std::string& path);
// The same for a font held in memory; `path` is copied into the faces.
std::vector<FontFace> readFontBytes(const uint8_t* data, size_t size, const std::string& path);

// Big-endian UTF-16 name text to UTF-8: units below 32 are dropped, a
// surrogate pair is joined, any other unit (a lone surrogate too) is kept as
// it is; a last odd byte is ignored.
std::string decodeUtf16Be(const uint8_t* data, size_t size);

// What decides between two faces of one family with the same style: the
// font's revision (`head` fontRevision, 16.16) and its file's last-write
// time; both 0 when unknown.
struct FaceVersion {
    int64_t revision = 0;
    int64_t mtime = 0;
    bool operator<(const FaceVersion& o) const {
        return revision != o.revision ? revision < o.revision : mtime < o.mtime;
    }
};
// Reads the version of a face from its file (a few small reads).
FaceVersion readFaceVersion(const FontFace& face);
// True when the face's weight class and italic flag agree with its style
// name (a "Regular" of weight 500 or an italic "Bold" does not).
bool styleMatchesFace(const FontFace& face);

// Groups a face list into the sorted family list: faces without a family, or
// whose family starts with "." or contains "LastResort", are left out. Faces
// of different designs (different typographic names) that claim the same
// family and style move to their typographic menu names first. Of
// two faces of one family with the same style (ASCII case-insensitive) the
// one whose weight and italic flag match the style wins, then the higher
// version (`versionOf`, asked only for such pairs from different files),
// then the first found; the winner takes the place of the first.
std::vector<FontFamily> groupFamilies(const std::vector<FontFace>& faces,
                                      FaceVersion (*versionOf)(const FontFace&) = readFaceVersion);

// Font cache file ("fontcache-v4.tsv"): one line per face, eight tab-separated
// fields: path, mtime, size, index, weight, italic (0/1), family, style; a
// face with a typographic menu name of its own adds it as two more fields.
// Lines of four fields that start with "#font" remember a family's "Font"
// identifiers: "#font", family, identifier, earlier identifier (0: none).
// Readers of earlier versions skip them, as every line of another shape.
struct CachedFace {
    int64_t mtime = 0;
    int64_t size = 0;
    FontFace face;
};
// "Morvo/fontcache-v4.tsv" below the roaming application-data folder (below
// the current folder when that folder is unknown).
std::string fontCachePath();
// The file of the version before `cachePath`'s when `cachePath` is named as
// fontCachePath() names it ("fontcache-v3.tsv" beside it), else "". Its faces
// are reused when the file itself is missing; it is never written.
std::string earlierFontCachePath(const std::string& cachePath);
// The cached faces by font path, in file order. A missing, unreadable or
// over-32-MiB file gives an empty map; damaged lines are skipped one by one.
std::map<std::string, std::vector<CachedFace>> loadFontCache(const std::string& cachePath);
// The same from the file's text: damaged lines are skipped one by one.
std::map<std::string, std::vector<CachedFace>> parseFontCache(const std::string& text);
// The remembered "Font" identifiers in the file's text, in file order;
// lines whose identifiers are not whole numbers of their ranges are skipped.
std::vector<HeldFontValue> parseHeldFontValues(const std::string& text);
// Both, from the file: false when it could not be read (missing, unreadable
// or over 32 MiB).
bool loadFontCacheFile(const std::string& cachePath, std::map<std::string, std::vector<CachedFace>>& faces,
                       std::vector<HeldFontValue>& held);
// Replaces the cache file atomically with one line per face, then one per
// held family; `found` maps each font path to the (mtime, size) it was found
// with. False when the file could not be written (the old file, if any,
// stays whole).
bool saveFontCache(const std::string& cachePath, const std::vector<FontFace>& faces,
                   const std::map<std::string, std::pair<int64_t, int64_t>>& found,
                   const std::vector<HeldFontValue>& held = {});

} // namespace kt::fonts
