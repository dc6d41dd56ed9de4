// The text pass at 1920x1080 drawn with a style's general program variant and
// with the specialisation the plugin picks for the frame, in the same run.
//
// The source build's plugin class is driven directly (its objects are linked
// into this benchmark): one instance at 1920x1080, frames through
// ProcessOpenGL as a host calls it. A frame of the source is a clear and the
// text pass, so its time is the text pass's (the clear is timed alone too).
//
//   TextVariants/style:S/mode:M/fill:F
//       style S, "Color Mode" M, "Text Fill" F/100. Each iteration draws,
//       each until the renderer is done: the copy pass (the effect's first
//       pass, the reference the frame costs are read against), a clear of
//       the output, then three frames of the same instant: with the variant
//       the plugin picks ("specialised"), with a variant of the same layout
//       (strip reads, mip level from the CPU) but the general colour and fill
//       ("layout": any colour mode, outline math kept), and with the style's
//       general variant, which the plugin draws with until its
//       specialisations are built. Counters: the medians in ms, general ÷
//       specialised (the whole gain), general ÷ layout (the layout's part),
//       layout ÷ specialised (the colour mode's and the solid fill's part),
//       each ÷ copy, and the largest channel difference between the three
//       pictures (0 or nearly: all draw the same). The label is the
//       specialisation's defines.
//
// The other variants are drawn without anything in the plugin: for those
// frames the instance's variant set is swapped for one of the benchmark's.
// For the general frames it builds the general variant alone, so the
// specialisation the frame asks for fails to build there (at no cost) and
// the frame falls back to the general variant, as it does while its
// specialisations are not built; for the layout frames it builds the layout
// variant under the specialisation's name.
#include "gpu/gl.h"
#include "gpu/program_variants.h"
#include "gpu/shader_sources.h"
#include "plugin/ffgl.h"
#include "tools/headless_gl.h"
#include "tools/host_framebuffer.h"
#include "typography/frame.h"
#include "typography/styles.h"
#include "typography/typography.h"

#include "bench/bench_timing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

static_assert(!kt::kEffectBuild, "the benchmark drives the source build");

double fakeNow = 1000.0;
double fakeClock() {
    return fakeNow;
}

using kt::bench::median;
using kt::bench::steadyNow;

// The plugin class with the parts the benchmark reaches into.
class Probe : public kt::Typography {
public:
    using Typography::drawnVariant;
    using Typography::pColorMode, Typography::pStyle, Typography::pTextFill;
    using Typography::textAsset;
    using Typography::textPrograms;
    Probe() { clockSource = fakeClock; }
};

struct Bench {
    Probe plugin;
    kt::HostFramebuffer target;
    kt::HostInputTexture copyInput;
    kt::GlProgram copy;
    GLuint vao = 0;
    bool ready = false;
    std::string error;

    bool open() {
        if (!kt::sharedHeadlessGl(&error)) return false;
        if (!target.create(1920, 1080)) return fail("no framebuffer");
        // The effect's input as hosts hand it over: padded to 1920x1088.
        std::vector<uint8_t> texels((size_t)1920 * 1088 * 4);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = (uint8_t)(i * 7 + i / 4099);
        copyInput.create(1920, 1080, 1920, 1088, texels.data(), GL_LINEAR);
        const char* vs = kt::shaderSource("fullscreen_vert");
        const char* fs = kt::shaderSource("copy_frag");
        if (!vs || !fs ||
            !copy.build(std::string("#version 410 core\n") + vs, std::string("#version 410 core\n") + fs,
                        "copy"))
            return fail("copy program unavailable");
        kt::createEmptyVertexArray(vao);
        FFGLViewportStruct viewport{0, 0, 1920, 1080};
        if (plugin.InitGL(&viewport) != FF_SUCCESS)
            return fail("InitGL failed: " + plugin.textPrograms().lastError());
        ready = true;
        return true;
    }
    bool fail(const std::string& why) {
        error = why;
        return false;
    }

    // One source frame at the fake clock, until the renderer is done.
    bool frame() {
        target.bind();
        ProcessOpenGLStruct s{};
        s.HostFBO = target.fbo;
        const bool ok = plugin.ProcessOpenGL(&s) == FF_SUCCESS;
        glFinish();
        return ok;
    }

    // Frames (the clock advancing) until the strip of the current parameters
    // is current and the frames draw with one variant (the one they want,
    // once it is built).
    bool settle() {
        const double start = steadyNow();
        kt::ShaderDefines last;
        int same = 0;
        while (steadyNow() - start < 60) {
            fakeNow += 1.0 / 60;
            if (!frame()) return fail("the plugin failed a frame");
            const kt::TextAsset& a = plugin.textAsset;
            same = plugin.drawnVariant == last ? same + 1 : 0;
            last = plugin.drawnVariant;
            if (a.texture.id != 0 && !a.busy() && !a.dirty() && !a.uploading() && same >= 3) {
                // One more frame, drawn with what was built last.
                fakeNow += 1.0 / 60;
                return frame() || fail("the plugin failed a frame");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return fail("the strip or the variants did not settle within 60 s");
    }

    void copyPass() {
        target.bind();
        glUseProgram(copy.id);
        glUniform1i(copy.uniform("uTex"), 0);
        glUniform2f(copy.uniform("uMaxUV"), 1920.f / 1920.f, 1080.f / 1088.f);
        glUniform1f(copy.uniform("uMode"), 0.f);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, copyInput.desc.Handle);
        glDisable(GL_BLEND);
        kt::drawFullscreenTriangle(vao);
        glUseProgram(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
    }

    void clearPass() {
        target.clear(0.f, 0.f, 0.f, 0.f);
        glFinish();
    }
};

Bench* shared(std::string& error) {
    static Bench* bench = nullptr;
    static std::string openError;
    if (!bench && openError.empty()) {
        auto* b = new Bench;
        if (b->open())
            bench = b;
        else
            openError = b->error;
    }
    error = openError;
    return bench;
}

int maxChannelDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int worst = a.size() == b.size() ? 0 : 255;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The value of "#define NAME VALUE" in a variant's defines (0 when absent).
int defineValue(const kt::ShaderDefines& defines, const std::string& name) {
    const std::string key = "#define " + name + " ";
    const size_t at = defines.text().find(key);
    return at == std::string::npos ? 0 : std::atoi(defines.text().c_str() + at + key.size());
}

void TextVariants(benchmark::State& state) {
    std::string error;
    Bench* b = shared(error);
    if (!b) {
        state.SkipWithError(error.c_str());
        return;
    }
    Probe& plugin = b->plugin;
    const int32_t style = (int32_t)state.range(0);
    plugin.SetFloatParameter((FFUInt32)plugin.pStyle, (float)style);
    plugin.SetFloatParameter((FFUInt32)plugin.pColorMode, (float)state.range(1));
    plugin.SetFloatParameter((FFUInt32)plugin.pTextFill, (float)state.range(2) / 100.f);
    if (!b->settle()) {
        state.SkipWithError(b->error.c_str());
        return;
    }
    kt::TextVariant generalVariant;
    generalVariant.styleValue = style;
    generalVariant.videoRead = kt::kVideoNone;
    const kt::ShaderDefines general = kt::textProgramVariant(generalVariant);
    if (plugin.drawnVariant == general) {
        state.SkipWithError("the plugin picked the general variant");
        return;
    }
    const kt::ShaderDefines specialised = plugin.drawnVariant;
    // The specialisation's layout (strip reads, mip level from the CPU) with
    // the general colour and fill: what the colour mode and the outline's
    // absence add on top of it.
    kt::TextVariant layoutVariant = generalVariant;
    layoutVariant.stripReads = defineValue(specialised, "KT_STRIP_READS");
    layoutVariant.cpuLod = defineValue(specialised, "KT_CPU_LOD") != 0;
    const kt::ShaderDefines layoutOnly = kt::textProgramVariant(layoutVariant);

    // The variant sets of the other frames. The general one builds the
    // general variant and fails every other at once, so the frame falls back
    // to it; the layout one builds the layout variant in place of the
    // specialisation the frame asks for.
    kt::ProgramVariants generalSet{[general](const kt::ShaderDefines& defines, kt::ProgramSources& out) {
        return defines == general && kt::textProgramSources(defines, out);
    }};
    kt::ProgramVariants layoutSet{
        [general, specialised, layoutOnly](const kt::ShaderDefines& defines, kt::ProgramSources& out) {
            if (defines == specialised) return kt::textProgramSources(layoutOnly, out);
            return defines == general && kt::textProgramSources(defines, out);
        }};
    auto drawWith = [&](kt::ProgramVariants& set, const kt::ShaderDefines& expected) {
        std::swap(plugin.textPrograms(), set);
        const bool ok = b->frame() && plugin.drawnVariant == expected;
        std::swap(plugin.textPrograms(), set);
        return ok;
    };
    // Until the sets hold what the frames draw with, and every program has
    // drawn (the renderer translates a program at its first draw).
    for (int i = 0; i < 24; ++i) {
        drawWith(generalSet, general);
        drawWith(layoutSet, specialised);
    }

    std::vector<double> copyMs, clearMs, specialisedMs, layoutMs, generalMs;
    int difference = 0;
    bool compared = false;
    std::vector<unsigned char> specialisedPixels, pixels;
    auto timed = [](std::vector<double>& into, const auto& draw) {
        const double t0 = steadyNow();
        const bool ok = draw();
        into.push_back((steadyNow() - t0) * 1e3);
        return ok;
    };
    // Times one frame and, the first time round, keeps its picture's largest
    // difference from the specialised frame's.
    auto drawAndCompare = [&](std::vector<double>& into, const auto& draw, const char* failure) {
        if (!timed(into, draw)) {
            state.SkipWithError(failure);
            return false;
        }
        if (!compared) {
            state.PauseTiming();
            b->target.read(pixels);
            difference = std::max(difference, maxChannelDifference(specialisedPixels, pixels));
            state.ResumeTiming();
        }
        return true;
    };
    for (auto _ : state) {
        timed(copyMs, [&] { return b->copyPass(), true; });
        timed(clearMs, [&] { return b->clearPass(), true; });
        // The specialised frame moves the clock on; the other two draw the
        // same instant again.
        fakeNow += 1.0 / 60;
        if (!timed(specialisedMs, [&] { return b->frame() && plugin.drawnVariant == specialised; })) {
            state.SkipWithError("the specialised variant did not draw");
            return;
        }
        if (!compared) {
            state.PauseTiming();
            b->target.read(specialisedPixels);
            state.ResumeTiming();
        }
        if (!drawAndCompare(
                layoutMs, [&] { return drawWith(layoutSet, specialised); },
                "the layout variant did not draw") ||
            !drawAndCompare(
                generalMs, [&] { return drawWith(generalSet, general); }, "the general variant did not draw"))
            return;
        compared = true;
    }
    generalSet.release();
    layoutSet.release();

    const double copy = median(copyMs), specialisedMedian = median(specialisedMs), layout = median(layoutMs),
                 generalMedian = median(generalMs);
    state.counters["copy_ms"] = copy;
    state.counters["clear_ms"] = median(clearMs);
    state.counters["specialised_ms"] = specialisedMedian;
    state.counters["layout_ms"] = layout;
    state.counters["general_ms"] = generalMedian;
    state.counters["general/specialised"] = generalMedian / specialisedMedian;
    state.counters["general/layout"] = generalMedian / layout;
    state.counters["layout/specialised"] = layout / specialisedMedian;
    state.counters["specialised/copy"] = specialisedMedian / copy;
    state.counters["layout/copy"] = layout / copy;
    state.counters["general/copy"] = generalMedian / copy;
    state.counters["maxDiff"] = difference;
    // "STRIP_READS 2 COLOR_MODE 0 ...": the defines without "#define KT_".
    std::string label;
    const std::string& lines = specialised.text();
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(at, end - at);
        const std::string prefix = "#define KT_";
        if (line.compare(0, prefix.size(), prefix) == 0) line = line.substr(prefix.size());
        if (!label.empty()) label += ' ';
        label += line;
        at = end + 1;
    }
    state.SetLabel(label);
}

// Default style (Rows Wave), Rows, Spin and Glitch; "Color Mode" Solid (the
// default) and Gradient; "Text Fill" 1 (solid, no outline) and 0.5.
BENCHMARK(TextVariants)
    ->ArgNames({"style", "mode", "fill"})
    ->ArgsProduct({{0, 19, 24, 27}, {0, 3}, {100, 50}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(12);

} // namespace

BENCHMARK_MAIN();
