// Colour glyphs drawn in their own colours at 128 px, 20 per iteration:
// Noto Color Emoji's bitmaps (PNG decoded and resampled), the COLR version 1
// fixture's paint graphs (gradients, transforms, a composite, a clip box) and
// the COLR version 0 fixture's layers; and, for comparison, the distance
// fields of the same glyphs.
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/colour_glyphs.h"
#include "fonts/face/font_data.h"
#include "fonts/face/sdf.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr float kSize = 128.f;
constexpr int kBorder = 29; // the strip's pad at 128 px and spread 0.22
constexpr int kGlyphs = 20;

struct Set {
    kt::fonts::FontDataPtr font;
    std::vector<int> glyphs;
};

// 20 glyphs of one of the three fonts, or an empty set when it is missing.
Set glyphSet(int which) {
    Set s;
    std::vector<uint32_t> cps;
    if (which == 0) {
        const int32_t family = kt::fonts::findFamily("Noto Color Emoji");
        if (family < 0) return s;
        const auto* face = kt::fonts::bestFace(kt::fonts::families()[(size_t)family], 0);
        if (!face) return s;
        s.font = kt::fonts::loadFontData(face->path, face->index);
        for (uint32_t cp = 0x1F600; cp < 0x1F600 + kGlyphs; ++cp) cps.push_back(cp);
    } else {
        const std::string dir = std::string(KT_SOURCE_DIR) + "/tests/fixtures/fonts/colour/";
        s.font = kt::fonts::loadFontData(dir + (which == 1 ? "colr1.ttf" : "colr.ttf"), 0);
        for (int i = 0; i < kGlyphs; ++i) cps.push_back(which == 1 ? 0xE000 + (uint32_t)(i % 6) : 0x1F600);
    }
    if (!s.font || !s.font->ok) return Set{};
    for (uint32_t cp : cps) s.glyphs.push_back(s.font->glyphFor(cp));
    return s;
}

const char* const kNames[] = {"CBDT (Noto Color Emoji)", "COLR v1 (fixture)", "COLR v0 (fixture)"};

void BM_ColourImage(benchmark::State& state) {
    std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
    const Set s = glyphSet((int)state.range(0));
    if (s.glyphs.empty()) {
        state.SkipWithError("font not installed");
        return;
    }
    const float scale = s.font->scaleFor(kSize);
    for (auto _ : state)
        for (int g : s.glyphs)
            benchmark::DoNotOptimize(kt::fonts::colourGlyphImage(*s.font, g, scale, kBorder));
    state.SetLabel(kNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * (int64_t)s.glyphs.size());
}
BENCHMARK(BM_ColourImage)->ArgName("font")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same glyphs' distance fields (what the one-channel strip draws).
void BM_ColourField(benchmark::State& state) {
    std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
    const Set s = glyphSet((int)state.range(0));
    if (s.glyphs.empty()) {
        state.SkipWithError("font not installed");
        return;
    }
    const float scale = s.font->scaleFor(kSize);
    for (auto _ : state)
        for (int g : s.glyphs)
            benchmark::DoNotOptimize(kt::fonts::colourGlyphField(*s.font, g, scale, kBorder));
    state.SetLabel(kNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * (int64_t)s.glyphs.size());
}
BENCHMARK(BM_ColourField)->ArgName("font")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
