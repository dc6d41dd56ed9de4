// libFuzzer target: the font cache file's text. Any bytes give a map of
// well-formed records: every record sits under its own path, and no field
// holds a separator, so the cache can always be written back line for line.
// The remembered "Font" identifiers are whole numbers of their ranges, and
// the families they name get distinct identifiers.
#include "fonts/catalogue/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t records = 0;
    for (const auto& [path, faces] : kt::fonts::parseFontCache(text)) {
        for (const kt::fonts::CachedFace& c : faces) {
            ++records;
            if (c.face.path != path) std::abort();
            for (const std::string* field : {&c.face.path, &c.face.family, &c.face.style})
                if (field->find_first_of("\t\n") != std::string::npos) std::abort();
        }
    }
    // One record a line at most.
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (records > lines) std::abort();

    const std::vector<kt::fonts::HeldFontValue> held = kt::fonts::parseHeldFontValues(text);
    if (held.size() > lines) std::abort();
    std::vector<std::string> names;
    for (const kt::fonts::HeldFontValue& h : held) {
        if (kt::fonts::familySlotOf(h.value) < 0 || h.family.find_first_of("\t\n") != std::string::npos)
            std::abort();
        if (h.earlier != 0.f && !(h.earlier >= 8388608.f && h.earlier < 16777216.f)) std::abort();
        names.push_back(h.family);
    }
    const kt::fonts::FamilyValues ids = kt::fonts::assignFamilyValues(names, held);
    if (std::set<float>(ids.values.begin(), ids.values.end()).size() != names.size()) std::abort();
    return 0;
}
