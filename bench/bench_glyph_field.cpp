// Glyph distance fields: the field routine the strips use (outlineGlyphField)
// against the glyph library's own stbtt_GetGlyphSDF, side by side on the same
// glyphs, sizes and contract (border = the strip's pad, on-edge 128, 128 ÷
// pad per pixel). One iteration computes the field of every glyph of a short
// text. Faces: TrueType, CFF, and a variable font's named instance. The
// library skips cubic segments, so on the CFF face its timing is of a field
// that reads as outside everywhere, and on the variable face it draws the
// default instance (it knows no variations); it is listed for the cost alone.
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/font_data.h"
#include "fonts/face/sdf.h"
#include "fonts/line/strip.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct Face {
    const char* family;
    const char* text;
    int fontStyle = 0;
};
const Face kFaces[] = {
    {"DejaVu Sans", "Morvo Kinetic Type, gq@&"},                                         // TrueType
    {"Noto Sans CJK JP", "Morvo \xE6\xB0\xB8\xE5\x92\x8C\xE4\xB9\x9D\xE5\xB9\xB4 gq@&"}, // CFF: 永和九年
    // A variable font (fonts-inter-variable) at its Bold instance: outlines
    // with overlapping contours, drawn at the instance's coordinates.
    {"Inter", "Morvo Kinetic Type, gq@&", 1},
};

kt::fonts::FontDataPtr load(const Face& f) {
    const int32_t i = kt::fonts::findFamily(f.family);
    if (i < 0) return nullptr;
    const kt::fonts::FontFace* face = kt::fonts::bestFace(kt::fonts::families()[(size_t)i], f.fontStyle);
    if (!face) return nullptr;
    kt::fonts::FontDataPtr font = kt::fonts::loadFontData(face->path, face->index);
    return font->ok ? font : nullptr;
}

void run(benchmark::State& state, bool library) {
    const Face& f = kFaces[state.range(0)];
    const float size = (float)state.range(1);
    std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
    const kt::fonts::FontDataPtr font = load(f);
    if (!font) {
        state.SkipWithError("font family not installed");
        return;
    }
    std::vector<int> glyphs;
    for (uint32_t cp : kt::fonts::stripCodePoints(f.text))
        if (cp != 0x20) glyphs.push_back(font->glyphFor(cp));
    const float scale = font->scaleFor(size);
    const int pad = kt::fonts::stripPad(size, 0.22f);
    const float distScale = 128.f / (float)pad;
    size_t pixels = 0;
    for (auto _ : state) {
        pixels = 0;
        for (int g : glyphs) {
            const kt::fonts::GlyphField field =
                library ? kt::fonts::libraryGlyphField(*font, g, scale, pad, 128, distScale)
                        : kt::fonts::outlineGlyphField(*font, g, scale, pad, 128, distScale);
            pixels += field.pixels.size();
            benchmark::DoNotOptimize(field.pixels.data());
        }
    }
    state.SetLabel(std::string(f.family) + (font->instance ? " (named instance)" : ""));
    state.counters["glyphs"] = (double)glyphs.size();
    state.counters["pixels"] = (double)pixels;
}

// lib 0: outlineGlyphField; lib 1: stbtt_GetGlyphSDF, right after it.
void BM_Field(benchmark::State& state) {
    run(state, state.range(2) != 0);
}

void cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"face", "px", "lib"});
    for (int face : {0, 1, 2})
        for (int px : {64, 128, 256})
            for (int lib : {0, 1}) b->Args({face, px, lib});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Field)->Apply(cases);

} // namespace

BENCHMARK_MAIN();
