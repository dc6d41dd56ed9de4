// Cost of the host's per-frame parameter traffic through plugMain: every
// frame a host may set changed parameters, write the 32 spectrum bins of the
// "Audio" buffer one call each, and read display texts for its interface.
// Each call goes through the entry point's handle check and the registry.
//
//   SetFloatParameter    one FF_SET_PARAMETER of a number
//   SetTextParameter     one FF_SET_PARAMETER of a 40-byte text
//   AudioBins            the 32 FF_SET_PARAMETER_ELEMENT_VALUE calls of a frame
//   DisplayNumber        one FF_GET_PARAMETER_DISPLAY of a number ("%.3f")
//   DisplayOption        one FF_GET_PARAMETER_DISPLAY of an option label
//   DescribeAll          a host's whole description pass over every parameter
#include "plugin/ffgl.h"
#include "tools/headless_gl.h"
#include "tools/hosted_plugin.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// The effect library with one drawing instance, loaded once.
struct Plugin {
    FFPlugMainFunc plugMain = nullptr;
    FFInstanceID instance = nullptr;
    FFUInt32 rows = 0, text = 0, style = 0, audio = 0;
};

const Plugin* plugin() {
    static Plugin* p = [] {
        std::string error;
        if (!kt::sharedHeadlessGl(&error)) {
            std::fprintf(stderr, "no headless OpenGL context: %s\n", error.c_str());
            return (Plugin*)nullptr;
        }
        static kt::HostedPlugin host;
        const std::string path = std::string(KT_PLUGIN_DIR) + "/glyphwave" + KT_PLUGIN_SUFFIX;
        if (!host.load(path) || !host.instantiate(64, 64)) {
            std::fprintf(stderr, "cannot host %s: %s\n", path.c_str(), host.error().c_str());
            return (Plugin*)nullptr;
        }
        auto index = [](const char* name) {
            const kt::HostedParam* q = host.find(name);
            return q ? q->index : FF_FAIL;
        };
        return new Plugin{host.plugMain(), host.instance(), index("Rows"),
                          index("Text"),   index("Style"),  index("Audio")};
    }();
    return p;
}

#define NEED_PLUGIN(state, p)                                                                                \
    const Plugin* p = plugin();                                                                              \
    if (!p) {                                                                                                \
        state.SkipWithError("plugin or GL context unavailable");                                             \
        return;                                                                                              \
    }

void SetFloatParameter(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    float v = 1.f;
    for (auto _ : state) {
        SetParameterStruct s{p->rows, ffNumber(ffFloatBits(v))};
        benchmark::DoNotOptimize(p->plugMain(FF_SET_PARAMETER, ffPointer(&s), p->instance));
        v = v < 60.f ? v + 1.f : 1.f;
    }
}
BENCHMARK(SetFloatParameter);

void SetTextParameter(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    const char* text = "KINETIC TYPOGRAPHY FOR A LIVE SHOW 2026!";
    for (auto _ : state) {
        SetParameterStruct s{p->text, ffPointer(text)};
        benchmark::DoNotOptimize(p->plugMain(FF_SET_PARAMETER, ffPointer(&s), p->instance));
    }
}
BENCHMARK(SetTextParameter);

void AudioBins(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    for (auto _ : state) {
        for (FFUInt32 e = 0; e < 32; ++e) {
            SetParameterElementValueStruct s{p->audio, e, ffNumber(ffFloatBits((float)e / 32.f))};
            benchmark::DoNotOptimize(p->plugMain(FF_SET_PARAMETER_ELEMENT_VALUE, ffPointer(&s), p->instance));
        }
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(AudioBins);

void DisplayNumber(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    for (auto _ : state)
        benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_DISPLAY, ffNumber(p->rows), p->instance));
}
BENCHMARK(DisplayNumber);

void DisplayOption(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    for (auto _ : state)
        benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_DISPLAY, ffNumber(p->style), p->instance));
}
BENCHMARK(DisplayOption);

void DescribeAll(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    const FFUInt32 n = p->plugMain(FF_GET_NUM_PARAMETERS, ffNumber(0), nullptr).UIntValue;
    for (auto _ : state) {
        for (FFUInt32 i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_NAME, ffNumber(i), nullptr));
            benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_TYPE, ffNumber(i), nullptr));
            benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_DEFAULT, ffNumber(i), nullptr));
            GetRangeStruct r{i, {0, 0}};
            benchmark::DoNotOptimize(p->plugMain(FF_GET_RANGE, ffPointer(&r), nullptr));
            char group[32];
            GetStringStruct g{i, {group, sizeof group}};
            benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAM_GROUP, ffPointer(&g), nullptr));
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(DescribeAll);

} // namespace

BENCHMARK_MAIN();
