// Speed of the host-slice path: the XML reader on a large advanced-output
// file (side by side with libxml2 on the same bytes, when it is built in),
// the slice model on top of it, and the per-frame watcher calls on the GL
// thread.
#include "background/worker.h"
#include "slices/slice_watcher.h"
#include "slices/xml.h"
#include "support/files.h"

#include <benchmark/benchmark.h>

#if KT_HAVE_LIBXML2
#include <libxml/parser.h>
#endif

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string hostXml(const std::string& relative) {
    std::ifstream f(std::string(KT_SOURCE_DIR) + "/tests/fixtures/host-xml/" + relative, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A file of a host preset's shape, about `targetBytes` long: its screens
// repeated inside one "screens" element.
const std::string& largeFile() {
    static const std::string text = [] {
        const size_t targetBytes = 48u << 20;
        std::string preset = hostXml("Resolume Arena/Presets/Advanced Output/Stage Left.xml");
        size_t open = preset.find("<screens>"), close = preset.find("</screens>");
        if (open == std::string::npos || close == std::string::npos) return std::string();
        open += 9;
        std::string screens = preset.substr(open, close - open);
        std::string out = preset.substr(0, open);
        while (out.size() + screens.size() < targetBytes) out += screens;
        out += preset.substr(close);
        return out;
    }();
    return text;
}

void BM_ParseXml(benchmark::State& state) {
    const std::string& text = largeFile();
    std::vector<kt::XmlNode> nodes;
    for (auto _ : state) {
        if (!kt::parseXml(text, nodes)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["nodes"] = static_cast<double>(nodes.size());
    state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ParseXml)->Unit(benchmark::kMillisecond);

void BM_FillSliceSet(benchmark::State& state) {
    const std::string& text = largeFile();
    size_t slices = 0;
    for (auto _ : state) {
        kt::SliceSet set;
        if (!kt::fillSliceSet(set, text)) state.SkipWithError("parse failed");
        slices = set.slices.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["slices"] = static_cast<double>(slices);
}
BENCHMARK(BM_FillSliceSet)->Unit(benchmark::kMillisecond);

#if KT_HAVE_LIBXML2
// libxml2 building its document tree, the nearest equivalent of the flat
// node list.
void BM_Libxml2Tree(benchmark::State& state) {
    const std::string& text = largeFile();
    for (auto _ : state) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_COMPACT | XML_PARSE_NOBLANKS);
        if (!doc) state.SkipWithError("libxml2 failed");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libxml2Tree)->Unit(benchmark::kMillisecond);

// libxml2's SAX parser with no callbacks: its tokenising cost alone.
void BM_Libxml2Sax(benchmark::State& state) {
    const std::string& text = largeFile();
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    for (auto _ : state) {
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, "bench.xml");
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_HUGE);
        int rc = xmlParseChunk(ctxt, text.data(), static_cast<int>(text.size()), 1);
        if (rc != 0) state.SkipWithError("libxml2 failed");
        xmlFreeParserCtxt(ctxt);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libxml2Sax)->Unit(benchmark::kMillisecond);
#endif

// The GL thread's share each frame: one tick and one selection, with the
// real clock and worker over a folder holding the project's host files.
void BM_TickAndCurrent(benchmark::State& state) {
    namespace fs = std::filesystem;
    fs::path home = fs::temp_directory_path() / ("kt-bench-slices-" + std::to_string(getpid()));
    fs::path documents = home / "Documents";
    fs::create_directories(documents);
    fs::copy(fs::path(KT_SOURCE_DIR) / "tests/fixtures/host-xml", documents, fs::copy_options::recursive);

    kt::SliceWatcher::Hooks hooks;
    std::vector<std::string> roots{documents.string()};
    hooks.find = [roots] { return kt::findConfigFiles(roots); };
    kt::SliceWatcher watcher(hooks);
    watcher.tick();
    for (int i = 0; i < 10000 && watcher.publishedSets().empty(); ++i) usleep(1000);
    if (watcher.publishedSets().empty()) state.SkipWithError("no slice set found");

    size_t hits = 0;
    for (auto _ : state) {
        watcher.tick();
        kt::SliceSetPtr set = watcher.current("live");
        hits += set != nullptr;
        benchmark::DoNotOptimize(set.get());
    }
    state.counters["found"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    // The watcher goes away with this function: wait until no scan job can
    // still be running against it.
    std::promise<void> drained;
    kt::Worker::instance().post([&drained] { drained.set_value(); });
    drained.get_future().wait();
    fs::remove_all(home);
}
BENCHMARK(BM_TickAndCurrent);

} // namespace

BENCHMARK_MAIN();
