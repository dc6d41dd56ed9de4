// Strip builds: short, medium and full-length texts in Latin and in Arabic
// (joined forms, right to left), each with the glyph field cache emptied
// before every build (cold) and kept (warm), and a one-letter edit of a
// 200-letter text.
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/font_data.h"
#include "fonts/face/sdf.h"
#include "fonts/line/strip.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

namespace {

const char* kFamily = "DejaVu Sans";

const std::string kLatinWords = "The quick brown fox jumps over the lazy dog while VJs mix kinetic type. ";
// "Kinetic typography lights up the night" in Arabic, with a number.
const std::string kArabicWords =
    "\xD8\xA7\xD9\x84\xD8\xB7\xD8\xA8\xD8\xA7\xD8\xB9\xD8\xA9 "
    "\xD8\xA7\xD9\x84\xD8\xAD\xD8\xB1\xD9\x83\xD9\x8A\xD8\xA9 "
    "\xD8\xAA\xD8\xB6\xD9\x8A\xD8\xA1 \xD8\xA7\xD9\x84\xD9\x84\xD9\x8A\xD9\x84 2026 ";

// A text of `letters` code points made of `words`.
std::string textOf(size_t letters, const std::string& words = kLatinWords) {
    std::string t;
    size_t count = 0;
    while (count < letters) {
        for (size_t i = 0; i < words.size() && count < letters;) {
            size_t len = 1;
            const unsigned char c = (unsigned char)words[i];
            if (c >= 0xF0)
                len = 4;
            else if (c >= 0xE0)
                len = 3;
            else if (c >= 0xC0)
                len = 2;
            t.append(words, i, len);
            i += len;
            ++count;
        }
    }
    return t;
}

StripRequest request(size_t letters, float size, const char* family = kFamily,
                     const std::string& words = kLatinWords) {
    StripRequest r;
    r.text = textOf(letters, words);
    r.family = family;
    r.fontStyle = 0;
    r.size = size;
    r.spread = 0.22f;
    return r;
}

void clearCache() {
    std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
    kt::fonts::clearGlyphCache();
    kt::fonts::clearColourGlyphPictures();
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

// What the worker does for a warm request: the strip and its mip levels.
void BM_StripWithMips(benchmark::State& state) {
    if (!haveFamily(state, kFamily)) return;
    const StripRequest r = request((size_t)state.range(0), (float)state.range(1));
    kt::fonts::buildStrip(r);
    for (auto _ : state) {
        auto s = kt::fonts::buildStrip(r);
        benchmark::DoNotOptimize(kt::fonts::mipLevels(s->pixels.data(), s->texW, s->texH));
    }
}
BENCHMARK(BM_StripWithMips)->ArgNames({"letters", "px"})->Args({2000, 256})->Unit(benchmark::kMillisecond);

// Arabic: every letter in its joined form, the line set right to left.
void BM_StripArabic(benchmark::State& state) {
    if (!haveFamily(state, kFamily)) return;
    buildBench(state, request((size_t)state.range(0), 96, kFamily, kArabicWords), state.range(1) != 0);
}
BENCHMARK(BM_StripArabic)
    ->ArgNames({"letters", "cold"})
    ->ArgsProduct({{20, 200, 2000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// Mixed scripts with the punctuation, digits, quotes and brackets between
// them (Japanese, Hindi, Chinese and Arabic with Latin words) in a Latin
// face: most letters and many marks come from fallback faces.
const std::string kMixedWords =
    "OK\xE3\x80\x81\xE3\x81\xAF\xE3\x81\x84\xE3\x80\x82 "                              // OK、はい。
    "\xE3\x83\x86\xE3\x80\x8COK\xE3\x80\x8D "                                          // テ「OK」
    "\xE0\xA4\x86\xE0\xA4\x9C DJ\xE0\xA5\xA4 \xE0\xA4\x95\xE0\xA4\xB2 VJ\xE0\xA5\xA5 " // आज DJ। कल VJ॥
    "\xE6\x88\x91\xE7\x94\xA8iPhone 15\xEF\xBC\x88\xE5\xBE\x88\xE5\xA5\xBD\xEF\xBC\x89 " // 我用iPhone
                                                                                         // 15（很好）
    "\xD8\xA3\xD8\xAD\xD8\xA8 Coca-Cola! ";                                              // أحب Coca-Cola!

void BM_StripMixed(benchmark::State& state) {
    if (!haveFamily(state, kFamily)) return;
    buildBench(state, request((size_t)state.range(0), 96, kFamily, kMixedWords), state.range(1) != 0);
}
BENCHMARK(BM_StripMixed)
    ->ArgNames({"letters", "cold"})
    ->ArgsProduct({{200}, {1, 0}})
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

// Twenty emoji at 128 px (colour bitmaps of Noto Color Emoji: each one's
// picture goes into the colour image, with that image's mip levels as the
// worker computes them), against twenty letters of the same text's face;
// cold and warm as above.
void BM_StripEmoji(benchmark::State& state) {
    if (!haveFamily(state, kFamily) || !haveFamily(state, "Noto Color Emoji")) return;
    StripRequest r = request(20, 128);
    if (state.range(0) != 0) {
        r.text.clear();
        for (uint32_t cp : {0x1F600u, 0x1F525u, 0x1F389u, 0x1F680u, 0x1F308u, 0x1F355u, 0x1F3B8u,
                            0x1F98Au, 0x1F33Bu, 0x1F4A5u, 0x1F60Eu, 0x1F47Bu, 0x1F984u, 0x1F34Eu,
                            0x1F3A7u, 0x1F30Du, 0x1F431u, 0x1F48Eu, 0x1F369u, 0x1F3C6u}) {
            char utf8[4] = {(char)(0xF0 | (cp >> 18)), (char)(0x80 | ((cp >> 12) & 0x3F)),
                            (char)(0x80 | ((cp >> 6) & 0x3F)), (char)(0x80 | (cp & 0x3F))};
            r.text.append(utf8, 4);
        }
    }
    kt::fonts::buildStrip(r);
    size_t colourBytes = 0;
    for (auto _ : state) {
        if (state.range(1) != 0) {
            state.PauseTiming();
            clearCache();
            state.ResumeTiming();
        }
        auto s = kt::fonts::buildStrip(r);
        auto mips = kt::fonts::mipLevels(s->pixels.data(), s->texW, s->texH);
        if (!s->colour.empty())
            benchmark::DoNotOptimize(kt::fonts::mipLevelsRgba(s->colour.data(), s->texW, s->texH));
        colourBytes = s->colour.size();
        benchmark::DoNotOptimize(mips);
    }
    state.counters["colourMiB"] = (double)colourBytes / (1 << 20);
}
BENCHMARK(BM_StripEmoji)
    ->ArgNames({"emoji", "cold"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The user changes one letter of a text: only the glyphs it changes need
// new fields (in Arabic the changed letter also changes the joined forms of
// its neighbours).
void editBench(benchmark::State& state, const StripRequest& base, const StripRequest& edited) {
    for (auto _ : state) {
        state.PauseTiming();
        clearCache();
        kt::fonts::buildStrip(base);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kt::fonts::buildStrip(edited));
    }
}

// A 200-letter text, one letter changed to one the text did not use.
void BM_StripEdit(benchmark::State& state) {
    if (!haveFamily(state, kFamily)) return;
    const StripRequest base = request(200, 192);
    StripRequest edited = base;
    edited.text[100] = 'Z';
    editBench(state, base, edited);
}
BENCHMARK(BM_StripEdit)->Unit(benchmark::kMillisecond);

void BM_StripEditArabic(benchmark::State& state) {
    if (!haveFamily(state, kFamily)) return;
    const StripRequest base = request(200, 192, kFamily, kArabicWords);
    StripRequest edited = base;
    edited.text.replace(0, 2, "\xD8\xB3"); // the first letter becomes seen
    editBench(state, base, edited);
}
BENCHMARK(BM_StripEditArabic)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
