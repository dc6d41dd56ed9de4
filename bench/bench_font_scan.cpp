// Cost of building the font catalogue: a first start that reads every
// installed font, a normal start that lists the folders and reads the cache
// file, the cache parser alone, and the name reader on one collection.
#include "fonts/catalogue/catalogue.h"
#include "support/files.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Creates one temporary folder per process on first call with mkdtemp and hands back the same path
// afterwards; if mkdtemp fails the path is empty and nothing is removed at exit.
std::string scratchDir() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kt-bench-fonts-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        std::string path = made ? made : "";
        // A static copy, because the captureless lambda passed to std::atexit cannot capture the
        // local path.
        static const std::string removeAtExit = path;
        std::atexit([] {
            std::error_code ec;
            if (!removeAtExit.empty()) std::filesystem::remove_all(removeAtExit, ec);
        });
        return path;
    }();
    return dir;
}

void BM_ScanInstalledFontsWithoutCache(benchmark::State& state) {
    const std::vector<std::string> folders = kt::fontFolders();
    size_t files = 0;
    for (auto _ : state) {
        // Reads every font in the folders on each iteration; files keeps the last scan's count for
        // the counter.
        kt::fonts::ScanResult scan = kt::fonts::scanFonts(folders, "");
        files = scan.files.size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["files"] = double(files);
}
BENCHMARK(BM_ScanInstalledFontsWithoutCache)->Unit(benchmark::kMillisecond);

void BM_ScanInstalledFontsWithCache(benchmark::State& state) {
    const std::vector<std::string> folders = kt::fontFolders();
    const std::string cache = scratchDir() + "/fontcache-v1.tsv";
    // Untimed warm-up that leaves a cache file describing the current folders, so every timed scan
    // below finds it up to date.
    kt::fonts::scanFonts(folders, cache); // writes the cache
    size_t files = 0;
    for (auto _ : state) {
        kt::fonts::ScanResult scan = kt::fonts::scanFonts(folders, cache);
        // A rewrite would mean the timed scans measure a different path from the one named, so the
        // run is marked as failed.
        if (scan.cacheWritten) state.SkipWithError("the cache was rewritten on an unchanged scan");
        files = scan.files.size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["files"] = double(files);
}
BENCHMARK(BM_ScanInstalledFontsWithCache)->Unit(benchmark::kMillisecond);

void BM_LoadFontCache(benchmark::State& state) {
    const std::string cache = scratchDir() + "/synthetic-" + std::to_string(state.range(0)) + ".tsv";
    std::vector<kt::fonts::FontFace> faces;
    std::map<std::string, std::pair<int64_t, int64_t>> found;
    // Four faces share each path: i = 5 gives family-1/face.ttc, index 1, style Bold Italic; each
    // path gets the same fixed pair in found.
    for (int64_t i = 0; i < state.range(0); ++i) {
        kt::fonts::FontFace face;
        face.path = "/usr/share/fonts/truetype/family-" + std::to_string(i / 4) + "/face.ttc";
        face.index = int32_t(i % 4);
        face.family = "Family Number " + std::to_string(i / 4);
        face.style = i % 2 ? "Bold Italic" : "Regular";
        faces.push_back(face);
        found[face.path] = {1700000000, 123456};
    }
    // Saved once outside the loop, so only the parse of loadFontCache is timed.
    if (!kt::fonts::saveFontCache(cache, faces, found)) state.SkipWithError("cannot write the cache");
    for (auto _ : state) benchmark::DoNotOptimize(kt::fonts::loadFontCache(cache));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadFontCache)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ReadCollectionNames(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    const std::string path = std::string(KT_SOURCE_DIR) + "/tests/fixtures/fonts/catalogue/sixty-four.ttc";
    // Read with a 1 MiB limit; each iteration below counts as 64 items.
    if (!kt::readFile(path, bytes, 1 << 20)) state.SkipWithError("fixture missing");
    for (auto _ : state) benchmark::DoNotOptimize(kt::fonts::readFontBytes(bytes.data(), bytes.size(), path));
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ReadCollectionNames);

} // namespace

BENCHMARK_MAIN();
