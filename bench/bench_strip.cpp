// Strip builds: short, medium and full-length texts, each with the glyph
// field cache emptied before every build (cold) and kept (warm), and a
// one-letter edit of a 200-letter text.
#include "fonts/catalogue.h"
#include "fonts/font_data.h"
#include "fonts/sdf.h"
#include "fonts/strip.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

namespace {

const char* kFamily = "DejaVu Sans";

std::string textOf(size_t letters) {
    static const std::string words =
        "The quick brown fox jumps over the lazy dog while VJs mix kinetic type. ";
    std::string t;
    while (t.size() < letters) t += words;
    t.resize(letters);
    return t;
}

StripRequest request(size_t letters, float size, const char* family = kFamily) {
    StripRequest r;
    r.text = textOf(letters);
    r.family = family;
    r.fontStyle = 0;
    r.size = size;
    r.spread = 0.22f;
    return r;
}

void clearCache() {
    std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
    kt::fonts::clearGlyphCache();
}

bool haveFamily(benchmark::State& state, const char* family) {
    if (kt::fonts::findFamily(family) >= 0) return true;
    state.SkipWithError("font family not installed");
    return false;
}

void buildBench(benchmark::State& state, const StripRequest& r, bool cold) {
    kt::fonts::buildStrip(r); // font loaded, cache warm
    size_t bytes = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            clearCache();
            state.ResumeTiming();
        }
        auto s = kt::fonts::buildStrip(r);
        bytes = s->pixels.size();
        benchmark::DoNotOptimize(s);
    }
    state.counters["texelMiB"] = (double)bytes / (1 << 20);
}

void BM_Strip(benchmark::State& state) {
    if (!haveFamily(state, kFamily)) return;
    buildBench(state, request((size_t)state.range(0), (float)state.range(1)), state.range(2) != 0);
}
BENCHMARK(BM_Strip)
    ->ArgNames({"letters", "px", "cold"})
    ->ArgsProduct({{20, 200, 2000}, {96, 192, 256}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// CFF outlines go through the cubic-aware field routine.
void BM_StripCff(benchmark::State& state) {
    const char* family = "Noto Sans CJK JP";
    if (!haveFamily(state, family)) return;
    StripRequest r = request(20, 96, family);
    r.text = "\xE6\xB0\xB8\xE5\x92\x8C\xE4\xB9\x9D\xE5\xB9\xB4 Kinetic Type"; // 永和九年 ...
    buildBench(state, r, state.range(0) != 0);
}
BENCHMARK(BM_StripCff)->ArgNames({"cold"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The user changes one letter of a 200-letter text to one the text did not
// use: only that glyph's field is new.
void BM_StripEdit(benchmark::State& state) {
    if (!haveFamily(state, kFamily)) return;
    const StripRequest base = request(200, 192);
    StripRequest edited = base;
    edited.text[100] = 'Z';
    for (auto _ : state) {
        state.PauseTiming();
        clearCache();
        kt::fonts::buildStrip(base);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kt::fonts::buildStrip(edited));
    }
}
BENCHMARK(BM_StripEdit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
