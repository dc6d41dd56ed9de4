// "Weight" swept across its whole range while the frames go on: a text of 40
// letters at the 128 px strip size, one weight step (1/32) a frame, 600
// frames paced at 60 fps (10 s), for a face with a weight axis (Inter, where
// installed) and a static face (DejaVu Sans).
//
// The source build's plugin class is driven directly (its objects are linked
// into this benchmark) at 640x360 with two rows of "Rows", which asks for
// the 128 px strip.
//
//   WeightSweep/face:F    F 0 Inter, 1 DejaVu Sans. Counters:
//     build_cold_ms_median, build_cold_ms_worst: the strip of each of the 65
//         weights built once (the glyph fields not cached yet), on this
//         thread, as the worker builds it;
//     build_ms_median, build_ms_worst: the same builds again (the glyph
//         fields cached: the worker's usual case once a weight was seen);
//     steps: weight steps the frames asked for; shown: strips that became
//         current; skipped: steps - shown (coalesced while a build ran);
//     lag_frames_median, lag_frames_worst: frames from the frame that asked
//         for a step to the frame that showed it;
//     frame_ms_median, frame_ms_worst: the host thread's frame (ProcessOpenGL
//         and the renderer finishing it);
//     frames_over: frames above 1.5 x the median + 5 ms;
//     frame_ms_median_new_strip, frame_ms_median_same_strip: the median of
//         the frames in which a new strip became current, and of the rest;
//     load_average: the machine's load (the frames share its cores).
//   A static face's strip never changes: its weight is the text read's, and
//   steps, shown and the build times count nothing.
#include "fonts/catalogue/catalogue.h"
#include "fonts/face/sdf.h"
#include "fonts/line/strip.h"
#include "plugin/ffgl.h"
#include "tools/headless_gl.h"
#include "tools/host_framebuffer.h"
#include "typography/frame.h"
#include "typography/typography.h"

#include "bench/bench_timing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

static_assert(!kt::kEffectBuild, "the benchmark drives the source build");

const char* const kText = "Breathing type swells with every beat!!!"; // 40 letters

double fakeNow = 1000.0;
double fakeClock() {
    return fakeNow;
}

using kt::bench::median;
using kt::bench::steadyNow;
using kt::bench::worst;

// The machine's load over the last minute (0 where it is not known): the
// frames share the CPU with whatever else runs.
double loadAverage() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

class Probe : public kt::Typography {
public:
    using Typography::pFont, Typography::pFontStyle, Typography::pRows, Typography::pStyle, Typography::pText,
        Typography::pWeight;
    using Typography::textAsset;
    Probe() { clockSource = fakeClock; }
};

// The weight of frame i: a triangle over the 65 steps from -1 to +1 and back.
float sweep(int i) {
    const int period = 128, k = i % period;
    return (float)(k <= 64 ? k : period - k) / kt::kWeightSteps - 1.f;
}

void WeightSweep(benchmark::State& state) {
    const char* family = state.range(0) == 0 ? "Inter" : "DejaVu Sans";
    std::string error;
    if (!kt::sharedHeadlessGl(&error)) {
        state.SkipWithError(("no GL: " + error).c_str());
        return;
    }
    const int32_t font = kt::fonts::findFamily(family);
    if (font < 0) {
        state.SkipWithError((std::string(family) + " is not installed").c_str());
        return;
    }
    for (auto _ : state) {
        // Build times of every step, on this thread.
        std::vector<double> cold, warm;
        {
            StripRequest r;
            r.text = kText;
            r.family = kt::fonts::families()[(size_t)font].name;
            r.fontStyle = 0;
            r.size = 128;
            {
                std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
                kt::fonts::clearGlyphCache();
            }
            for (std::vector<double>* times : {&cold, &warm}) {
                for (int k = 0; k <= 64; ++k) {
                    r.weight = (float)k / kt::kWeightSteps - 1.f;
                    const double t0 = steadyNow();
                    auto strip = kt::fonts::buildStrip(r, 16384);
                    times->push_back((steadyNow() - t0) * 1e3);
                    if (!strip->ok) state.SkipWithError("the strip failed");
                    if (!strip->weightAxis) break; // one build tells a static face
                }
            }
            // The frames start with none of the fields cached, as a show does.
            std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
            kt::fonts::clearGlyphCache();
        }

        Probe plugin;
        kt::HostFramebuffer target;
        target.create(640, 360);
        FFGLViewportStruct viewport{0, 0, 640, 360};
        if (plugin.InitGL(&viewport) != FF_SUCCESS) {
            state.SkipWithError("InitGL failed");
            return;
        }
        plugin.SetTextParameter((FFUInt32)plugin.pText, kText);
        plugin.SetFloatParameter((FFUInt32)plugin.pFont, (float)font);
        plugin.SetFloatParameter((FFUInt32)plugin.pFontStyle, 0.f);
        plugin.SetFloatParameter((FFUInt32)plugin.pStyle, 19.f);
        plugin.SetFloatParameter((FFUInt32)plugin.pRows, 2.f);
        auto frame = [&]() {
            fakeNow += 1.0 / 60;
            target.bind();
            ProcessOpenGLStruct s{};
            s.HostFBO = target.fbo;
            const double t0 = steadyNow();
            plugin.ProcessOpenGL(&s);
            glFinish();
            return (steadyNow() - t0) * 1e3;
        };
        // The first strip and the programs, before the clock starts.
        const double settleStart = steadyNow();
        while (steadyNow() - settleStart < 60) {
            frame();
            const kt::TextAsset& a = plugin.textAsset;
            if (a.texture.id != 0 && !a.busy() && !a.uploading()) break;
        }
        for (int i = 0; i < 30; ++i) frame();

        std::vector<double> frameMs, lags, changedMs, steadyMs;
        int steps = 0, shown = 0;
        float lastAsked = NAN, lastShown = plugin.textAsset.currentRequest().weight;
        std::vector<std::pair<float, int>> asked; // step, first frame asking
        const double start = steadyNow();
        for (int i = 0; i < 600; ++i) {
            plugin.SetFloatParameter((FFUInt32)plugin.pWeight, sweep(i));
            frameMs.push_back(frame());
            const kt::TextAsset& a = plugin.textAsset;
            // The step asked for: the axis part of the weight (a face
            // without the axis asks for none).
            const float step = a.weightAxis ? kt::splitWeight(sweep(i), {true, true, true}).axis : 0.f;
            if (a.weightAxis && step != lastAsked) {
                ++steps;
                asked.push_back({step, i});
                lastAsked = step;
            }
            const float now = a.currentRequest().weight;
            (now != lastShown ? changedMs : steadyMs).push_back(frameMs.back());
            if (now != lastShown) {
                ++shown;
                lastShown = now;
                for (auto it = asked.rbegin(); it != asked.rend(); ++it)
                    if (it->first == now) {
                        lags.push_back(i - it->second);
                        break;
                    }
            }
            // Paced at 60 fps: the worker gets the time a host leaves it.
            const double next = start + (i + 1) / 60.0;
            const double wait = next - steadyNow();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        plugin.DeInitGL();
        target.release();

        const double m = median(frameMs);
        int over = 0;
        for (double f : frameMs) over += f > 1.5 * m + 5.0;
        state.counters["build_cold_ms_median"] = median(cold);
        state.counters["build_cold_ms_worst"] = worst(cold);
        state.counters["build_ms_median"] = median(warm);
        state.counters["build_ms_worst"] = worst(warm);
        state.counters["steps"] = steps;
        state.counters["shown"] = shown;
        state.counters["skipped"] = steps - shown;
        state.counters["lag_frames_median"] = median(lags);
        state.counters["lag_frames_worst"] = worst(lags);
        state.counters["frame_ms_median"] = m;
        state.counters["frame_ms_worst"] = worst(frameMs);
        state.counters["frames_over"] = over;
        state.counters["frame_ms_median_new_strip"] = median(changedMs);
        state.counters["frame_ms_median_same_strip"] = median(steadyMs);
        state.counters["load_average"] = loadAverage();
        state.SetLabel(family);
    }
}

BENCHMARK(WeightSweep)
    ->ArgName("face")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
