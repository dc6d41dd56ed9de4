// ktool render: a complete FFGL host on the command line. It loads a plugin
// library, drives it through plugMain exactly as a video host does (with a
// headless OpenGL 4.1 core context, a framebuffer of the output size and, for
// an effect, a padded input texture), renders frames at exact animation times
// (or paced in real time) and writes the result as PNG pictures or, through
// ffmpeg, as a video.
#include "tools/ktool/ktool.h"

#include "support/files.h"
#include "support/log.h"
#include "fonts/line/strip.h"
#include "plugin/base.h"
#include "tools/ktool/host.h"
#include "tools/ktool/picture.h"
#include "tools/ktool/png.h"
#include "tools/ktool/video.h"
#include "tools/platform.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ktool;

// How long the host waits for the plugin's final picture (its text strip
// and shader programs, built in the background) before it renders anyway.
constexpr double kReadyTimeout = 20.0;
// Above this frame size (a little over 4096x4096) the render says up front
// that it will be slow.
constexpr double kLargeFrameMegapixels = 17.0;
// ffmpeg's lines shown when it fails.
constexpr size_t kFfmpegLines = 6;

// Each frame's wall time (the frames that waited for the first text come
// first), then the median and the worst, on stdout.
void printTimings(const std::vector<double>& seconds) {
    if (seconds.empty()) return;
    for (size_t i = 0; i < seconds.size(); ++i) std::printf("frame %zu: %.2f ms\n", i + 1, seconds[i] * 1e3);
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    const size_t worst = (size_t)(std::max_element(seconds.begin(), seconds.end()) - seconds.begin());
    std::printf("frames: %zu, median %.2f ms, worst %.2f ms (frame %zu)\n", n, median * 1e3,
                seconds[worst] * 1e3, worst + 1);
}

// Each rendered frame's GL calls and queries made by the plugin, then the
// median, fewest and most, and the last frame's calls by entry point, on
// stdout.
void printGlCalls(const std::vector<kt::GlCallTally>& frames) {
    if (frames.empty()) return;
    std::vector<uint64_t> calls;
    uint64_t queries = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::printf("frame %zu: %llu GL calls, %llu queries\n", i + 1, (unsigned long long)frames[i].calls,
                    (unsigned long long)frames[i].queries);
        calls.push_back(frames[i].calls);
        queries += frames[i].queries;
    }
    std::sort(calls.begin(), calls.end());
    std::printf(
        "GL calls per frame (the plugin's): median %llu, fewest %llu, most %llu; queries: %llu in %zu "
        "frames\n",
        (unsigned long long)calls[calls.size() / 2], (unsigned long long)calls.front(),
        (unsigned long long)calls.back(), (unsigned long long)queries, frames.size());
    std::printf("last frame by entry point:");
    for (const auto& [name, n] : frames.back().byName)
        std::printf(" %s %llu%s", name.c_str(), (unsigned long long)n, kt::isGlQuery(name) ? " (query)" : "");
    std::printf("\n");
}

// --- command line -------------------------------------------------------------------

struct Options {
    std::string plugin;
    std::vector<Assignment> assignments;
    // Assignments given after "--at N", made just before rendered frame N.
    struct Later {
        int frame;
        Assignment assignment;
    };
    std::vector<Later> later;
    int width = 1280, height = 720;
    double fps = 30;
    double seconds = 2;
    bool secondsGiven = false;
    int frames = -1; // from --frames; otherwise seconds x fps
    std::string input;
    std::string out = "render.png";
    bool timings = false;
    bool glCalls = false;
    bool realtime = false;
};

// A frame count or number: a whole number 1..1000000.
bool parseFrameNumber(const char* option, const std::string& text, int& out) {
    double n;
    if (!parseNumber(text, n) || n < 1 || n > 1e6 || n != std::floor(n)) {
        fail("%s expects a whole number 1..1000000, got '%s'", option, text.c_str());
        return false;
    }
    out = (int)n;
    return true;
}

bool parseOptions(const std::vector<std::string>& args, Options& o) {
    int at = 0; // 0: at instantiation
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& v) { return optionValue(args, i, v); };
        std::string v;
        if (a == "--set" || a == "--text") {
            Assignment assignment;
            if (!next(v) || !parseAssignment(a.c_str(), v, a == "--text", assignment)) return false;
            if (at > 0)
                o.later.push_back({at, assignment});
            else
                o.assignments.push_back(assignment);
        } else if (a == "--at") {
            if (!next(v) || !parseFrameNumber("--at", v, at)) return false;
        } else if (a == "--size") {
            if (!next(v)) return false;
            if (!parseSize(v, 1, 16384, o.width, o.height)) {
                fail("--size expects WxH with each side 1..16384, got '%s'", v.c_str());
                return false;
            }
        } else if (a == "--fps") {
            double f;
            if (!next(v)) return false;
            if (!parseNumber(v, f) || f <= 0 || f > 1000) {
                fail("--fps expects a rate above 0 and at most 1000, got '%s'", v.c_str());
                return false;
            }
            o.fps = f;
        } else if (a == "--seconds") {
            double s;
            if (!next(v)) return false;
            if (!parseNumber(v, s) || s <= 0 || s > 3600) {
                fail("--seconds expects a duration above 0 and at most 3600, got '%s'", v.c_str());
                return false;
            }
            if (o.frames > 0) {
                fail("use either --seconds or --frames");
                return false;
            }
            o.seconds = s;
            o.secondsGiven = true;
        } else if (a == "--frames") {
            int n = 0;
            if (!next(v) || !parseFrameNumber("--frames", v, n)) return false;
            if (o.secondsGiven) {
                fail("use either --seconds or --frames");
                return false;
            }
            o.frames = n;
        } else if (a == "--timings") {
            o.timings = true;
        } else if (a == "--gl-calls") {
            if (!kt::glCallCountingAvailable()) {
                fail("--gl-calls counts GL calls on Linux only");
                return false;
            }
            o.glCalls = true;
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--text-file") {
            Assignment assignment;
            if (!next(v) || !parseAssignment("--text-file", v, true, assignment) || !readTextFile(assignment))
                return false;
            if (at > 0)
                o.later.push_back({at, assignment});
            else
                o.assignments.push_back(assignment);
        } else if (a == "--input") {
            if (!next(v)) return false;
            o.input = v;
        } else if (a == "--out") {
            if (!next(v)) return false;
            o.out = v;
        } else if (!takePluginArgument("render", a, o.plugin)) {
            return false;
        }
    }
    if (o.plugin.empty()) {
        ktool::badArguments("render", "which plugin library?");
        return false;
    }
    return true;
}

enum class OutKind { Png, Sequence, Video };

// On a terminal, each step of a render as it begins and a bar over the
// frames, so that a long render (a huge frame in a software renderer takes
// minutes) shows where it is.
void say(const std::string& what) {
    if (!kt::platform::stderrIsTerminal()) return;
    std::fprintf(stderr, "ktool render: %s\n", what.c_str());
    std::fflush(stderr);
}

void progress(int done, int total) {
    if (!kt::platform::stderrIsTerminal()) return;
    const int width = 30;
    int filled = total > 0 ? done * width / total : width;
    std::fprintf(stderr, "\rrendering [%s%s] %d/%d", std::string((size_t)filled, '#').c_str(),
                 std::string((size_t)(width - filled), '.').c_str(), done, total);
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

int runRender(const std::vector<std::string>& args) {
    setCommandName("render");
    Options o;
    if (!parseOptions(args, o)) return 2;
    const int W = o.width, H = o.height;
    const int frames = o.frames > 0 ? o.frames : std::max(1, (int)std::lround(o.seconds * o.fps));
    for (const Options::Later& l : o.later) {
        if (l.frame > frames) {
            fail("--at %d is past the last frame (%d)", l.frame, frames);
            return 2;
        }
    }

    OutKind kind = OutKind::Png;
    std::string ext = extensionOf(o.out);
    bool isSequence = false;
    if (!sequencePattern(o.out, isSequence)) {
        fail("the output name '%s' may hold one %%d (or %%0Nd) and %%%% only", o.out.c_str());
        return 2;
    }
    std::string ffmpeg;
    if (ext == ".mp4" || ext == ".mkv" || ext == ".mov") {
        if (isSequence) {
            fail("a video output name cannot hold %%d");
            return 2;
        }
        kind = OutKind::Video;
        ffmpeg = kt::platform::findProgram("ffmpeg");
        if (ffmpeg.empty()) {
            fail("writing %s needs ffmpeg, which is not on the PATH (install it, e.g. apt-get install "
                 "ffmpeg, or "
                 "write PNG frames with --out 'frame%%04d.png')",
                 ext.c_str());
            return 1;
        }
    } else if (ext == ".png") {
        kind = isSequence ? OutKind::Sequence : OutKind::Png;
    } else {
        fail("unsupported output '%s': use .png (with %%d for a sequence), .mp4, .mkv or .mov",
             o.out.c_str());
        return 2;
    }
    // Before anything is rendered: the output can be written.
    std::string outError;
    if (!checkOutputFile(kind == OutKind::Sequence ? sequenceName(o.out, 1) : o.out, outError)) {
        fail("%s", outError.c_str());
        return 1;
    }
    const double megapixels = (double)W * H / 1e6;
    if (megapixels > kLargeFrameMegapixels) {
        char note[256];
        std::snprintf(note, sizeof note,
                      "a %dx%d frame is %.0f megapixels (%.0f MiB a picture): each one takes seconds to "
                      "minutes to draw, read back and write, most in a software renderer",
                      W, H, megapixels, (double)W * H * 4 / (1 << 20));
        warn(note);
    }

    Plugin p;
    if (!loadPlugin(o.plugin, p)) return 1;
    const bool effect = p.isEffect();
    if (!effect && !o.input.empty()) warn("a source takes no input; --input ignored");

    HostSession session;
    session.timeFrames = o.timings;
    session.countGlCalls = o.glCalls;
    session.exactTime = !o.realtime;
    if (!session.open(p, W, H, o.input)) return 1;
    auto teardown = [&] { session.close(); };
    if (int status = session.instantiate(o.assignments)) {
        teardown();
        return status;
    }

    // Wait until the plugin shows its final picture: it sets the text and
    // builds its shader programs in the background, and draws only its first
    // pass (or a simpler program's picture) until then.
    const double start = kt::steadySeconds();
    auto hostTime = [&](int frameIndex) {
        return o.realtime ? kt::steadySeconds() - start : frameIndex / o.fps;
    };
    std::vector<unsigned char> pixels;
    say("waiting for the plugin's text and shader programs (at most " + std::to_string((int)kReadyTimeout) +
        " s)");
    if (!session.settle(hostTime(0), kReadyTimeout, pixels)) {
        fail("the plugin failed to draw a frame");
        teardown();
        return 1;
    }
    // Frame 0 shows the animation's beginning, whatever the waiting frames
    // showed of it.
    if (!o.realtime) session.restartAnimation();

    VideoWriter video;
    bool straightAlpha = true;
    if (kind == OutKind::Video && !video.start(ffmpeg, o.out, W, H, o.fps, straightAlpha)) {
        fail("cannot start ffmpeg ('%s')", ffmpeg.c_str());
        teardown();
        return 1;
    }
    // ffmpeg's failure in ktool's words, then in ffmpeg's own. Whether it
    // stopped reading before the last frame or failed at the end depends
    // only on when it gave up, so both read the same.
    auto ffmpegFailed = [&] {
        video.finish();
        const std::vector<std::string> lines = video.errorLines(kFfmpegLines);
        fail("ffmpeg failed, so '%s' was not written%s", o.out.c_str(),
             lines.empty() ? " (ffmpeg printed nothing)" : "; ffmpeg's last lines:");
        for (const std::string& line : lines) std::fprintf(stderr, "  ffmpeg: %s\n", line.c_str());
    };
    progress(0, frames);
    // Frame i shows the animation at i / fps: the plugin's clock follows the
    // host time, so the frames are the same on a fast and on a loaded
    // machine. A step longer than the plugin's frame cap is drawn in shorter
    // steps, and a frame drawn while a program or a new text was still being
    // built is drawn again at the same time until it is final. With
    // --realtime the frames are paced on the wall clock instead and the
    // plugin keeps its own clock, as in a video host.
    const auto t0 = std::chrono::steady_clock::now();
    const auto step = std::chrono::duration<double>(1.0 / o.fps);
    int late = 0;
    for (int i = 0; i < frames; ++i) {
        if (o.realtime) {
            auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(step * i);
            if (std::chrono::steady_clock::now() > due + step)
                ++late;
            else
                std::this_thread::sleep_until(due);
        } else if (i > 0) {
            const int parts = (int)std::ceil((1.0 / o.fps) / kt::kMaxFrameSeconds - 1e-9);
            for (int k = 1; k < parts; ++k) {
                if (!session.frame(hostTime(i - 1) + (hostTime(i) - hostTime(i - 1)) * k / parts, pixels)) {
                    fail("the plugin failed to draw frame %d", i + 1);
                    video.finish();
                    teardown();
                    return 1;
                }
            }
        }
        for (const Options::Later& l : o.later) {
            if (l.frame == i + 1 && !applyAssignment(p, l.assignment)) {
                video.finish();
                teardown();
                return 2;
            }
        }
        bool drawn = session.frame(hostTime(i), pixels);
        if (drawn && !o.realtime && !session.lastFrameFinal())
            drawn = session.settle(hostTime(i), kReadyTimeout, pixels);
        if (!drawn) {
            fail("the plugin failed to draw frame %d", i + 1);
            video.finish();
            teardown();
            return 1;
        }
        if (kind == OutKind::Sequence) {
            std::string name = sequenceName(o.out, i + 1);
            std::vector<unsigned char> picture = toPicture(pixels, W, H);
            if (!writePng(name, W, H, 4, picture.data(), W * 4)) {
                fail("cannot write '%s'", name.c_str());
                teardown();
                return 1;
            }
        } else if (kind == OutKind::Video) {
            if (straightAlpha) unpremultiply(pixels);
            if (!video.write(pixels.data(), pixels.size())) {
                ffmpegFailed();
                teardown();
                return 1;
            }
        }
        progress(i + 1, frames);
    }

    int status = 0;
    if (kind == OutKind::Png) {
        say("writing " + o.out);
        std::vector<unsigned char> picture = toPicture(pixels, W, H);
        if (!writePng(o.out, W, H, 4, picture.data(), W * 4)) {
            fail("cannot write '%s'", o.out.c_str());
            status = 1;
        }
    } else if (kind == OutKind::Video) {
        say("waiting for ffmpeg to finish " + o.out);
        if (!video.finish()) {
            ffmpegFailed();
            status = 1;
        }
    }
    teardown();
    if (o.timings) printTimings(session.frameSeconds);
    if (o.glCalls) printGlCalls(session.frameGlCalls);
    if (o.realtime && late > frames / 10)
        std::fprintf(stderr, "ktool render: %d of %d frames came late (drawing is slower than %g fps here)\n",
                     late, frames, o.fps);
    if (status == 0)
        std::fprintf(stderr, "ktool render: wrote %s (%d frame%s, %dx%d)\n", o.out.c_str(), frames,
                     frames == 1 ? "" : "s", W, H);
    return status;
}

std::string details() {
    return std::string("options:\n"
                       "  PLUGIN               the plugin library (.so, .dll or .bundle binary) to host\n"
                       "  --set NAME=VALUE     set a parameter after the defaults (NAME as 'ktool info "
                       "PLUGIN' lists it,\n"
                       "                       letter case and blanks around it ignored):\n") +
           kParameterForms +
           "  --text NAME=TEXT     set a text parameter (\"Text\", \"Slices\", \"Setup\"); the text strip "
           "takes\n"
           "                       at most " +
           std::to_string(kt::fonts::kMaxStripLetters) +
           " code points of \"Text\"\n"
           "  --text-file NAME=PATH  the same with the text read from a UTF-8 file (at most 1 MiB; line ends "
           "at\n"
           "                       its end dropped)\n"
           "  --at FRAME           the --set, --text and --text-file after it are made just before rendered\n"
           "                       frame FRAME (1..the last frame); before it they are made at "
           "instantiation\n"
           "  --size WxH           output size, each side 1..16384 (default 1280x720)\n"
           "  --fps F              frame rate, above 0 and at most 1000 (default 30)\n"
           "  --seconds S          length, above 0 and at most 3600 (default 2: 60 frames at 30 fps)\n"
           "  --frames N           number of frames instead, 1..1000000\n"
           "  --input IMAGE        an effect's input video: an image file (PNG, JPEG, ...) scaled to the "
           "output,\n"
           "                       or 'pattern' for colour bars (default pattern); a source takes none\n"
           "  --out FILE           default render.png: the last frame as PNG; FILE with %d (or %04d) writes\n"
           "                       every frame as a numbered PNG; .mp4 (H.264), .mkv (FFV1 with alpha) or\n"
           "                       .mov (ProRes 4444 with alpha) need ffmpeg on the PATH. The folder is "
           "made\n"
           "                       when missing; a path that cannot be written fails before rendering\n"
           "  --timings            print each frame's wall time, the median and the worst on stdout\n"
           "  --gl-calls           print the GL calls and queries (glGet*, glIs*, glGetError and other\n"
           "                       calls that wait for the driver) the plugin made in each frame, their\n"
           "                       median and the last frame's calls by entry point on stdout (Linux)\n"
           "  --realtime           pace the frames on the wall clock and let the plugin keep its own clock,\n"
           "                       as in a video host (with --timings: how a host's frames would fare)\n"
           "\n"
           "Frame N (from 0) shows the animation at N / fps, whatever the machine's speed: the plugin's "
           "clock\n"
           "follows the host's time, and every frame kept waits until the plugin's text and shader "
           "programs,\n"
           "built in the background, are ready, so the same command gives the same frames everywhere. On a\n"
           "terminal the steps and a bar over the frames show the progress. A value outside a parameter's\n"
           "range is used clamped, with a warning on stderr.\n";
}

const bool registered = ktool::registerCommand(
    {"render",
     "PLUGIN [--set NAME=VALUE]... [--text NAME=TEXT]... [--text-file NAME=PATH]... "
     "[--at FRAME [--set|--text|--text-file ...]...]... [--size WxH] [--fps F] [--seconds S | --frames N] "
     "[--input IMAGE|pattern] [--out FILE] [--timings] [--realtime] [--gl-calls]",
     "host the plugin headless and render frames, frame N at animation time N / fps, to a PNG (the last "
     "frame), a numbered PNG sequence (FILE with %d) or a video through ffmpeg (.mp4, .mkv, .mov); "
     "assignments after --at FRAME are made just before that rendered frame (as a VJ changes a parameter "
     "mid-show); --timings prints each frame's wall time (until its GL work is finished) with the median and "
     "the worst; --realtime paces the frames in real time as a host does; --gl-calls counts the plugin's GL "
     "calls and queries per frame",
     runRender, details,
     "  1: the plugin, GL, ffmpeg or the output failed (the output is checked before rendering)\n"
     "  2: a bad option or value: an unknown parameter, option label or font family, a malformed colour,\n"
     "     a --text-file that cannot be read or is not UTF-8\n"});

} // namespace
