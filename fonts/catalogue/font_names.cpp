// Reader of the family name, style name, weight and italic flag of the faces
// in a TrueType/OpenType file or collection. It reads a handful of small
// ranges instead of the whole file and checks every offset and count it takes
// from the file against what was actually read.
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/big_endian.h"

#include "support/files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace kt::fonts {

namespace {

// Reads exactly `count` bytes at `offset`; false when they are not all there.
using RangeReader = std::function<bool(uint64_t offset, uint32_t count, std::vector<uint8_t>& out)>;

constexpr uint32_t kMaxCollectionFaces = 64;
constexpr uint32_t kMaxTables = 200;
constexpr uint32_t kMinNameTable = 6;
constexpr uint32_t kMaxNameTable = 1u << 20;
constexpr uint32_t kOs2Bytes = 64;
// The part of `fvar` read: axes and the listed instances (a few hundred
// instances of a few axes are a few kilobytes).
constexpr uint64_t kMaxFvarBytes = 1u << 20;
// The part of `STAT` read, and the axis values looked at in it.
constexpr uint64_t kMaxStatBytes = 1u << 20;
constexpr uint32_t kMaxStatValues = 4096;

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// Platform 1 (Macintosh) names: only printable ASCII survives; the Mac Roman
// upper half would need a table and never matters for family matching.
std::string printableAscii(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i)
        if (data[i] >= 32 && data[i] <= 126) out += char(data[i]);
    return out;
}

// Candidate slots of one name, best first: Windows US English, Macintosh
// Roman English, any other Windows language or Unicode platform.
enum NameSlot { kSlotWindowsEnglish = 0, kSlotMacRoman = 1, kSlotOther = 2, kSlotCount = 3 };

int slotOf(uint16_t platform, uint16_t encoding, uint16_t language) {
    const bool windowsUnicode = platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10);
    if (windowsUnicode && language == 0x0409) return kSlotWindowsEnglish;
    if (platform == 1 && encoding == 0 && language == 0) return kSlotMacRoman;
    if (windowsUnicode || platform == 0) return kSlotOther;
    return -1;
}

std::string firstFilled(const std::string (&slots)[kSlotCount]) {
    for (const std::string& s : slots)
        if (!s.empty()) return trim(s);
    return {};
}

// The text of name `nameId` in a `name` table, by the same slot order as
// the family and style (empty when the table has none).
std::string nameText(const std::vector<uint8_t>& table, uint32_t nameId) {
    const size_t size = table.size();
    if (size < kMinNameTable) return {};
    const uint32_t recordCount = be16(&table[2]);
    const size_t storage = be16(&table[4]);
    std::string slots[kSlotCount];
    for (uint32_t i = 0; i < recordCount; ++i) {
        const size_t at = 6 + 12 * size_t(i);
        if (at + 12 > size) break;
        const uint8_t* r = &table[at];
        if (be16(r + 6) != nameId) continue;
        const int slot = slotOf(be16(r), be16(r + 2), be16(r + 4));
        if (slot < 0 || !slots[slot].empty()) continue;
        const size_t length = be16(r + 8);
        const size_t start = storage + be16(r + 10);
        if (start + length > size) continue;
        slots[slot] = slot == kSlotMacRoman ? printableAscii(&table[start], length)
                                            : decodeUtf16Be(&table[start], length);
    }
    return firstFilled(slots);
}

// The common name of a weight class, as the usWeightClass table lists them.
const char* weightName(int weight) {
    static const char* const names[] = {"Thin",     "ExtraLight", "Light",     "Regular", "Medium",
                                        "SemiBold", "Bold",       "ExtraBold", "Black"};
    return names[std::clamp((weight + 50) / 100, 1, 9) - 1];
}

bool isItalicWord(const std::string& word) {
    const std::string w = asciiLower(word);
    return w == "italic" || w == "oblique";
}

// The style axis values of `STAT`: for each design axis (by tag) the values
// that name a coordinate or a range of it. Only what the instance names need
// is kept: formats 1 and 3 (one value) and 2 (a range); format 4 (values of
// several axes at once) is left out.
struct StatNames {
    struct Value {
        double lo = 0, hi = 0;
        uint16_t nameId = 0;
        bool elidable = false;
    };
    struct Axis {
        uint32_t tag = 0;
        uint16_t ordering = 0;
        std::vector<Value> values;
    };
    std::vector<Axis> axes;
};

StatNames readStat(const RangeReader& read, uint32_t statOffset, uint32_t statLength) {
    StatNames stat;
    std::vector<uint8_t> t;
    if (statOffset == 0 || statLength < 18 || statLength > kMaxStatBytes || !read(statOffset, statLength, t))
        return stat;
    const uint32_t axisSize = be16(&t[4]), axisCount = be16(&t[6]), axesOffset = be32(&t[8]);
    const uint32_t valueCount = std::min<uint32_t>(be16(&t[12]), kMaxStatValues), valuesOffset = be32(&t[14]);
    if (axisSize < 8 || uint64_t(axesOffset) + uint64_t(axisCount) * axisSize > t.size()) return stat;
    for (uint32_t a = 0; a < axisCount; ++a) {
        const uint8_t* r = &t[axesOffset + size_t(a) * axisSize];
        stat.axes.push_back({be32(r), uint16_t(be16(r + 6)), {}});
    }
    if (uint64_t(valuesOffset) + uint64_t(valueCount) * 2 > t.size()) return stat;
    for (uint32_t v = 0; v < valueCount; ++v) {
        const uint64_t at = uint64_t(valuesOffset) + be16(&t[valuesOffset + size_t(v) * 2]);
        if (at + 12 > t.size()) continue;
        const uint8_t* r = &t[at];
        const uint32_t format = be16(r), axis = be16(r + 2);
        if ((format < 1 || format > 3) || axis >= stat.axes.size()) continue;
        StatNames::Value value;
        value.nameId = uint16_t(be16(r + 6));
        value.elidable = (be16(r + 4) & 0x0002) != 0; // ELIDABLE_AXIS_VALUE_NAME
        value.lo = value.hi = int32_t(be32(r + 8)) / 65536.0;
        if (format == 2) {
            if (at + 20 > t.size()) continue;
            value.lo = int32_t(be32(r + 12)) / 65536.0;
            value.hi = int32_t(be32(r + 16)) / 65536.0;
        }
        stat.axes[axis].values.push_back(value);
    }
    return stat;
}

// The style name `STAT` gives the instance at `coords` (one value per
// `fvar` axis, `tags` in the same order): the names of the matching axis
// values in the axes' STAT order, elidable ones left out ("Regular" when all
// are). Empty when an axis value that matches has no name in `names`, or
// when no axis has a matching value.
std::string statStyleName(const StatNames& stat, const std::vector<uint32_t>& tags,
                          const std::vector<double>& coords, const std::vector<uint8_t>& names) {
    std::vector<std::pair<uint16_t, std::string>> words;
    bool matched = false;
    for (const StatNames::Axis& axis : stat.axes) {
        const auto tag = std::find(tags.begin(), tags.end(), axis.tag);
        if (tag == tags.end()) continue;
        const double c = coords[size_t(tag - tags.begin())];
        for (const StatNames::Value& v : axis.values) {
            if (c < v.lo - 1e-4 || c > v.hi + 1e-4) continue;
            matched = true;
            const std::string text = nameText(names, v.nameId);
            if (text.empty()) return {};
            if (!v.elidable) words.emplace_back(axis.ordering, text);
            break;
        }
    }
    if (!matched) return {};
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string style;
    for (const auto& w : words) style += style.empty() ? w.second : " " + w.second;
    return style.empty() ? "Regular" : style;
}

// A name reduced to what tells two spellings apart: ASCII letters lower-cased
// and digits (and every non-ASCII byte) kept, blanks, hyphens and the rest
// dropped ("OpenSans-Bold" and "Open Sans Bold" are the same name).
std::string nameKey(const std::string& s) {
    std::string out;
    for (char c : s) {
        const unsigned char u = (unsigned char)c;
        if (u >= 0x80 || (u >= '0' && u <= '9'))
            out += c;
        else if (u >= 'A' && u <= 'Z')
            out += char(u - 'A' + 'a');
        else if (u >= 'a' && u <= 'z')
            out += c;
    }
    return out;
}

// True when the full name (ID 4) is the family followed by the style, or
// the family alone (as for many Regular, Book or Roman faces).
bool fullNameIs(const std::string& full, const std::string& family, const std::string& style) {
    const std::string k = nameKey(full);
    return k == nameKey(family + style) || k == nameKey(family);
}

// Named instances of a variable face, as `fvar` lists them. Each becomes a
// face whose index carries the instance (see namedInstanceOf), named the way
// Windows lists instances: a style other than Regular, Bold, Italic or Bold
// Italic moves into the family ("Thin Italic" of "Inter" is "Inter Thin",
// "Italic"). Weight and italic come from the instance's `wght`, `ital` and
// `slnt` coordinates. An instance whose name the `name` table lacks is named
// by `STAT`'s axis values, else by its coordinates. At most
// kMaxNamedInstances are listed.
void readNamedInstances(const RangeReader& read, uint32_t fvarOffset, uint32_t fvarLength,
                        const StatNames& stat, const std::vector<uint8_t>& names, const FontFace& base,
                        std::vector<FontFace>& out) {
    std::vector<uint8_t> head;
    if (fvarOffset == 0 || fvarLength < 16 || !read(fvarOffset, 16, head)) return;
    const uint32_t axesOffset = be16(&head[4]), axisCount = be16(&head[8]), axisSize = be16(&head[10]);
    const uint32_t instanceSize = be16(&head[14]);
    if (axisCount == 0 || axisSize < 20 || instanceSize < 4 + 4 * axisCount) return;
    const uint64_t axesEnd = uint64_t(axesOffset) + uint64_t(axisCount) * axisSize;
    const uint64_t room = std::min<uint64_t>(fvarLength, kMaxFvarBytes);
    if (axesEnd > room) return;
    // The declared instances that the table holds, at most kMaxNamedInstances.
    const uint32_t instanceCount =
        uint32_t(std::min<uint64_t>({be16(&head[12]), kMaxNamedInstances, (room - axesEnd) / instanceSize}));
    if (instanceCount == 0) return;
    const uint64_t needed = axesEnd + uint64_t(instanceCount) * instanceSize;
    std::vector<uint8_t> fvar;
    if (!read(fvarOffset, uint32_t(needed), fvar)) return;

    struct Axis {
        uint32_t tag;
        double lo, hi;
    };
    std::vector<Axis> axes;
    for (uint32_t a = 0; a < axisCount; ++a) {
        const uint8_t* r = &fvar[axesOffset + size_t(a) * axisSize];
        const double lo = int32_t(be32(r + 4)) / 65536.0, def = int32_t(be32(r + 8)) / 65536.0,
                     hi = int32_t(be32(r + 12)) / 65536.0;
        axes.push_back({be32(r), std::min(lo, def), std::max(hi, def)});
    }
    std::string family = nameText(names, 16); // the typographic family, when the face has one
    if (family.empty()) family = base.family;

    const size_t first = size_t(axesOffset) + size_t(axisCount) * axisSize;
    for (uint32_t i = 0; i < instanceCount; ++i) {
        const uint8_t* r = &fvar[first + size_t(i) * instanceSize];
        int weight = 400;
        bool italic = false;
        std::vector<uint32_t> tags;
        std::vector<double> coords;
        for (uint32_t a = 0; a < axisCount; ++a) {
            const double v = std::clamp(int32_t(be32(r + 4 + 4 * a)) / 65536.0, axes[a].lo, axes[a].hi);
            tags.push_back(axes[a].tag);
            coords.push_back(v);
            if (axes[a].tag == 0x77676874) // 'wght'
                weight = std::clamp(int(std::lround(v)), 100, 1000);
            else if (axes[a].tag == 0x6974616C) // 'ital'
                italic = italic || v >= 0.5;
            else if (axes[a].tag == 0x736C6E74) // 'slnt'
                italic = italic || v != 0.0;
        }
        std::string subfamily = nameText(names, be16(r));
        // A name ID the table lacks: the name STAT's axis values give, else
        // the name the coordinates give.
        if (subfamily.empty()) subfamily = statStyleName(stat, tags, coords, names);
        if (subfamily.empty())
            subfamily = weight == 400 && italic ? "Italic"
                                                : std::string(weightName(weight)) + (italic ? " Italic" : "");

        const MenuName menu = windowsMenuName(family, subfamily);
        FontFace face = base;
        face.index = int32_t(uint32_t(base.index) | ((i + 1) << 16));
        face.family = menu.family;
        face.style = menu.style;
        face.weight = weight;
        face.italic = italic || menu.italic;
        face.typoFamily.clear();
        face.typoStyle.clear();
        out.push_back(std::move(face));
    }
}

// Reads the face whose table directory starts at `dirOffset`: its names into
// a copy of `base`, appended to `out`; a variable face with named instances
// gives one face per instance instead. Nothing is appended when the face has
// no usable family name.
void readFace(const RangeReader& read, uint64_t dirOffset, const FontFace& base, std::vector<FontFace>& out) {
    std::vector<uint8_t> buf;
    if (!read(dirOffset, 12, buf)) return;
    const uint32_t tableCount = be16(&buf[4]);
    if (tableCount < 1 || tableCount > kMaxTables) return;
    if (!read(dirOffset + 12, tableCount * 16, buf)) return;

    uint32_t nameOffset = 0, nameLength = 0, os2Offset = 0, os2Length = 0, fvarOffset = 0, fvarLength = 0;
    uint32_t statOffset = 0, statLength = 0;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint8_t* record = &buf[size_t(i) * 16];
        if (std::memcmp(record, "name", 4) == 0) {
            nameOffset = be32(record + 8);
            nameLength = be32(record + 12);
        } else if (std::memcmp(record, "OS/2", 4) == 0) {
            os2Offset = be32(record + 8);
            os2Length = be32(record + 12);
        } else if (std::memcmp(record, "fvar", 4) == 0) {
            fvarOffset = be32(record + 8);
            fvarLength = be32(record + 12);
        } else if (std::memcmp(record, "STAT", 4) == 0) {
            statOffset = be32(record + 8);
            statLength = be32(record + 12);
        }
    }
    if (nameOffset == 0 || nameLength < kMinNameTable || nameLength > kMaxNameTable) return;
    std::vector<uint8_t> table;
    if (!read(nameOffset, nameLength, table)) return;

    FontFace face = base;
    face.family = nameText(table, 1);
    if (face.family.empty()) return;
    face.style = nameText(table, 2);
    if (face.style.empty()) face.style = "Regular";

    face.weight = 400;
    face.italic = false;
    if (os2Offset != 0 && os2Length >= kOs2Bytes && read(os2Offset, kOs2Bytes, buf)) {
        face.weight = be16(&buf[4]);
        face.italic = (be16(&buf[62]) & 1) != 0;
    }
    // The typographic names, in the form a Windows menu lists them. They
    // name the face when its legacy names contradict its full name (a face
    // that calls itself "B612" "Regular" and in full "B612 Mono Italic");
    // otherwise they are kept for grouping, which moves the face to them
    // when a face of another design claims the same legacy names.
    const std::string typoFamily = nameText(table, 16), typoStyle = nameText(table, 17);
    if (!typoFamily.empty() || !typoStyle.empty()) {
        const MenuName menu = windowsMenuName(typoFamily.empty() ? face.family : typoFamily,
                                              typoStyle.empty() ? face.style : typoStyle);
        if (menu.family != face.family || menu.style != face.style) {
            // The full name must side with the typographic names against
            // the legacy ones; without a full name the legacy names stand.
            const std::string full = nameText(table, 4);
            const std::string typoF = typoFamily.empty() ? face.family : typoFamily,
                              typoS = typoStyle.empty() ? face.style : typoStyle;
            if (!full.empty() && !fullNameIs(full, face.family, face.style) &&
                (fullNameIs(full, typoF, typoS) || fullNameIs(full, menu.family, menu.style))) {
                face.family = menu.family;
                face.style = menu.style;
            } else {
                face.typoFamily = menu.family;
                face.typoStyle = menu.style;
            }
        }
    }
    // The style name overrides a missing italic bit, and repairs a weight
    // class outside the range OS/2 allows (some old fonts carry 0 or 5000).
    const std::string lowerStyle = asciiLower(face.style);
    if (contains(lowerStyle, "italic") || contains(lowerStyle, "oblique")) face.italic = true;
    if (face.weight < 100 || face.weight > 1000) face.weight = contains(lowerStyle, "bold") ? 700 : 400;
    // A face named plainly Bold whose weight class says otherwise (400, or a
    // class on another scale) is the family's Bold all the same, unless its
    // full name says it is no bold face at all (its legacy name is wrong).
    const bool plainBold =
        lowerStyle == "bold" || lowerStyle == "bold italic" || lowerStyle == "bold oblique";
    if (plainBold && face.weight < 600) {
        const std::string full = nameKey(nameText(table, 4));
        if (full.empty() || full.find("bold") != std::string::npos) face.weight = 700;
    }

    const size_t before = out.size();
    // STAT names only the instances whose own name is missing; it is read
    // for variable faces alone.
    const StatNames stat = fvarOffset ? readStat(read, statOffset, statLength) : StatNames{};
    readNamedInstances(read, fvarOffset, fvarLength, stat, table, face, out);
    // A variable face without named instances is listed as its default.
    if (out.size() == before) out.push_back(std::move(face));
}

std::vector<FontFace> readFaces(const RangeReader& read, const std::string& path) {
    std::vector<FontFace> faces;
    std::vector<uint8_t> head;
    if (!read(0, 12, head)) return faces;

    std::vector<uint32_t> offsets;
    if (std::memcmp(head.data(), "ttcf", 4) == 0) {
        const uint32_t count = be32(&head[8]);
        if (count < 1 || count > kMaxCollectionFaces) return faces;
        std::vector<uint8_t> table;
        if (!read(12, count * 4, table)) return faces;
        for (uint32_t i = 0; i < count; ++i) offsets.push_back(be32(&table[size_t(i) * 4]));
    } else if (std::memcmp(head.data(), "\x00\x01\x00\x00", 4) == 0 ||
               std::memcmp(head.data(), "OTTO", 4) == 0 || std::memcmp(head.data(), "true", 4) == 0) {
        offsets.push_back(0);
    } else {
        return faces;
    }

    for (size_t i = 0; i < offsets.size(); ++i) {
        FontFace face;
        face.path = path;
        face.index = int32_t(i);
        readFace(read, offsets[i], face, faces);
    }
    return faces;
}

// The style words a style name may run together without blanks
// ("BoldOblique", "SemiBoldItalic", "ExtraLightOblique"), lower-cased. A
// weight with its prefix ("semibold") is one word, as fonts write it.
const char* const kStyleWords[] = {
    "thin",           "hairline",       "extralight", "ultralight",   "semilight",     "demilight",
    "light",          "book",           "regular",    "normal",       "medium",        "semibold",
    "demibold",       "bold",           "extrabold",  "ultrabold",    "heavy",         "black",
    "extrablack",     "ultrablack",     "italic",     "oblique",      "condensed",     "semicondensed",
    "extracondensed", "ultracondensed", "expanded",   "semiexpanded", "extraexpanded", "ultraexpanded",
    "extended",       "narrow",         "wide",       "compressed",
};

// `word` (no blanks) cut into style words, as spelled, when it is made of two
// or more of them (with or without a hyphen or underscore between): the
// fewest words that cover it. Empty when it is not.
std::vector<std::string> styleWordsOf(const std::string& word) {
    const std::string lower = asciiLower(word);
    const size_t n = lower.size();
    // fewest[i]: fewest words covering lower[0, i); from[i]: where the last began.
    constexpr size_t kNone = SIZE_MAX;
    std::vector<size_t> fewest(n + 1, kNone), from(n + 1, 0);
    fewest[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        if (fewest[i] == kNone) continue;
        // A separator after a word belongs to it.
        if (i > 0 && (lower[i] == '-' || lower[i] == '_')) {
            if (fewest[i] < fewest[i + 1]) {
                fewest[i + 1] = fewest[i];
                from[i + 1] = from[i];
            }
            continue;
        }
        for (const char* w : kStyleWords) {
            const size_t len = std::strlen(w);
            if (lower.compare(i, len, w) != 0 || fewest[i] + 1 >= fewest[i + len]) continue;
            fewest[i + len] = fewest[i] + 1;
            from[i + len] = i;
        }
    }
    if (fewest[n] == kNone || fewest[n] < 2) return {};
    std::vector<std::string> words;
    for (size_t end = n; end > 0;) {
        const size_t start = from[end];
        std::string w = word.substr(start, end - start);
        while (!w.empty() && (w.back() == '-' || w.back() == '_')) w.pop_back();
        words.push_back(w);
        end = start;
    }
    std::reverse(words.begin(), words.end());
    return words;
}

} // namespace

std::string spacedStyle(const std::string& style) {
    std::string out;
    for (const std::string& word : split(style, ' ')) {
        if (word.empty()) continue;
        std::vector<std::string> words = styleWordsOf(word);
        if (words.empty()) {
            // A slope run onto a word of another kind ("CondItalic") still
            // names the slope.
            const std::string lower = asciiLower(word);
            for (const char* slope : {"italic", "oblique"}) {
                const size_t len = std::strlen(slope);
                if (lower.size() > len && lower.compare(lower.size() - len, len, slope) == 0) {
                    words = {word.substr(0, lower.size() - len), word.substr(lower.size() - len)};
                    break;
                }
            }
        }
        if (words.empty()) words = {word};
        for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    }
    return out.empty() ? style : out;
}

std::string slopeOf(const std::string& style) {
    for (const std::string& word : split(spacedStyle(style), ' '))
        if (isItalicWord(word)) return asciiLower(word);
    return {};
}

MenuName windowsMenuName(const std::string& family, const std::string& subfamily) {
    MenuName menu;
    menu.family = family;
    bool bold = false;
    std::string slope, previous;
    for (const std::string& word : split(spacedStyle(subfamily), ' ')) {
        if (word.empty()) continue;
        const std::string w = asciiLower(word);
        // "Semi Bold", "Extra Bold": a weight of its own, not Bold.
        const bool weightPrefix =
            previous == "semi" || previous == "demi" || previous == "extra" || previous == "ultra";
        previous = w;
        if (isItalicWord(word) && slope.empty())
            slope = word;
        else if (w == "bold" && !bold && !weightPrefix)
            bold = true;
        else if (w != "regular")
            menu.family += " " + word;
    }
    menu.style = bold ? "Bold" : "";
    if (!slope.empty()) menu.style += menu.style.empty() ? slope : " " + slope;
    if (menu.style.empty()) menu.style = "Regular";
    menu.italic = !slope.empty();
    return menu;
}

std::string decodeUtf16Be(const uint8_t* data, size_t size) {
    std::string out;
    const size_t units = size / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t unit = be16(data + 2 * i);
        if (unit < 32) continue;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const uint32_t low = be16(data + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, unit);
    }
    return out;
}

FaceVersion readFaceVersion(const FontFace& face) {
    FaceVersion version;
    uint64_t size = 0;
    if (!fileInfo(face.path, version.mtime, size)) version.mtime = 0;
    std::vector<uint8_t> buf;
    auto read = [&](uint64_t offset, uint32_t count) {
        return readFileRange(face.path, offset, count, buf) && buf.size() == count;
    };
    if (!read(0, 12)) return version;
    uint64_t dir = 0;
    if (std::memcmp(buf.data(), "ttcf", 4) == 0) {
        const uint32_t k = uint32_t(faceInFile(face.index));
        if (k >= be32(&buf[8]) || k >= kMaxCollectionFaces || !read(12 + 4ull * k, 4)) return version;
        dir = be32(buf.data());
        if (!read(dir, 12)) return version;
    }
    const uint32_t tableCount = be16(&buf[4]);
    if (tableCount < 1 || tableCount > kMaxTables || !read(dir + 12, tableCount * 16)) return version;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint8_t* record = &buf[size_t(i) * 16];
        if (std::memcmp(record, "head", 4) != 0) continue;
        const uint32_t offset = be32(record + 8);
        if (be32(record + 12) >= 8 && read(offset, 8)) version.revision = int32_t(be32(&buf[4]));
        break;
    }
    return version;
}

std::vector<FontFace> readFileFaces(const std::string& path) {
    return readFaces(
        [&path](uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
            return readFileRange(path, offset, count, out) && out.size() == count;
        },
        path);
}

std::vector<FontFace> readFontBytes(const uint8_t* data, size_t size, const std::string& path) {
    return readFaces(
        [data, size](uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
            out.clear();
            if (offset > size || count > size - offset) return false;
            out.assign(data + offset, data + offset + count);
            return true;
        },
        path);
}

} // namespace kt::fonts
