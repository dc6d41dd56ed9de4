// Installed fonts the strip tests use, found through the real catalogue.
#pragma once

#include "fonts/catalogue/catalogue.h"
#include "fonts/face/font_data.h"
#include "fonts/line/strip.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace kt::test {

// The face of an installed family (Regular), loaded under the strip-builder
// lock; null when the family is not installed.
inline fonts::FontDataPtr installedFont(const std::string& family, int style = fonts::kStyleRegular) {
    const int32_t i = fonts::findFamily(family);
    if (i < 0) return nullptr;
    const fonts::FontFace* face = fonts::bestFace(fonts::families()[(size_t)i], style);
    if (!face) return nullptr;
    std::lock_guard<std::mutex> lock(fonts::stripBuilderMutex());
    fonts::FontDataPtr font = fonts::loadFontData(face->path, face->index);
    return font->ok ? font : nullptr;
}

// Stops the test with a clear message when a font package is missing (see
// .ci/packages.txt): a failure inside ./run test, a skip by hand.
#define KT_REQUIRE_FONT(var, family)                                                                         \
    const kt::fonts::FontDataPtr var = kt::test::installedFont(family);                                      \
    KT_NEED(var, "the font family '" << (family) << "'")

// A strip request in the Regular face, without letter spacing, spread 0.22.
inline StripRequest req(const std::string& text, const std::string& family, float size = 96.f) {
    StripRequest r;
    r.text = text;
    r.family = family;
    r.fontStyle = fonts::kStyleRegular;
    r.size = size;
    r.letterSpacing = 0;
    r.spread = 0.22f;
    return r;
}

// Families of the Debian font packages the tests rely on.
constexpr const char* kLatinFamily = "Liberation Sans";  // fonts-liberation2, TrueType
constexpr const char* kDejaVuFamily = "DejaVu Sans";     // fonts-dejavu-core, TrueType
constexpr const char* kSerifFamily = "Liberation Serif"; // fonts-liberation2, TrueType
constexpr const char* kCffFamily = "Noto Sans CJK JP";   // fonts-noto-cjk, CFF outlines in a collection
constexpr const char* kEmojiFamily = "Noto Color Emoji"; // fonts-noto-color-emoji, CBDT bitmaps

} // namespace kt::test
