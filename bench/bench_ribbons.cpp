// CPU cost of building the ribbon bands of one frame (curves, frames,
// projection, far-to-near sort, vertex array), per ribbon style. A frame at
// 60 fps has 16.7 ms; the build should stay well under 1 ms.
#include "gpu/ribbons.h"

#include <benchmark/benchmark.h>

namespace {

void BuildRibbons(benchmark::State& state) {
    kt::RibbonInputs in;
    in.ring = state.range(0) == 17;
    in.lineHeight = 120;
    in.period = 700;
    in.gapFraction = 0.15 / 1.15;
    kt::RibbonGeometry geometry;
    double phase = 0;
    for (auto _ : state) {
        // The phase moves as in a running frame, so every build turns the
        // sculpture and re-sorts.
        phase += 1.0 / 480;
        if (phase >= 1) phase -= 1;
        in.phase = phase;
        kt::buildRibbons(geometry, in);
        benchmark::DoNotOptimize(geometry.vertices.data());
    }
    state.counters["quads"] = (double)geometry.quads.size();
}

} // namespace

// 9: Tangled Ribbons (3 bands), 17: Ring Ribbon (1 band).
BENCHMARK(BuildRibbons)->Arg(9)->Arg(17)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
