// Cost of one frame of the typography plugins, driven through plugMain as a
// host drives them, in the headless GL context (Mesa's software renderer).
//
//   SteadyFrameCpu      CPU time of a steady frame on the host's thread: the
//                       plugin's work and the GL command submission, without
//                       the renderer's execution (glFinish is not timed).
//                       Read the CPU column.
//   CopyPass1080p       the copy pass alone: the plugin's own copy program
//                       drawing a padded 1920x1080 input, as the effect's
//                       first pass does.
//   EffectFrame1080p    a whole effect frame (copy pass + text pass) at
//                       1920x1080, default style, until the renderer is done.
//   SourceFrame1080p    a whole source frame (clear + text pass).
//   StyleFrame1080p/ID  a source frame of style ID at 1920x1080 (the text
//                       pass of that style's program variant; for the ribbon
//                       styles 9 and 17 the background pass, the bands built
//                       on the CPU and the ribbon pass); compare with
//                       CopyPass1080p of the same run.
//   FirstTextFrame      a new instance of the source (the library just
//                       initialised, as when a host starts): frames drawn back
//                       to back from FF_INSTANTIATE_GL until one shows text;
//                       counters: frames (1 = the very first) and ms.
//   TextArrives2000     a 2000-letter text typed into a running effect at
//                       1280x720 with one row (the 256 px strip): every frame
//                       timed until the GL work is finished, until 1 s after
//                       the text showed;
//                       counters: the worst, the second worst and the median
//                       frame, the frames over three medians (hitches), and
//                       the frame in which the new text showed.
//   StyleVariantBuild   the cost of building the style variants, with Mesa's
//                       on-disk shader cache off: InitGL (the current
//                       style's variant), the worst frame while the others
//                       are built one per frame, the first frame of a style
//                       chosen before its turn, a steady frame, and the
//                       first and a steady frame of a style whose variant
//                       was built in the background.
// The text pass costs about EffectFrame - CopyPass (or SourceFrame, whose
// clear is nearly free).
#include "gpu/gl.h"
#include "gpu/shader_sources.h"
#include "plugin/ffgl.h"
#include "support/log.h"
#include "tools/headless_gl.h"
#include "tools/host_framebuffer.h"
#include "tools/hosted_plugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A render target and, for effects, a padded input texture (1920x1080 in a
// 1920x1088 texture, as hosts pad their frames).
struct Surface {
    kt::HostFramebuffer target;
    kt::HostInputTexture input;

    bool create(int width, int height) {
        bool complete = target.create(width, height);
        int hw = (width + 63) / 64 * 64, hh = (height + 63) / 64 * 64;
        std::vector<uint8_t> texels((size_t)hw * hh * 4);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = (uint8_t)(i * 7 + i / 4099);
        input.create(width, height, hw, hh, texels.data(), GL_LINEAR);
        return complete;
    }
    void release() {
        target.release();
        input.release();
    }
};

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One plugin instance hosted as a host does, with each frame's time kept.
struct Hosted {
    kt::HostedPlugin plugin;
    Surface surface;

    bool open(const char* library, int w, int h, std::string& error, bool wait = true) {
        if (!kt::sharedHeadlessGl(&error)) return false;
        if (!plugin.load(std::string(KT_PLUGIN_DIR) + "/" + library + KT_PLUGIN_SUFFIX)) {
            error = plugin.error();
            return false;
        }
        if (!surface.create(w, h)) {
            error = "no framebuffer";
            return false;
        }
        const double t0 = steadyNow();
        if (!plugin.instantiate(w, h)) {
            error = plugin.error();
            return false;
        }
        instantiateSeconds = steadyNow() - t0;
        return !wait || waitForText(error);
    }

    // One frame; with finishFrames until the renderer is done. Its time is
    // kept in frameSeconds.
    bool frame() {
        const double t0 = steadyNow();
        bool ok = plugin.drawFrame(t0, surface.target, plugin.isEffect() ? &surface.input.desc : nullptr);
        if (finishFrames) glFinish();
        frameSeconds.push_back(steadyNow() - t0);
        return ok;
    }

    bool set(const char* name, float value) { return plugin.set(name, std::to_string(value)); }
    bool setText(const char* name, const std::string& text) { return plugin.set(name, text, true); }

    // The centre row shows the default (yellow) text colour somewhere.
    bool showsText() {
        std::vector<unsigned char> row;
        surface.target.readRows(surface.target.height / 2, 1, row);
        for (size_t i = 0; i < row.size(); i += 4)
            if (row[i] > 200 && row[i + 1] > 180 && row[i + 2] < 60) return true;
        return false;
    }

    bool finishFrames = false;
    double instantiateSeconds = 0;
    std::vector<double> frameSeconds;

    // Frames until the text appears (the strip is built in the background):
    // the centre row of the output then holds the text colour somewhere.
    bool waitForText(std::string& error) {
        const double start = steadyNow();
        while (steadyNow() - start < 30) {
            if (!frame()) {
                error = "the plugin failed a frame";
                return false;
            }
            if (showsText()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error = "no text appeared within 30 s";
        return false;
    }

    void close() {
        plugin.deinstantiate();
        surface.release();
    }
};

void runFrames(benchmark::State& state, const char* library, int w, int h, bool timeRenderer) {
    Hosted host;
    std::string error;
    if (!host.open(library, w, h, error)) {
        state.SkipWithError(error.c_str());
        host.close();
        return;
    }
    // Settle: the program variants built in the background (one per frame)
    // are all there, the areas built.
    for (int i = 0; i < 60; ++i) host.frame();
    glFinish();
    for (auto _ : state) {
        if (!host.frame()) {
            state.SkipWithError("frame failed");
            break;
        }
        if (timeRenderer) {
            glFinish();
        } else {
            state.PauseTiming();
            glFinish();
            state.ResumeTiming();
        }
    }
    host.close();
}

void SteadyFrameCpu(benchmark::State& state) {
    runFrames(state, "glyphwave", 1920, 1080, false);
}
void EffectFrame1080p(benchmark::State& state) {
    runFrames(state, "glyphwave", 1920, 1080, true);
}
void SourceFrame1080p(benchmark::State& state) {
    runFrames(state, "typography", 1920, 1080, true);
}

// The copy pass as the effect draws it: the same two shader pieces, one
// full-screen triangle, blending off.
void CopyPass1080p(benchmark::State& state) {
    std::string error;
    if (!kt::sharedHeadlessGl(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Surface s;
    kt::GlProgram copy;
    const char* vs = kt::shaderSource("fullscreen_vert");
    const char* fs = kt::shaderSource("copy_frag");
    if (!s.create(1920, 1080) || !vs || !fs ||
        !copy.build(std::string("#version 410 core\n") + vs, std::string("#version 410 core\n") + fs,
                    "copy")) {
        state.SkipWithError("copy program unavailable");
        s.release();
        return;
    }
    GLuint vao = 0;
    kt::createEmptyVertexArray(vao);
    auto draw = [&] {
        s.target.bind();
        glUseProgram(copy.id);
        glUniform1i(copy.uniform("uTex"), 0);
        glUniform2f(copy.uniform("uMaxUV"), 1920.f / s.input.desc.HardwareWidth,
                    1080.f / s.input.desc.HardwareHeight);
        glUniform1f(copy.uniform("uMode"), 0.f);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s.input.desc.Handle);
        glDisable(GL_BLEND);
        kt::drawFullscreenTriangle(vao);
        glFinish();
    };
    draw();
    for (auto _ : state) draw();
    kt::deleteVertexArray(vao);
    copy.release();
    s.release();
}

// One source instance at 1920x1080 shared by the style benchmarks, with
// every style variant built before the first is timed.
Hosted* styleHost(std::string& error) {
    static Hosted* host = nullptr;
    static std::string openError;
    if (!host && openError.empty()) {
        auto* h = new Hosted;
        h->finishFrames = true;
        if (!h->open("typography", 1920, 1080, openError)) {
            h->close();
            delete h;
        } else {
            for (int i = 0; i < 32; ++i) h->frame(); // the queued variants
            host = h;
        }
    }
    error = openError;
    return host;
}

void StyleFrame1080p(benchmark::State& state) {
    std::string error;
    Hosted* host = styleHost(error);
    if (!host) {
        state.SkipWithError(error.c_str());
        return;
    }
    host->set("Style", (float)state.range(0));
    // A larger strip for the large-text styles, and the style's specialised
    // variants, built one per frame.
    for (int i = 0; i < 12; ++i) host->frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host->frame();
    for (auto _ : state) host->frame();
}

void StyleVariantBuild(benchmark::State& state) {
    for (auto _ : state) {
        Hosted host;
        host.finishFrames = true;
        std::string error;
        if (!host.open("typography", 1920, 1080, error)) {
            state.SkipWithError(error.c_str());
            host.close();
            return;
        }
        // Checker is last in the queue: chosen now, before its turn.
        const size_t waited = host.frameSeconds.size();
        host.set("Style", 28);
        host.frame();
        const double newStyle = host.frameSeconds.back();
        while (host.frameSeconds.size() < waited + 40) host.frame();
        const double steady = host.frameSeconds.back();
        // A style built and drawn once in the background: its first frame.
        host.set("Style", 14);
        host.frame();
        const double builtStyle = host.frameSeconds.back();
        host.frame();
        host.frame();
        const double builtSteady = host.frameSeconds.back();
        double worst = 0;
        for (size_t i = 0; i < waited + 30; ++i)
            if (i != waited) worst = std::max(worst, host.frameSeconds[i]);
        state.counters["InitGL_ms"] = host.instantiateSeconds * 1e3;
        state.counters["WorstBuildFrame_ms"] = worst * 1e3;
        state.counters["NewStyleFirstFrame_ms"] = newStyle * 1e3;
        state.counters["SteadyFrame_ms"] = steady * 1e3;
        state.counters["PrebuiltStyleFirstFrame_ms"] = builtStyle * 1e3;
        state.counters["PrebuiltStyleSteady_ms"] = builtSteady * 1e3;
        state.counters["FramesWaitingForText"] = (double)waited;
        host.close();
    }
}

void FirstTextFrame(benchmark::State& state) {
    for (auto _ : state) {
        Hosted host;
        std::string error;
        const auto t0 = std::chrono::steady_clock::now();
        if (!host.open("typography", 1280, 720, error, false)) {
            state.SkipWithError(error.c_str());
            host.close();
            return;
        }
        int frames = 0;
        bool text = false;
        while (!text && frames < 10000) {
            host.frame();
            ++frames;
            text = host.showsText();
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.counters["frames"] = frames;
        state.counters["ms"] = ms;
        host.close();
    }
}

void TextArrives2000(benchmark::State& state) {
    Hosted host;
    host.finishFrames = true;
    std::string error;
    if (!host.open("glyphwave", 1280, 720, error)) {
        state.SkipWithError(error.c_str());
        host.close();
        return;
    }
    // One still row: the 256 px strip, and a picture that changes only when
    // the text does.
    host.set("Rows", 1.f);
    host.set("Speed", 0.f);
    host.set("Time Rate", 0.f);
    std::string text;
    static const std::string words =
        "The quick brown fox jumps over the lazy dog while VJs mix kinetic type. ";
    while (text.size() < 2000) text += words;
    text.resize(2000);
    for (auto _ : state) {
        host.setText("Text", "Morvo");
        for (int i = 0; i < 60; ++i) host.frame(); // settled on the short text
        std::vector<unsigned char> before, now;
        host.surface.target.readRows(0, host.surface.target.height, before);
        host.setText("Text", text);
        const size_t first = host.frameSeconds.size();
        int arrived = 0;
        const auto t0 = std::chrono::steady_clock::now();
        // Until a second after the text showed (the worker may take long on
        // a busy machine), 60 s at most.
        auto end = t0 + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            host.frame();
            if (!arrived) {
                host.surface.target.readRows(0, host.surface.target.height, now);
                if (now != before) {
                    arrived = (int)(host.frameSeconds.size() - first);
                    end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                }
            }
        }
        std::vector<double> times(host.frameSeconds.begin() + (std::ptrdiff_t)first, host.frameSeconds.end());
        std::sort(times.begin(), times.end());
        state.counters["worstMs"] = times.back() * 1e3;
        state.counters["secondWorstMs"] = times.size() > 1 ? times[times.size() - 2] * 1e3 : 0.0;
        // Frames more than three times the median: the hitches a viewer sees.
        state.counters["hitches"] = (double)std::count_if(
            times.begin(), times.end(), [&](double t) { return t > 3 * times[times.size() / 2]; });
        state.counters["medianMs"] = times[times.size() / 2] * 1e3;
        state.counters["arrivedAtFrame"] = arrived;
        state.counters["frames"] = (double)times.size();
    }
    host.close();
}

// Before every other benchmark: the library is initialised for the first
// time in the process, as when a host starts.
BENCHMARK(FirstTextFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(TextArrives2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// A fixed count: timed CPU per frame is tiny next to the untimed rendering.
BENCHMARK(SteadyFrameCpu)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(CopyPass1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(EffectFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SourceFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(StyleFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6)->DenseRange(0, 28);
BENCHMARK(StyleVariantBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Variant build times are measured without Mesa's on-disk shader cache; set
// before the GL context exists.
const bool shaderCacheOff = setenv("MESA_SHADER_CACHE_DISABLE", "true", 1) == 0;

} // namespace

BENCHMARK_MAIN();
