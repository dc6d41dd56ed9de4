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
//   TextAfterText/N     a text arriving after others in a new instance (see
//                       TextAfterText), with TextArrives2000's counters.
//   Typing/N            a text typed letter by letter up to N letters at
//                       192 px, a letter every second frame: the worst,
//                       second worst and median frame of all.
//   StyleVariantBuild   the cost of building the style variants, with Mesa's
//                       on-disk shader cache off: InitGL (the current
//                       style's general variant), the worst frame of the
//                       first 30 (the specialisation built), and for two
//                       newly chosen styles (Checker, then Kaleido) the
//                       worst of the 5 frames after the change (their
//                       programs are built only now) and a steady frame.
//                       (bench_shader_builds counts the builds and the slow
//                       frames of several instances.)
//   StripTextureCost/W/H  a strip texture of W x H texels with its levels 0
//                       to 5 (as the text asset allocates them): the time
//                       to allocate it, to write one row into it, and to
//                       free it, each until the renderer is done; counter MB
//                       is its size.
// The text pass costs about EffectFrame - CopyPass (or SourceFrame, whose
// clear is nearly free).
#include "gpu/gl.h"
#include "gpu/shader_sources.h"
#include "plugin/ffgl.h"
#include "support/log.h"
#include "tools/headless_gl.h"
#include "tools/host_framebuffer.h"
#include "tools/hosted_plugin.h"

#include "bench/bench_timing.h"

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

using kt::bench::steadyNow;

// One plugin instance hosted as a host does, with each frame's time kept.
struct Hosted {
    kt::HostedPlugin plugin;
    Surface surface;

    bool open(const char* library, int w, int h, std::string& error, bool wait = true) {
        if (!kt::sharedHeadlessGl(&error)) return false;
        // KT_BENCH_PLUGIN_DIR loads another build's plugins, to compare two
        // builds in one run.
        const char* dir = std::getenv("KT_BENCH_PLUGIN_DIR");
        if (!plugin.load(std::string(dir && *dir ? dir : KT_PLUGIN_DIR) + "/" + library + KT_PLUGIN_SUFFIX)) {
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

void runFrames(benchmark::State& state, const char* library, int w, int h, bool timeRenderer,
               const char* text = nullptr) {
    Hosted host;
    std::string error;
    if (!host.open(library, w, h, error)) {
        state.SkipWithError(error.c_str());
        host.close();
        return;
    }
    // Another text: its strip arrives (and its program variant is built)
    // within the settling frames.
    if (text && !host.setText("Text", text)) {
        state.SkipWithError("the text cannot be set");
        host.close();
        return;
    }
    // Settle: the program variants built in the background (one per frame)
    // are all there, the areas built.
    for (int i = 0; i < 60; ++i) {
        host.frame();
        if (text) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

// The default style's frame with and without a colour glyph in the text
// (the colour variant reads the colour image where the letters are read).
void EffectFrameEmoji1080p(benchmark::State& state) {
    runFrames(state, "glyphwave", 1920, 1080, true,
              state.range(0) != 0 ? "Morvo \xF0\x9F\x98\x80" : "Morvo A");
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
        const size_t waited = host.frameSeconds.size();
        while (host.frameSeconds.size() < waited + 30) host.frame();
        double worst = 0;
        for (size_t i = 0; i < host.frameSeconds.size(); ++i) worst = std::max(worst, host.frameSeconds[i]);
        // A newly chosen style: its programs are built from this frame on.
        auto change = [&](float style, double& worstAfter, double& steady) {
            host.set("Style", style);
            const size_t first = host.frameSeconds.size();
            while (host.frameSeconds.size() < first + 40) host.frame();
            worstAfter = 0;
            for (size_t i = first; i < first + 5; ++i)
                worstAfter = std::max(worstAfter, host.frameSeconds[i]);
            steady = host.frameSeconds.back();
        };
        double checkerWorst = 0, checkerSteady = 0, kaleidoWorst = 0, kaleidoSteady = 0;
        change(28, checkerWorst, checkerSteady);
        change(14, kaleidoWorst, kaleidoSteady);
        state.counters["InitGL_ms"] = host.instantiateSeconds * 1e3;
        state.counters["WorstStartFrame_ms"] = worst * 1e3;
        state.counters["NewStyleWorstFrame_ms"] = checkerWorst * 1e3;
        state.counters["NewStyleSteady_ms"] = checkerSteady * 1e3;
        state.counters["SecondStyleWorstFrame_ms"] = kaleidoWorst * 1e3;
        state.counters["SecondStyleSteady_ms"] = kaleidoSteady * 1e3;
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

// A text of `letters` letters made of `words` repeated.
std::string textOf(size_t letters, const std::string& words) {
    std::string text;
    while (text.size() < letters) text += words;
    text.resize(letters);
    return text;
}
const std::string kWords = "The quick brown fox jumps over the lazy dog while VJs mix kinetic type. ";
// Heavier letters: at 2000 letters in one row the two texts differ in their
// grey, not only in their shapes.
const std::string kOtherWords = "MWMWMWMW WMWMWMWM ";

// A source instance at 1280x720 with still rows: `rows` 1 reads the 256 px
// strip, 3 the 192 px one; the picture changes only when the text does.
bool openStill(Hosted& host, float rows, benchmark::State& state) {
    host.finishFrames = true;
    std::string error;
    if (!host.open("glyphwave", 1280, 720, error)) {
        state.SkipWithError(error.c_str());
        host.close();
        return false;
    }
    host.set("Rows", rows);
    host.set("Speed", 0.f);
    host.set("Time Rate", 0.f);
    // The style variants queued at InitGL are built one per frame: done
    // before anything is timed.
    for (int i = 0; i < 90; ++i) host.frame();
    return true;
}

// Sets the text and draws frames until a second after the picture changed
// (60 s at most); returns the frame in which it changed (0: never) and
// leaves the frames' times in host.frameSeconds from `first` on.
int untilShown(Hosted& host, const std::string& text) {
    std::vector<unsigned char> before, now;
    host.surface.target.readRows(0, host.surface.target.height, before);
    host.setText("Text", text);
    const size_t first = host.frameSeconds.size();
    int arrived = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
    return arrived;
}

// The worst, the second worst and the median of the frames from `first` on,
// the frames over three medians (hitches) and their count.
void frameCounters(benchmark::State& state, const Hosted& host, size_t first) {
    std::vector<double> times(host.frameSeconds.begin() + (std::ptrdiff_t)first, host.frameSeconds.end());
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["worstMs"] = times.back() * 1e3;
    state.counters["secondWorstMs"] = times.size() > 1 ? times[times.size() - 2] * 1e3 : 0.0;
    // Frames more than three times the median: the hitches a viewer sees.
    state.counters["hitches"] = (double)std::count_if(
        times.begin(), times.end(), [&](double t) { return t > 3 * times[times.size() / 2]; });
    state.counters["medianMs"] = times[times.size() / 2] * 1e3;
    state.counters["frames"] = (double)times.size();
}

void TextArrives2000(benchmark::State& state) {
    Hosted host;
    if (!openStill(host, 1.f, state)) return;
    const std::string text = textOf(2000, kWords);
    for (auto _ : state) {
        host.setText("Text", "Morvo");
        for (int i = 0; i < 60; ++i) host.frame(); // settled on the short text
        const size_t first = host.frameSeconds.size();
        state.counters["arrivedAtFrame"] = untilShown(host, text);
        frameCounters(state, host, first);
    }
    host.close();
}

// Texts arriving one after another in a new instance, the last one timed:
//   0  a second, different 2000-letter text right after the first (256 px)
//   1  the same, with a short text shown between the two
//   2  a 200-letter text at 192 px, the first text after the default one
//   3  a short text after a 2000-letter one (256 px)
void TextAfterText(benchmark::State& state) {
    const std::string long1 = textOf(2000, kWords), long2 = textOf(2000, kOtherWords);
    struct Scenario {
        float rows;
        std::vector<std::string> before;
        std::string timed;
    };
    const Scenario scenarios[] = {
        {1.f, {long1}, long2},
        {1.f, {long1, "Morvo"}, long2},
        {3.f, {}, textOf(200, kWords)},
        {1.f, {long1}, "Morvo"},
    };
    const Scenario& sc = scenarios[state.range(0)];
    for (auto _ : state) {
        Hosted host;
        if (!openStill(host, sc.rows, state)) return;
        for (const std::string& text : sc.before) untilShown(host, text);
        const size_t first = host.frameSeconds.size();
        state.counters["arrivedAtFrame"] = untilShown(host, sc.timed);
        frameCounters(state, host, first);
        host.close();
    }
}

// A text typed into a new instance at 192 px, a letter every second frame
// up to state.range(0) letters, then a second more: every frame timed.
void Typing(benchmark::State& state) {
    const std::string text = textOf((size_t)state.range(0), kWords);
    for (auto _ : state) {
        Hosted host;
        if (!openStill(host, 3.f, state)) return;
        const size_t first = host.frameSeconds.size();
        for (size_t n = 1; n <= text.size(); ++n) {
            host.setText("Text", text.substr(0, n));
            host.frame();
            host.frame();
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) host.frame();
        frameCounters(state, host, first);
        host.close();
    }
}

void StripTextureCost(benchmark::State& state) {
    std::string error;
    if (!kt::sharedHeadlessGl(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int w = (int)state.range(0), h = (int)state.range(1);
    const std::vector<uint8_t> row((size_t)w, 7);
    double allocate = 0, write = 0, release = 0, mb = 0;
    for (auto _ : state) {
        glFinish();
        kt::GlTexture t;
        double t0 = steadyNow();
        t.allocateLevels(w, h, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 6);
        glFinish();
        double t1 = steadyNow();
        t.uploadRows(0, h / 2, w, 1, GL_RED, GL_UNSIGNED_BYTE, row.data());
        glFinish();
        double t2 = steadyNow();
        t.release();
        glFinish();
        double t3 = steadyNow();
        allocate += t1 - t0;
        write += t2 - t1;
        release += t3 - t2;
    }
    for (int l = 0; l < 6; ++l) mb += (double)std::max(1, w >> l) * std::max(1, h >> l) / (1 << 20);
    const double n = (double)state.iterations();
    state.counters["allocateMs"] = allocate / n * 1e3;
    state.counters["writeRowMs"] = write / n * 1e3;
    state.counters["freeMs"] = release / n * 1e3;
    state.counters["MB"] = mb;
    state.counters["allocateMsPerMB"] = allocate / n * 1e3 / mb;
}

// Before every other benchmark: the library is initialised for the first
// time in the process, as when a host starts.
BENCHMARK(FirstTextFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(TextArrives2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(TextAfterText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->DenseRange(0, 3);
BENCHMARK(Typing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(200);
// A fixed count: timed CPU per frame is tiny next to the untimed rendering.
BENCHMARK(SteadyFrameCpu)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(CopyPass1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(EffectFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(EffectFrameEmoji1080p)
    ->ArgNames({"emoji"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(SourceFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(StyleFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6)->DenseRange(0, 28);
BENCHMARK(StyleVariantBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Texture sides the text asset uses: a short text at 192 px, 100 and 200
// letters at 192 px, 400 letters at 256 px, 2000 letters at 256 px.
BENCHMARK(StripTextureCost)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Args({1152, 320})
    ->Args({4128, 960})
    ->Args({4128, 1920})
    ->Args({4128, 6400})
    ->Args({4128, 16383});

// Variant build times are measured without Mesa's on-disk shader cache; set
// before the GL context exists.
const bool shaderCacheOff = setenv("MESA_SHADER_CACHE_DISABLE", "true", 1) == 0;

} // namespace

BENCHMARK_MAIN();
