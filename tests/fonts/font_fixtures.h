// Helpers shared by the font tests: where the fixture fonts live (written by
// tests/fixtures/fonts/make_fixtures.py), copies of them in scratch folders,
// and look-ups in a scanned family list.
#pragma once

#include "fonts/catalogue/catalogue.h"
#include "tests/common/common.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kt::test::fonts {

inline std::string fixtureDir(const std::string& sub = "") {
    const std::string root = sourceDir() + "/tests/fixtures/fonts";
    return sub.empty() ? root : root + "/" + sub;
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A scratch copy of a fixture folder, so that tests may change files in it.
inline std::string copyFixtures(const std::string& sub) {
    const std::string dir = makeTempDir("kt-fonts") + "/" + sub;
    std::filesystem::create_directories(dir);
    std::filesystem::copy(fixtureDir(sub), dir, std::filesystem::copy_options::recursive);
    return dir;
}

// The listed face of `path` with face index `index`, or null.
inline const kt::fonts::FontFace* listedFace(const std::vector<kt::fonts::FontFamily>& families,
                                             const std::string& path, int32_t index = 0) {
    for (const kt::fonts::FontFamily& family : families)
        for (const kt::fonts::FontFace& face : family.faces)
            if (face.path == path && face.index == index) return &face;
    return nullptr;
}

// The bytes of a font that holds nothing but the names the catalogue reads:
// a `name` table with the family and style (Windows, US English) and an
// `OS/2` table with the weight class and italic bit. Enough for the scan; not
// a face anything can draw.
inline std::string namesOnlyFont(const std::string& family, const std::string& style, int weight = 400,
                                 bool italic = false) {
    auto be16 = [](uint32_t v) { return std::string{char(v >> 8), char(v)}; };
    auto be32 = [&](uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); };
    auto utf16 = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii) out += std::string{'\0', c};
        return out;
    };
    const std::string familyText = utf16(family), styleText = utf16(style);
    std::string name = be16(0) + be16(2) + be16(6 + 2 * 12);
    name += be16(3) + be16(1) + be16(0x409) + be16(1) + be16(uint32_t(familyText.size())) + be16(0);
    name += be16(3) + be16(1) + be16(0x409) + be16(2) + be16(uint32_t(styleText.size())) +
            be16(uint32_t(familyText.size()));
    name += familyText + styleText;
    while (name.size() % 4) name += '\0';
    std::string os2(64, '\0');
    os2[4] = char(weight >> 8);
    os2[5] = char(weight);
    os2[63] = italic ? 1 : 0;
    const uint32_t nameAt = 12 + 2 * 16, os2At = nameAt + uint32_t(name.size());
    std::string font = be32(0x00010000) + be16(2) + be16(32) + be16(1) + be16(0);
    font += "OS/2" + be32(0) + be32(os2At) + be32(64);
    font += "name" + be32(0) + be32(nameAt) + be32(uint32_t(name.size()));
    return font + name + os2;
}

inline size_t listedFaceCount(const std::vector<kt::fonts::FontFamily>& families) {
    size_t n = 0;
    for (const kt::fonts::FontFamily& family : families) n += family.faces.size();
    return n;
}

} // namespace kt::test::fonts
