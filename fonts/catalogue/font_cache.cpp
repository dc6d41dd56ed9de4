// The font cache file: the faces read from each font file, remembered with
// the file's modification time and size so that an unchanged file is never
// opened again. Plain UTF-8, one face a line, eight tab-separated fields (ten
// for a face with a typographic menu name of its own).
#include "fonts/catalogue/catalogue.h"

#include "support/files.h"

#include <climits>
#include <cstring>

namespace kt::fonts {

namespace {

// A cache of a few thousand fonts is well under 1 MiB; anything past this
// limit is not ours and is ignored (and then replaced).
constexpr uint64_t kMaxCacheBytes = 32u << 20;
constexpr size_t kFieldCount = 8;
constexpr size_t kFieldCountWithTypographic = 10;
constexpr const char* kCacheFileName = "fontcache-v4.tsv";
constexpr const char* kEarlierCacheFileName = "fontcache-v3.tsv";
// A remembered "Font" identifier: the tag, family, identifier, earlier one.
constexpr const char* kHeldTag = "#font";
constexpr size_t kHeldFieldCount = 4;

// Decimal text to a number in [lo, hi]: leading blanks and one sign are
// allowed, conversion stops at the first other character, no digits gives 0.
// Values past the range stick at its end instead of wrapping.
int64_t parseDecimal(const std::string& text, int64_t lo, int64_t hi) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Magnitude limit: hi, or -lo for a negative value (as unsigned, so that
    // the smallest 64-bit value fits).
    const uint64_t limit = negative ? uint64_t(-(lo + 1)) + 1 : uint64_t(hi);
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    if (!negative) return int64_t(value);
    return value == 0 ? 0 : -int64_t(value - 1) - 1;
}

// Family and style names must stay on their line and in their field.
std::string fieldText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// A path is stored unchanged; one with a field or line separator in it (legal
// in POSIX file names) cannot be stored without changing its meaning.
bool storablePath(const std::string& path) {
    return path.find_first_of("\t\n\r") == std::string::npos;
}

std::string parentFolder(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return {};
    return path.substr(0, cut == 0 ? 1 : cut);
}

} // namespace

// The name carries the version of what the lines mean. Version 2 lines look
// like version 1 lines, but a face index may carry a named instance above
// its low 16 bits, and a variable font has one line per named instance: a
// version-1 file, which lists such a font as its default face alone, is
// left for the builds that wrote it, and every font is read once again.
// Version 3 adds the typographic menu name of a face whose legacy names
// contradict it; the names of such faces in a version-2 file are the legacy
// ones, so every font is read once again.
// Version 4 adds the lines that remember which family holds which "Font"
// identifier. Its face lines are version 3's: a version-3 file's faces are
// reused while no version-4 file exists. The version-3 file stays for the
// builds that read it; were they to rewrite a version-4 file, they would
// drop the remembered identifiers.
std::string fontCachePath() {
    return joinPath(joinPath(roamingAppDataFolder(), "Morvo"), kCacheFileName);
}

std::string earlierFontCachePath(const std::string& cachePath) {
    const size_t n = std::strlen(kCacheFileName);
    if (cachePath.size() < n || cachePath.compare(cachePath.size() - n, n, kCacheFileName) != 0) return {};
    const size_t folder = cachePath.size() - n;
    if (folder > 0 && cachePath[folder - 1] != '/' && cachePath[folder - 1] != '\\') return {};
    return cachePath.substr(0, folder) + kEarlierCacheFileName;
}

bool loadFontCacheFile(const std::string& cachePath, std::map<std::string, std::vector<CachedFace>>& faces,
                       std::vector<HeldFontValue>& held) {
    faces.clear();
    held.clear();
    std::vector<uint8_t> bytes;
    if (cachePath.empty() || !readFile(cachePath, bytes, kMaxCacheBytes)) return false;
    const std::string text(bytes.begin(), bytes.end());
    bytes = {};
    faces = parseFontCache(text);
    held = parseHeldFontValues(text);
    return true;
}

std::map<std::string, std::vector<CachedFace>> loadFontCache(const std::string& cachePath) {
    std::map<std::string, std::vector<CachedFace>> faces;
    std::vector<HeldFontValue> held;
    loadFontCacheFile(cachePath, faces, held);
    return faces;
}

std::vector<HeldFontValue> parseHeldFontValues(const std::string& text) {
    std::vector<HeldFontValue> held;
    for (const std::string& line : split(text, '\n')) {
        if (line.compare(0, std::strlen(kHeldTag), kHeldTag) != 0) continue;
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() != kHeldFieldCount || fields[0] != kHeldTag || fields[1].empty()) continue;
        // Whole numbers only, each in its range: anything else is damage.
        auto whole = [](const std::string& t, int64_t& out) {
            if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos)
                return false;
            out = parseDecimal(t, 0, INT64_MAX);
            return true;
        };
        int64_t value = 0, earlier = 0;
        if (!whole(fields[2], value) || !whole(fields[3], earlier)) continue;
        if (value > (int64_t(1) << 31) || familySlotOf(float(value)) < 0 || float(value) != double(value))
            continue;
        if (earlier != 0 && (earlier < kFamilyValueBase || earlier >= 2 * int64_t(kFamilyValueBase)))
            continue;
        held.push_back({fields[1], float(value), float(earlier)});
    }
    return held;
}

std::map<std::string, std::vector<CachedFace>> parseFontCache(const std::string& text) {
    std::map<std::string, std::vector<CachedFace>> cache;
    for (const std::string& line : split(text, '\n')) {
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() != kFieldCount && fields.size() != kFieldCountWithTypographic) continue;
        CachedFace entry;
        entry.mtime = parseDecimal(fields[1], INT64_MIN, INT64_MAX);
        entry.size = parseDecimal(fields[2], INT64_MIN, INT64_MAX);
        entry.face.path = fields[0];
        entry.face.index = int32_t(parseDecimal(fields[3], INT32_MIN, INT32_MAX));
        entry.face.weight = int32_t(parseDecimal(fields[4], INT32_MIN, INT32_MAX));
        entry.face.italic = fields[5] == "1";
        entry.face.family = fields[6];
        entry.face.style = fields[7];
        if (fields.size() == kFieldCountWithTypographic) {
            entry.face.typoFamily = fields[8];
            entry.face.typoStyle = fields[9];
        }
        cache[fields[0]].push_back(std::move(entry));
    }
    return cache;
}

bool saveFontCache(const std::string& cachePath, const std::vector<FontFace>& faces,
                   const std::map<std::string, std::pair<int64_t, int64_t>>& found,
                   const std::vector<HeldFontValue>& held) {
    if (cachePath.empty()) return false;
    std::string text;
    text.reserve(faces.size() * 96);
    for (const FontFace& face : faces) {
        // Left out, such a file is read again at every start: slower, but the
        // other lines stay intact.
        if (!storablePath(face.path)) continue;
        const auto file = found.find(face.path);
        const std::pair<int64_t, int64_t> stamp =
            file != found.end() ? file->second : std::pair<int64_t, int64_t>{};
        text += face.path;
        text += '\t' + std::to_string(stamp.first);
        text += '\t' + std::to_string(stamp.second);
        text += '\t' + std::to_string(face.index);
        text += '\t' + std::to_string(face.weight);
        text += face.italic ? "\t1\t" : "\t0\t";
        text += fieldText(face.family);
        text += '\t';
        text += fieldText(face.style);
        if (!face.typoFamily.empty()) {
            text += '\t';
            text += fieldText(face.typoFamily);
            text += '\t';
            text += fieldText(face.typoStyle);
        }
        text += '\n';
    }
    for (const HeldFontValue& h : held) {
        text += kHeldTag;
        text += '\t' + fieldText(h.family);
        text += '\t' + std::to_string(int64_t(h.value));
        text += '\t' + std::to_string(int64_t(h.earlier));
        text += '\n';
    }
    const std::string folder = parentFolder(cachePath);
    if (!folder.empty()) makeDirs(folder);
    return writeFileAtomic(cachePath, text);
}

} // namespace kt::fonts
