// The font scan, the grouping of faces into families, and the look-ups the
// plugin and the strip builder make on the process-wide family list.
#include "fonts/catalogue/catalogue.h"

#include "fonts/face/last_resort.h"

#include "support/files.h"
#include "support/hash.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace kt::fonts {

namespace {

// Font folders hold vendor and language sub-folders; four levels below a root
// cover every real layout and bound the walk through symbolic-link loops.
constexpr int kMaxFolderDepth = 4;

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

bool hasFontExtension(const std::string& name) {
    if (name.size() <= 4) return false;
    const std::string ext = asciiLower(name.substr(name.size() - 4));
    return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

// Depth first, in listing order; a path met twice is kept once.
void collectFonts(const std::string& folder, int depth, std::vector<FoundFile>& out,
                  std::unordered_set<std::string>& seen) {
    for (const DirEntry& entry : listDir(folder)) {
        const std::string path = joinPath(folder, entry.name);
        if (entry.isDir) {
            if (depth < kMaxFolderDepth) collectFonts(path, depth + 1, out, seen);
            continue;
        }
        if (!hasFontExtension(entry.name) || !seen.insert(path).second) continue;
        out.push_back({path, entry.mtime, int64_t(entry.size)});
    }
}

bool cacheMatches(const std::vector<CachedFace>& cached, const FoundFile& file) {
    if (cached.empty()) return false;
    return std::all_of(cached.begin(), cached.end(),
                       [&](const CachedFace& c) { return c.mtime == file.mtime && c.size == file.size; });
}

// The faces, with those whose legacy family and style another design also
// claims moved to their typographic menu names. Faces that share a family
// and style are one design when their typographic names agree too (or
// neither has any); those are duplicates, decided between later.
std::vector<FontFace> separateDesigns(const std::vector<FontFace>& faces) {
    auto nameOf = [](const FontFace& f) { return asciiLower(f.family) + '\t' + asciiLower(f.style); };
    auto designOf = [](const FontFace& f) {
        return f.typoFamily.empty() ? std::string()
                                    : asciiLower(f.typoFamily) + '\t' + asciiLower(f.typoStyle);
    };
    std::map<std::string, std::vector<std::string>> designs;
    for (const FontFace& f : faces) {
        std::vector<std::string>& seen = designs[nameOf(f)];
        const std::string d = designOf(f);
        if (std::find(seen.begin(), seen.end(), d) == seen.end()) seen.push_back(d);
    }
    std::vector<FontFace> out = faces;
    for (FontFace& f : out) {
        if (f.typoFamily.empty() || designs[nameOf(f)].size() < 2) continue;
        f.family = f.typoFamily;
        f.style = f.typoStyle;
    }
    return out;
}

} // namespace

ScanResult scanFonts(const std::vector<std::string>& folders, const std::string& cachePath) {
    const double start = steadySeconds();
    ScanResult result;

    std::unordered_set<std::string> seen;
    for (const std::string& folder : folders) collectFonts(folder, 0, result.files, seen);

    // The cache file; while it does not exist, the faces of the version
    // before it, which has no identifiers to remember.
    std::map<std::string, std::vector<CachedFace>> cache;
    std::vector<HeldFontValue> held;
    const bool cacheRead = !cachePath.empty() && loadFontCacheFile(cachePath, cache, held);
    if (!cacheRead && !cachePath.empty() && !earlierFontCachePath(cachePath).empty())
        cache = loadFontCache(earlierFontCachePath(cachePath));

    std::vector<FontFace> faces;
    bool changed = false;
    for (const FoundFile& file : result.files) {
        const auto cached = cache.find(file.path);
        if (cached != cache.end() && cacheMatches(cached->second, file)) {
            for (const CachedFace& c : cached->second) faces.push_back(c.face);
            continue;
        }
        std::vector<FontFace> read = readFileFaces(file.path);
        faces.insert(faces.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
        changed = true;
    }

    result.families = groupFamilies(faces);
    std::vector<std::string> names;
    names.reserve(result.families.size());
    for (const FontFamily& family : result.families) names.push_back(family.name);
    result.values = assignFamilyValues(names, held);
    for (const std::string& line : result.values.collisions) logMessage("Quarnix: %s", line.c_str());

    // Removed files show up only as a different path count.
    const bool heldChanged =
        result.values.held.size() != held.size() ||
        !std::equal(held.begin(), held.end(), result.values.held.begin(),
                    [](const HeldFontValue& a, const HeldFontValue& b) {
                        return a.family == b.family && a.value == b.value && a.earlier == b.earlier;
                    });
    if (!cachePath.empty() && (changed || !cacheRead || heldChanged || result.files.size() != cache.size())) {
        std::map<std::string, std::pair<int64_t, int64_t>> found;
        for (const FoundFile& file : result.files) found[file.path] = {file.mtime, file.size};
        result.cacheWritten = saveFontCache(cachePath, faces, found, result.values.held);
    }

    logMessage("Quarnix: %d font families (%d files) in %.0f ms", int(result.families.size()),
               int(result.files.size()), (steadySeconds() - start) * 1000.0);
    return result;
}

bool styleMatchesFace(const FontFace& face) {
    const std::string s = asciiLower(face.style);
    const bool saysItalic = contains(s, "italic") || contains(s, "oblique");
    if (face.italic != saysItalic) return false;
    // Only the four basic styles name a weight class.
    int expected = 0;
    if (s == "regular" || s == "italic" || s == "oblique")
        expected = 400;
    else if (s == "bold" || s == "bold italic" || s == "bold oblique")
        expected = 700;
    return expected == 0 || std::abs(face.weight - expected) < 100;
}

namespace {

// Styles that name the regular face of a family: such a face keeps its
// family when its neighbours move out.
bool regularStyle(const std::string& style) {
    const std::string s = asciiLower(style);
    return s == "regular" || s == "book" || s == "roman" || s == "normal" || s == "plain" || s == "standard";
}

// Groups faces into families by name; of two faces of one family with the
// same style, the one that fits its style best wins (see groupFamilies).
std::map<std::string, FontFamily> groupByName(const std::vector<FontFace>& faces,
                                              FaceVersion (*versionOf)(const FontFace&)) {
    // std::string compares as unsigned bytes, so the map is in byte order of
    // the lower-cased names, a prefix before its extensions.
    std::map<std::string, FontFamily> byKey;
    // Per family key: the position of each style (lower-cased) among its
    // faces, so that a family of thousands of faces groups in linear time.
    std::unordered_map<std::string, std::unordered_map<std::string, size_t>> styles;
    for (const FontFace& face : faces) {
        // Dot-named families are system UI faces; LastResort holds only
        // placeholder glyphs. Neither is a font a user would pick.
        if (face.family.empty() || face.family[0] == '.' || contains(face.family, "LastResort")) continue;
        const std::string key = asciiLower(face.family);
        auto [it, created] = byKey.try_emplace(key);
        FontFamily& family = it->second;
        if (created) family.name = face.family;
        const auto [at, isNew] = styles[key].try_emplace(asciiLower(face.style), family.faces.size());
        if (isNew) {
            family.faces.push_back(face);
            continue;
        }
        const auto known = family.faces.begin() + std::ptrdiff_t(at->second);
        const bool matches = styleMatchesFace(face), knownMatches = styleMatchesFace(*known);
        if (matches != knownMatches) {
            if (matches) *known = face;
            continue;
        }
        // Two faces of one file share their version: the first stays.
        if (known->path != face.path && versionOf && versionOf(*known) < versionOf(face)) *known = face;
    }
    return byKey;
}

// True when some face of the family is not what any "Font Style" choice
// picks.
bool hasUnreachableFace(const FontFamily& family) {
    if (family.faces.size() <= 1) return false;
    std::vector<const FontFace*> reached;
    for (int style = kStyleRegular; style <= kStyleBoldItalic; ++style)
        reached.push_back(bestFace(family, style));
    return std::any_of(family.faces.begin(), family.faces.end(), [&](const FontFace& f) {
        return std::find(reached.begin(), reached.end(), &f) == reached.end();
    });
}

} // namespace

std::vector<FontFamily> groupFamilies(const std::vector<FontFace>& faces,
                                      FaceVersion (*versionOf)(const FontFace&)) {
    // Style words run together ("BoldOblique", "LightOblique") are set
    // apart first, so that every rule below reads them as words.
    std::vector<FontFace> spaced = faces;
    for (FontFace& face : spaced) {
        face.style = spacedStyle(face.style);
        if (!face.typoStyle.empty()) face.typoStyle = spacedStyle(face.typoStyle);
    }
    std::map<std::string, FontFamily> byKey = groupByName(separateDesigns(spaced), versionOf);
    // A family whose faces the four "Font Style" choices cannot all reach
    // (a Light, a Medium and a SemiBold beside the Regular and Bold of one
    // legacy family) is split as a Windows menu splits it: the words of a
    // style other than Regular, Bold and Italic join the family ("Cabin"
    // "Medium Italic" becomes "Cabin Medium" "Italic"). A family with two
    // slopes (Italic and Oblique faces) keeps its Italic faces; the Oblique
    // ones form a family of their own ("Kinnari Oblique", "Bold Oblique").
    bool moved = false;
    std::vector<FontFace> regrouped;
    for (auto& entry : byKey) {
        const size_t first = regrouped.size();
        for (const FontFace& face : entry.second.faces) regrouped.push_back(face);
        if (!hasUnreachableFace(entry.second)) continue;
        // The menu family each face goes to, and the slopes each menu family
        // then holds.
        std::vector<MenuName> menus;
        std::map<std::string, std::pair<bool, bool>> slopes; // italic, oblique
        for (const FontFace& face : entry.second.faces) {
            MenuName menu{face.family, face.style, face.italic};
            if (!regularStyle(face.style)) menu = windowsMenuName(face.family, face.style);
            const std::string slope = slopeOf(face.style);
            std::pair<bool, bool>& held = slopes[asciiLower(menu.family)];
            held.first = held.first || slope == "italic";
            held.second = held.second || slope == "oblique";
            menus.push_back(std::move(menu));
        }
        for (size_t i = 0; i < menus.size(); ++i) {
            MenuName& menu = menus[i];
            const std::pair<bool, bool>& held = slopes[asciiLower(menu.family)];
            if (held.first && held.second && slopeOf(menu.style) == "oblique") {
                for (const std::string& word : split(menu.style, ' '))
                    if (asciiLower(word) == "oblique") menu.family += " " + word;
            }
            if (asciiLower(menu.family) == entry.first) continue;
            FontFace& face = regrouped[first + i];
            face.family = menu.family;
            face.style = menu.style;
            moved = true;
        }
    }
    if (moved) byKey = groupByName(regrouped, versionOf);
    std::vector<FontFamily> list;
    list.reserve(byKey.size());
    for (auto& entry : byKey) list.push_back(std::move(entry.second));
    return list;
}

uint32_t familyHash(const std::string& name) {
    uint32_t h = 2166136261u; // FNV-1a, 32 bits
    for (char c : asciiLower(name)) {
        h ^= (uint8_t)c;
        h *= 16777619u;
    }
    return (h ^ (h >> 23)) & (kFamilyValueBase - 1);
}

uint32_t familySlot(const std::string& name) {
    const std::string key = asciiLower(name);
    return uint32_t(fnv1a64(key.data(), key.size()) % kFamilySlots);
}

float familySlotValue(uint32_t slot) {
    slot %= kFamilySlots;
    const uint32_t mantissa = kFamilyValueBase + (slot & (kFamilyValueBase - 1));
    return std::ldexp(float(mantissa), int(1 + slot / kFamilyValueBase));
}

int64_t familySlotOf(float value) {
    if (!(value >= 16777216.f && value < 2147483648.f)) return -1;
    int exponent = 0;
    const float fraction =
        std::frexp(value, &exponent); // value = fraction * 2^exponent, fraction in [0.5, 1)
    // Every float of the range is a whole number with a 24-bit mantissa.
    const uint32_t mantissa = uint32_t(std::ldexp(fraction, 24));
    const int binade = exponent - 25; // 0 for [2^24, 2^25)
    return int64_t(binade) * kFamilyValueBase + (mantissa - kFamilyValueBase);
}

namespace {

// A family's name as the cache file keeps it (tabs and line breaks become
// blanks there), lower-cased: what the memory is matched by.
std::string heldKey(const std::string& name) {
    std::string key = asciiLower(name);
    for (char& c : key)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return key;
}

// One of the two identifier spaces: the slots of the current identifiers,
// or the 23-bit hashes of the earlier ones.
struct SlotSpace {
    uint32_t size;
    float (*valueOf)(uint32_t);
    const char* what; // as the log line names it
};

float earlierValue(uint32_t slot) {
    return float(kFamilyValueBase + (slot & (kFamilyValueBase - 1)));
}

int64_t earlierSlot(float value) {
    if (!(value >= float(kFamilyValueBase) && value < float(2 * kFamilyValueBase)) ||
        value != std::floor(value))
        return -1;
    return int64_t(value) - kFamilyValueBase;
}

// Gives every name of `order` a slot of `space`: the remembered one (`held`,
// -1 for none) when no earlier name took it, else its home slot or the next
// free one. `reserved` holds the slots of remembered families not installed
// now, with their names. Returns the slots, one per name.
std::vector<uint32_t> assignSlots(const std::vector<std::string>& names, const std::vector<size_t>& order,
                                  const std::vector<int64_t>& held, const std::vector<uint32_t>& home,
                                  std::unordered_map<uint32_t, std::string> taken, const SlotSpace& space,
                                  std::vector<std::string>& collisions) {
    std::vector<uint32_t> slots(names.size());
    std::vector<bool> done(names.size(), false);
    for (size_t i : order) {
        if (held[i] < 0 || !taken.emplace(uint32_t(held[i]), names[i]).second) continue;
        slots[i] = uint32_t(held[i]);
        done[i] = true;
    }
    for (size_t i : order) {
        if (done[i]) continue;
        uint32_t slot = home[i] % space.size;
        auto at = taken.find(slot);
        if (at != taken.end()) {
            const std::string holder = at->second;
            while (taken.count(slot)) slot = (slot + 1) % space.size;
            char line[1024];
            std::snprintf(line, sizeof line,
                          "the font families \"%s\" and \"%s\" share %s %.0f; \"%s\" keeps it (it was "
                          "here first), \"%s\" takes %.0f",
                          holder.c_str(), names[i].c_str(), space.what,
                          (double)space.valueOf(home[i] % space.size), holder.c_str(), names[i].c_str(),
                          (double)space.valueOf(slot));
            collisions.push_back(line);
        }
        taken.emplace(slot, names[i]);
        slots[i] = slot;
    }
    return slots;
}

} // namespace

FamilyValues assignFamilyValues(const std::vector<std::string>& names, const std::vector<HeldFontValue>& held,
                                uint32_t (*slotOf)(const std::string&),
                                uint32_t (*earlierHash)(const std::string&)) {
    FamilyValues out;
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const std::string& n : names) keys.push_back(asciiLower(n));
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return keys[a] != keys[b] ? keys[a] < keys[b] : names[a] < names[b];
    });

    // The memory, by lower-cased name; the first line of a name counts.
    std::unordered_map<std::string, const HeldFontValue*> memory;
    for (const HeldFontValue& h : held) memory.emplace(heldKey(h.family), &h);
    std::vector<int64_t> heldSlot(names.size(), -1), heldEarlier(names.size(), -1);
    std::unordered_set<std::string> present;
    for (size_t i : order) {
        const std::string key = heldKey(names[i]);
        if (!present.insert(key).second) continue; // a second spelling of one name
        const auto m = memory.find(key);
        if (m == memory.end()) continue;
        heldSlot[i] = familySlotOf(m->second->value);
        heldEarlier[i] = earlierSlot(m->second->earlier);
    }
    // Remembered families not installed now keep their values from others,
    // as far as the memory's bound lets them stay.
    std::unordered_map<uint32_t, std::string> reserved, reservedEarlier;
    std::vector<const HeldFontValue*> absent;
    for (const HeldFontValue& h : held) {
        const std::string key = heldKey(h.family);
        if (present.count(key) || memory.at(key) != &h) continue;
        if (names.size() + absent.size() >= kMaxHeldFamilies) break;
        const int64_t slot = familySlotOf(h.value), earlier = earlierSlot(h.earlier);
        if (slot >= 0) reserved.emplace(uint32_t(slot), h.family);
        if (earlier >= 0) reservedEarlier.emplace(uint32_t(earlier), h.family);
        absent.push_back(&h);
    }

    std::vector<uint32_t> home(names.size()), earlierHome(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        home[i] = slotOf(names[i]) % kFamilySlots;
        earlierHome[i] = earlierHash(names[i]) & (kFamilyValueBase - 1);
    }
    static const SlotSpace current{kFamilySlots, familySlotValue, "the Font value"};
    static const SlotSpace before{kFamilyValueBase, earlierValue, "the earlier Font value"};
    const std::vector<uint32_t> slots =
        assignSlots(names, order, heldSlot, home, reserved, current, out.collisions);
    const std::vector<uint32_t> earlier =
        assignSlots(names, order, heldEarlier, earlierHome, reservedEarlier, before, out.collisions);

    out.values.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        out.values[i] = familySlotValue(slots[i]);
        out.earlier.emplace_back(earlierValue(earlier[i]), int32_t(i));
        out.held.push_back({names[i], out.values[i], earlierValue(earlier[i])});
    }
    std::sort(out.earlier.begin(), out.earlier.end());
    for (const HeldFontValue* h : absent) out.held.push_back(*h);
    return out;
}

std::vector<float> familyValues(const std::vector<std::string>& names) {
    return assignFamilyValues(names, {}).values;
}

int32_t findFamilyIn(const std::vector<FontFamily>& list, const std::string& name) {
    const std::string key = asciiLower(trim(name));
    for (size_t i = 0; i < list.size(); ++i)
        if (asciiLower(list[i].name) == key) return int32_t(i);
    return -1;
}

int32_t findFirstFamilyIn(const std::vector<FontFamily>& list, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const int32_t index = findFamilyIn(list, name);
        if (index != -1) return index;
    }
    return list.empty() ? -1 : 0;
}

const FontFace* bestFace(const FontFamily& family, int fontStyle) {
    const bool wantBold = fontStyle == kStyleBold || fontStyle == kStyleBoldItalic;
    const bool wantItalic = fontStyle == kStyleItalic || fontStyle == kStyleBoldItalic;
    const FontFace* best = nullptr;
    int bestScore = 0;
    for (const FontFace& face : family.faces) {
        int score = std::abs(face.weight - (wantBold ? 700 : 400));
        if (face.italic != wantItalic) score += 2000;
        const std::string s = asciiLower(face.style);
        if (!wantBold && !wantItalic) {
            if (s == "regular")
                score -= 60;
            else if (s == "roman" || s == "book" || s == "normal" || s == "medium")
                score -= 30;
        }
        if (contains(s, "condensed") || contains(s, "narrow") || contains(s, "compressed")) score += 300;
        if (!best || score < bestScore) {
            best = &face;
            bestScore = score;
        }
    }
    return best;
}

std::vector<FontFamily> withLastResortFace(std::vector<FontFamily> list) {
    if (!list.empty()) return list;
    FontFace face;
    face.path = lastResortPath();
    face.family = kLastResortFamily;
    face.style = "Regular";
    FontFamily family;
    family.name = face.family;
    family.faces.push_back(face);
    list.push_back(std::move(family));
    return list;
}

// --- the process-wide catalogue -----------------------------------------------

namespace {

struct Catalogue {
    std::vector<FontFamily> families;
    FamilyValues values;
};

const Catalogue& catalogue() {
    static std::once_flag once;
    // Never destroyed: detached worker threads may still read it while the
    // process exits.
    static const Catalogue* built = nullptr;
    std::call_once(once, [] {
        ScanResult scan = scanFonts(fontFolders(), fontCachePath());
        auto* c = new Catalogue;
        if (scan.families.empty()) {
            c->families = withLastResortFace({});
            c->values = assignFamilyValues({c->families.front().name}, {});
        } else {
            c->families = std::move(scan.families);
            c->values = std::move(scan.values);
        }
        built = c;
    });
    return *built;
}

} // namespace

const std::vector<FontFamily>& families() {
    return catalogue().families;
}

const FamilyValues& familyValuesOfCatalogue() {
    return catalogue().values;
}

int32_t findFamily(const std::string& name) {
    return findFamilyIn(families(), name);
}

int32_t findFirstFamily(const std::vector<std::string>& names) {
    return findFirstFamilyIn(families(), names);
}

const std::vector<std::string>& preferredFontFamilies() {
    static const std::vector<std::string> names = {"Arial Black", "Impact", "Helvetica Neue", "Arial",
                                                   "DejaVu Sans"};
    return names;
}

} // namespace kt::fonts
