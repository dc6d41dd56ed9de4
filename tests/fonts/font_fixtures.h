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

inline size_t listedFaceCount(const std::vector<kt::fonts::FontFamily>& families) {
    size_t n = 0;
    for (const kt::fonts::FontFamily& family : families) n += family.faces.size();
    return n;
}

} // namespace kt::test::fonts
