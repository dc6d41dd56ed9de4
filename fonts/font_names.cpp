// Reader of the family name, style name, weight and italic flag of the faces
// in a TrueType/OpenType file or collection. It reads a handful of small
// ranges instead of the whole file and checks every offset and count it takes
// from the file against what was actually read.
#include "fonts/catalogue.h"
#include "fonts/big_endian.h"

#include "support/files.h"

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

// Reads the names of the face whose table directory starts at `dirOffset`
// into `face`; false when the face has no usable family name.
bool readFaceNames(const RangeReader& read, uint64_t dirOffset, FontFace& face) {
    std::vector<uint8_t> buf;
    if (!read(dirOffset, 12, buf)) return false;
    const uint32_t tableCount = be16(&buf[4]);
    if (tableCount < 1 || tableCount > kMaxTables) return false;
    if (!read(dirOffset + 12, tableCount * 16, buf)) return false;

    uint32_t nameOffset = 0, nameLength = 0, os2Offset = 0, os2Length = 0;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint8_t* record = &buf[size_t(i) * 16];
        if (std::memcmp(record, "name", 4) == 0) {
            nameOffset = be32(record + 8);
            nameLength = be32(record + 12);
        } else if (std::memcmp(record, "OS/2", 4) == 0) {
            os2Offset = be32(record + 8);
            os2Length = be32(record + 12);
        }
    }
    if (nameOffset == 0 || nameLength < kMinNameTable || nameLength > kMaxNameTable) return false;
    std::vector<uint8_t> table;
    if (!read(nameOffset, nameLength, table)) return false;

    const size_t size = table.size();
    const uint32_t recordCount = be16(&table[2]);
    const size_t storage = be16(&table[4]);
    std::string family[kSlotCount], style[kSlotCount];
    for (uint32_t i = 0; i < recordCount; ++i) {
        const size_t at = 6 + 12 * size_t(i);
        if (at + 12 > size) break;
        const uint8_t* r = &table[at];
        const uint16_t nameId = be16(r + 6);
        if (nameId != 1 && nameId != 2) continue;
        const int slot = slotOf(be16(r), be16(r + 2), be16(r + 4));
        if (slot < 0) continue;
        std::string& target = nameId == 1 ? family[slot] : style[slot];
        if (!target.empty()) continue;
        const size_t length = be16(r + 8);
        const size_t start = storage + be16(r + 10);
        if (start + length > size) continue;
        target = slot == kSlotMacRoman ? printableAscii(&table[start], length)
                                       : decodeUtf16Be(&table[start], length);
    }
    face.family = firstFilled(family);
    if (face.family.empty()) return false;
    face.style = firstFilled(style);
    if (face.style.empty()) face.style = "Regular";

    face.weight = 400;
    face.italic = false;
    if (os2Offset != 0 && os2Length >= kOs2Bytes && read(os2Offset, kOs2Bytes, buf)) {
        face.weight = be16(&buf[4]);
        face.italic = (be16(&buf[62]) & 1) != 0;
    }
    // The style name overrides a missing italic bit, and repairs a weight
    // class outside the range OS/2 allows (some old fonts carry 0 or 5000).
    const std::string lowerStyle = asciiLower(face.style);
    if (contains(lowerStyle, "italic") || contains(lowerStyle, "oblique")) face.italic = true;
    if (face.weight < 100 || face.weight > 1000) face.weight = contains(lowerStyle, "bold") ? 700 : 400;
    return true;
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
        if (readFaceNames(read, offsets[i], face)) faces.push_back(std::move(face));
    }
    return faces;
}

} // namespace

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
