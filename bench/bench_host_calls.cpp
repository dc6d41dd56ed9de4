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

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using PlugMainFn = FFMixed (*)(FFUInt32, FFMixed, FFInstanceID);

FFMixed number(FFUInt32 v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}
FFMixed pointer(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}
FFUInt32 bits(float f) {
    FFUInt32 u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The effect library with one drawing instance, loaded once.
struct Plugin {
    PlugMainFn plugMain = nullptr;
    FFInstanceID instance = nullptr;
    FFUInt32 rows = 0, text = 0, style = 0, audio = 0;

    FFUInt32 find(const char* name) const {
        FFUInt32 n = plugMain(FF_GET_NUM_PARAMETERS, number(0), nullptr).UIntValue;
        for (FFUInt32 i = 0; i < n; ++i) {
            auto* s =
                static_cast<const char*>(plugMain(FF_GET_PARAMETER_NAME, number(i), nullptr).PointerValue);
            if (s && std::strcmp(s, name) == 0) return i;
        }
        return FF_FAIL;
    }
};

const Plugin* plugin() {
    static Plugin* p = [] {
        std::string error;
        if (!kt::sharedHeadlessGl(&error)) {
            std::fprintf(stderr, "no headless OpenGL context: %s\n", error.c_str());
            return (Plugin*)nullptr;
        }
        const std::string path = std::string(KT_PLUGIN_DIR) + "/glyphwave.so";
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            return (Plugin*)nullptr;
        }
        auto* q = new Plugin();
        q->plugMain = reinterpret_cast<PlugMainFn>(dlsym(lib, "plugMain"));
        if (!q->plugMain) return (Plugin*)nullptr;
        FFGLViewportStruct vp{0, 0, 64, 64};
        FFMixed r = q->plugMain(FF_INSTANTIATE_GL, pointer(&vp), nullptr);
        if (r.PointerValue == nullptr || r.UIntValue == FF_FAIL) return (Plugin*)nullptr;
        q->instance = r.PointerValue;
        q->rows = q->find("Rows");
        q->text = q->find("Text");
        q->style = q->find("Style");
        q->audio = q->find("Audio");
        return q;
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
        SetParameterStruct s{p->rows, number(bits(v))};
        benchmark::DoNotOptimize(p->plugMain(FF_SET_PARAMETER, pointer(&s), p->instance));
        v = v < 60.f ? v + 1.f : 1.f;
    }
}
BENCHMARK(SetFloatParameter);

void SetTextParameter(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    const char* text = "KINETIC TYPOGRAPHY FOR A LIVE SHOW 2026!";
    for (auto _ : state) {
        SetParameterStruct s{p->text, pointer(text)};
        benchmark::DoNotOptimize(p->plugMain(FF_SET_PARAMETER, pointer(&s), p->instance));
    }
}
BENCHMARK(SetTextParameter);

void AudioBins(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    for (auto _ : state) {
        for (FFUInt32 e = 0; e < 32; ++e) {
            SetParameterElementValueStruct s{p->audio, e, number(bits((float)e / 32.f))};
            benchmark::DoNotOptimize(p->plugMain(FF_SET_PARAMETER_ELEMENT_VALUE, pointer(&s), p->instance));
        }
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(AudioBins);

void DisplayNumber(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    for (auto _ : state)
        benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_DISPLAY, number(p->rows), p->instance));
}
BENCHMARK(DisplayNumber);

void DisplayOption(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    for (auto _ : state)
        benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_DISPLAY, number(p->style), p->instance));
}
BENCHMARK(DisplayOption);

void DescribeAll(benchmark::State& state) {
    NEED_PLUGIN(state, p);
    const FFUInt32 n = p->plugMain(FF_GET_NUM_PARAMETERS, number(0), nullptr).UIntValue;
    for (auto _ : state) {
        for (FFUInt32 i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_NAME, number(i), nullptr));
            benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_TYPE, number(i), nullptr));
            benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAMETER_DEFAULT, number(i), nullptr));
            GetRangeStruct r{i, {0, 0}};
            benchmark::DoNotOptimize(p->plugMain(FF_GET_RANGE, pointer(&r), nullptr));
            char group[32];
            GetStringStruct g{i, {group, sizeof group}};
            benchmark::DoNotOptimize(p->plugMain(FF_GET_PARAM_GROUP, pointer(&g), nullptr));
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(DescribeAll);

} // namespace

BENCHMARK_MAIN();
