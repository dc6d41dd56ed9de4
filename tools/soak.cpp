// kt_soak: hours of host use compressed into minutes, in one process, the
// way `./run soak` runs it (not part of CI).
//
//   kt_soak PLUGIN_DIR [CYCLES] [FRAMES] [KILLS]
//
// 1. Kills: a child process (this program, started as
//    `kt_soak --write-cache PATH`) writes the font cache file over and over,
//    with two different contents in turn, and is killed at a random moment,
//    KILLS times (100). After every kill the file must hold one of the two
//    contents whole (or not exist yet): never a part of one.
// 2. Cycles: CYCLES (1000) instantiate / set parameters / draw / deinstantiate
//    cycles, alternating the two builds.
// 3. Frames: FRAMES (100 000) frames of one instance of each build while the
//    parameters churn: texts, fonts, font styles, styles, areas, output sizes,
//    after a warm-up that shows every style once (see warmUpStyles).
// Every host frame ends with the frame shown (glFinish), as in a host.
// For 2 and 3 the resident memory and the number of live GL objects are
// printed after a warm-up and at the end; the run fails when either grows
// beyond what caches and the allocator account for.
#include "fonts/catalogue/catalogue.h"
#include "support/files.h"
#include "tools/headless_gl.h"
#include "tools/host_framebuffer.h"
#include "tools/platform.h"
#include "tools/plugin_library.h"

#include <GL/glew.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Processor seconds of the whole process (all threads: the host's and the
// plugins' workers). On a machine shared with other work the wall time of a
// phase says little; this is what the phase cost.
double processorSeconds() {
    return (double)std::clock() / CLOCKS_PER_SEC;
}

// Wall and processor time of a phase since `since` / `cpuSince`.
void printDuration(const char* what, long count, Clock::time_point since, double cpuSince) {
    const double wall = std::chrono::duration<double>(Clock::now() - since).count();
    const double cpu = processorSeconds() - cpuSince;
    std::printf("  %ld %s in %.0f s (%.0f s of processor time, %.2f ms per one)\n", count, what, wall, cpu,
                count ? 1000.0 * cpu / (double)count : 0.0);
}

long residentKiB() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Live GL objects of every kind the plugin creates, counted by name (Mesa
// hands out small integers and reuses freed ones).
long liveGlObjects() {
    long n = 0;
    for (GLuint name = 1; name < 20000; ++name) {
        n += glIsTexture(name) + glIsBuffer(name) + glIsVertexArray(name) + glIsFramebuffer(name) +
             glIsProgram(name) + glIsShader(name);
    }
    return n;
}

struct Sample {
    long rssKiB = 0, glObjects = 0;
};
Sample sample() {
    return Sample{residentKiB(), liveGlObjects()};
}

// --- 1. kills in the middle of font cache writes --------------------------------

// Two catalogues of a few thousand faces: a write takes long enough to be
// interrupted anywhere. The parent and the writing child build the same two.
struct Catalogues {
    std::vector<kt::fonts::FontFace> faces[2];
    std::map<std::string, std::pair<int64_t, int64_t>> found;
    Catalogues() {
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 4000; ++i) {
                kt::fonts::FontFace f;
                f.path = "/fonts/face-" + std::to_string(i) + ".ttf";
                f.family = (k ? "Second Family " : "First Family ") + std::to_string(i % 97);
                f.style = "Regular";
                f.weight = 400;
                faces[k].push_back(f);
                found[f.path] = {1700000000 + i, 100000 + i};
            }
    }
    void save(const std::string& path, int k) const { kt::fonts::saveFontCache(path, faces[k], found); }
};

// The child's side (kt_soak --write-cache PATH): writes the two catalogues in
// turn until it is killed.
// The file the child creates once it is about to write, so that the kills
// are timed from its first write and not from its start-up.
std::string readyMarker(const std::string& path) {
    return path + ".writing";
}

[[noreturn]] void writeCacheForever(const std::string& path) {
    const Catalogues catalogues;
    kt::writeFileAtomic(readyMarker(path), "");
    for (int k = 0;; k ^= 1) catalogues.save(path, k);
}

bool killsLeaveWholeFiles(const std::string& self, int kills) {
    const std::string dir = "/tmp/kt-soak-cache-" + std::to_string(kt::platform::processId());
    kt::makeDirs(dir);
    const std::string path = dir + "/fontcache-v1.tsv";
    const Catalogues catalogues;
    std::string contents[2];
    for (int k = 0; k < 2; ++k) {
        catalogues.save(path, k);
        std::vector<uint8_t> bytes;
        kt::readFile(path, bytes, 64u << 20);
        contents[k].assign(bytes.begin(), bytes.end());
    }
    std::mt19937 rng(2024);
    int torn = 0, wholeOld = 0, wholeNew = 0, midWrite = 0, failed = 0;
    for (int i = 0; i < kills; ++i) {
        kt::platform::ChildInput child;
        std::remove(readyMarker(path).c_str());
        if (!child.start({self, "--write-cache", path})) {
            ++failed;
            continue;
        }
        int64_t markerTime = 0;
        uint64_t markerSize = 0;
        for (int wait = 0; wait < 20000 && !kt::fileInfo(readyMarker(path), markerTime, markerSize); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A write with its flush to disk takes from a few to a few hundred
        // milliseconds: the kills land before, inside and between writes.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 250000));
        child.kill();
        int64_t tmpTime = 0;
        uint64_t tmpSize = 0;
        if (kt::fileInfo(path + ".tmp", tmpTime, tmpSize)) ++midWrite; // killed inside a write
        std::remove((path + ".tmp").c_str());
        std::vector<uint8_t> bytes;
        kt::readFile(path, bytes, 64u << 20);
        const std::string now(bytes.begin(), bytes.end());
        if (now == contents[0])
            ++wholeOld;
        else if (now == contents[1])
            ++wholeNew;
        else
            ++torn;
    }
    std::printf("kills mid cache write: %d (%d inside a write), file whole afterwards: %d (first content "
                "%d, second %d), torn: %d\n",
                kills - failed, midWrite, wholeOld + wholeNew, wholeOld, wholeNew, torn);
    if (failed) std::fprintf(stderr, "kt_soak: %d writers could not be started (%s)\n", failed, self.c_str());
    std::remove(path.c_str());
    std::remove((path + ".tmp").c_str());
    std::remove(readyMarker(path).c_str());
    rmdir(dir.c_str());
    return torn == 0 && failed == 0;
}

// --- 2. and 3. instances and frames -----------------------------------------------

struct Plugin {
    kt::PluginLibrary library;
    bool effect = false;
    std::vector<std::string> names;
    FFMixed call(FFUInt32 code, FFMixed in, FFInstanceID id = nullptr) {
        return library.plugMain()(code, in, id);
    }
    FFUInt32 index(const std::string& name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return (FFUInt32)i;
        return 0xFFFFFFFFu;
    }
    FFUInt32 setFloat(FFInstanceID id, const std::string& name, float v) {
        SetParameterStruct s{index(name), ffNumber(ffFloatBits(v))};
        return call(FF_SET_PARAMETER, ffPointer(&s), id).UIntValue;
    }
    FFUInt32 setText(FFInstanceID id, const std::string& name, const std::string& text) {
        SetParameterStruct s{index(name), ffPointer(text.c_str())};
        return call(FF_SET_PARAMETER, ffPointer(&s), id).UIntValue;
    }
    uint32_t elements(const std::string& name) {
        return call(FF_GET_NUM_PARAMETER_ELEMENTS, ffNumber(index(name))).UIntValue;
    }
};

bool load(Plugin& p, const std::string& path, bool effect) {
    if (!p.library.open(path)) {
        std::fprintf(stderr, "kt_soak: %s\n", p.library.error().c_str());
        return false;
    }
    p.effect = effect;
    p.call(FF_INITIALISE_V2, ffNumber(0));
    const FFUInt32 n = p.call(FF_GET_NUM_PARAMETERS, ffNumber(0)).UIntValue;
    for (FFUInt32 i = 0; i < n; ++i) {
        const char* s = static_cast<const char*>(p.call(FF_GET_PARAMETER_NAME, ffNumber(i)).PointerValue);
        p.names.push_back(s ? s : "");
    }
    return true;
}

// One output with its input video.
struct Output {
    kt::HostFramebuffer target;
    kt::HostInputTexture input;
    void create(int w, int h) {
        target.create(w, h);
        std::vector<unsigned char> texels((size_t)w * (size_t)h * 4, 90);
        input.create(w, h, w, h, texels.data(), GL_LINEAR);
    }
    void release() {
        target.release();
        input.release();
    }
};

// The end of a host frame: the host shows it, so the GL implementation runs
// what was queued and frees what the frame deleted. Without it a software
// renderer keeps every deleted program and texture of a run alive in its
// queue, which reads as growth of the plugin.
void present() {
    glFinish();
}

bool frame(Plugin& p, FFInstanceID id, Output& out) {
    FFGLTextureStruct* inputs[1] = {&out.input.desc};
    ProcessOpenGLStruct s{p.effect ? 1u : 0u, p.effect ? inputs : nullptr, out.target.fbo};
    return p.call(FF_PROCESS_OPENGL, ffPointer(&s), id).UIntValue == FF_SUCCESS;
}

const char* const kTexts[] = {"Morvo", "Hello world",           "KINETIC", "Tất cả 永遠", "a",
                              "",      "Zelto Typography 2026", "éèê ÅÄÖ", "0123456789"};

void churn(Plugin& p, FFInstanceID id, std::mt19937& rng, uint32_t fonts, uint64_t step) {
    switch (step % 6) {
    case 0:
        p.setText(id, "Text", kTexts[rng() % (sizeof kTexts / sizeof *kTexts)]);
        break;
    case 1:
        p.setFloat(id, "Font", (float)(rng() % std::max(fonts, 1u)));
        break;
    case 2:
        p.setFloat(id, "Font Style", (float)(rng() % 4));
        break;
    case 3:
        p.setFloat(id, "Style", (float)(rng() % 29));
        break;
    case 4:
        p.setFloat(id, "Area", (float)(rng() % 2));
        break;
    default:
        p.setFloat(id, "Rows", (float)(1 + rng() % 20));
        break;
    }
}

// A line at every tenth of a run, so growth that levels off (caches
// filling) can be told from growth that goes on (a leak).
void progress(const char* what, long done, long total) {
    if (total < 10 || done % (total / 10) != 0) return;
    const Sample now = sample();
    std::printf("  %s %ld/%ld: resident %ld KiB, live GL objects %ld, %.0f s of processor time so far\n",
                what, done, total, now.rssKiB, now.glObjects, processorSeconds());
}

void report(const char* what, const Sample& first, const Sample& last) {
    std::printf("%s: resident %ld KiB -> %ld KiB (%+ld KiB), live GL objects %ld -> %ld\n", what,
                first.rssKiB, last.rssKiB, last.rssKiB - first.rssKiB, first.glObjects, last.glObjects);
}

// Each instance keeps the shader programs of the styles it has shown (a
// handful of variants per style, built in the frames after the style was
// chosen, one or two a frame, up to a bound): a cache that fills as the
// churn reaches styles it has not shown before. The warm-up of the frames phase shows
// every style on both instances until their programs stop appearing (the
// live GL objects stay the same for 60 frames), so that the phase measures
// what comes after the cache is complete.
void warmUpStyles(Plugin (&builds)[2], FFInstanceID (&ids)[2], Output& out) {
    const auto start = Clock::now();
    const double cpuStart = processorSeconds();
    const uint32_t styles = builds[0].elements("Style");
    long shown = 0;
    for (uint32_t style = 0; style < styles; ++style) {
        for (int b = 0; b < 2; ++b) builds[b].setFloat(ids[b], "Style", (float)style);
        long objects = -1;
        for (int f = 0, unchanged = 0; f < 2000 && unchanged < 6; ++f, ++shown) {
            for (int b = 0; b < 2; ++b) frame(builds[b], ids[b], out);
            present();
            if (f % 10 != 9) continue;
            const long now = liveGlObjects();
            unchanged = now == objects ? unchanged + 1 : 0;
            objects = now;
        }
    }
    const Sample warm = sample();
    std::printf("warm-up, every style's programs: resident %ld KiB, live GL objects %ld\n", warm.rssKiB,
                warm.glObjects);
    printDuration("warm-up frames", shown, start, cpuStart);
}

// Frames of both instances until the resident memory has stopped rising for
// three seconds (the worker has finished what the last change asked for), at
// most a minute.
void settle(Plugin (&builds)[2], FFInstanceID (&ids)[2], Output& out) {
    const auto start = Clock::now();
    auto steady = start;
    long peak = residentKiB();
    for (long f = 0; Clock::now() - start < std::chrono::seconds(60); ++f) {
        for (int b = 0; b < 2; ++b) frame(builds[b], ids[b], out);
        present();
        if (f % 10 != 9) continue;
        const long now = residentKiB();
        if (now > peak + 1024) {
            peak = now;
            steady = Clock::now();
        } else if (Clock::now() - steady > std::chrono::seconds(3)) {
            return;
        }
    }
}

// The font caches of each plugin library fill as the churn meets new fonts
// and letters, up to their bounds: the faces' files (kFontDataCacheBytes)
// and the glyph fields (kDefaultGlyphCacheBytes). This warm-up fills both
// before the first sample: the faces of the four large CJK collections in
// turn (more than the face cache keeps), then 4000 different ideographs in
// one of them, whose fields at the churn's strip size are more than the field
// cache keeps, and back to a short text. Afterwards the caches only trade
// entries.
void warmUpCaches(Plugin (&builds)[2], FFInstanceID (&ids)[2], Output& out) {
    const auto start = Clock::now();
    const double cpuStart = processorSeconds();
    int32_t cjk = -1;
    for (const char* family : {"Noto Sans CJK JP", "Noto Serif CJK JP"}) {
        const int32_t i = kt::fonts::findFamily(family);
        if (i < 0) continue;
        cjk = i;
        for (int style : {0, 1}) { // Regular and Bold are files of their own
            for (int b = 0; b < 2; ++b) {
                builds[b].setFloat(ids[b], "Font", (float)i);
                builds[b].setFloat(ids[b], "Font Style", (float)style);
            }
            settle(builds, ids, out);
        }
    }
    if (cjk < 0) std::printf("warm-up: no Noto CJK family installed, the font caches fill during the run\n");
    for (uint32_t block = 0; cjk >= 0 && block < 2; ++block) {
        std::string text;
        for (uint32_t k = 0; k < 2000; ++k) kt::appendUtf8(text, 0x4E00 + block * 2000 + k);
        for (int b = 0; b < 2; ++b) builds[b].setText(ids[b], "Text", text);
        settle(builds, ids, out);
    }
    // Back to a short text: the long strips go; the cached fields stay, and
    // so does the largest texture, kept as the spare for the next long text.
    for (int b = 0; b < 2; ++b) builds[b].setText(ids[b], "Text", kTexts[0]);
    settle(builds, ids, out);
    const Sample warm = sample();
    std::printf(
        "warm-up, font caches full: resident %ld KiB, live GL objects %ld (%.0f s, %.0f s of processor "
        "time)\n",
        warm.rssKiB, warm.glObjects, std::chrono::duration<double>(Clock::now() - start).count(),
        processorSeconds() - cpuStart);
}

// Growth allowed after the warm-up: the allocator keeps some freed memory,
// and after the cycles' short warm-up the font caches may still fill.
bool flat(const Sample& first, const Sample& last) {
    return last.glObjects <= first.glObjects && last.rssKiB - first.rssKiB < 96 * 1024;
}

// The end of a measured phase: its first and last figures and its duration,
// printed; true when the figures stayed flat.
bool endPhase(const char* what, const Sample& first, const char* counted, long count, Clock::time_point since,
              double cpuSince) {
    const Sample last = sample();
    report(what, first, last);
    printDuration(counted, count, since, cpuSince);
    return flat(first, last);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kt_soak PLUGIN_DIR [CYCLES] [FRAMES] [KILLS]\n");
        return 2;
    }
    // This program again, as the child that writes the cache until killed.
    const std::string self = std::strchr(argv[0], '/') ? argv[0] : kt::platform::findProgram(argv[0]);
    if (std::strcmp(argv[1], "--write-cache") == 0 && argc > 2) writeCacheForever(argv[2]);
    const std::string dir = argv[1];
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const long frames = argc > 3 ? std::atol(argv[3]) : 100000;
    const int kills = argc > 4 ? std::atoi(argv[4]) : 100;
    bool ok = true;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress shows as it comes, also through a pipe

    ok = killsLeaveWholeFiles(self, kills) && ok;

    std::string error;
    if (!kt::sharedHeadlessGl(&error)) {
        std::fprintf(stderr, "kt_soak: no headless GL: %s\n", error.c_str());
        return 1;
    }
    Plugin builds[2];
    if (!load(builds[0], dir + "/glyphwave.so", true) || !load(builds[1], dir + "/typography.so", false))
        return 1;
    const uint32_t fonts = builds[0].elements("Font");
    std::mt19937 rng(7);
    Output out;
    out.create(96, 54);
    const auto start = Clock::now();
    const double cpuStart = processorSeconds();

    // 2. Cycles.
    Sample first;
    for (int c = 0; c < cycles; ++c) {
        if (c == std::min(cycles / 10, 50)) first = sample();
        progress("cycle", c, cycles);
        Plugin& p = builds[c % 2];
        FFGLViewportStruct vp{0, 0, 96, 54};
        FFInstanceID id = p.call(FF_INSTANTIATE_GL, ffPointer(&vp)).PointerValue;
        if (!id || ffNumber(FF_FAIL).PointerValue == id) {
            std::fprintf(stderr, "kt_soak: instantiation %d failed\n", c);
            return 1;
        }
        churn(p, id, rng, fonts, (uint64_t)c);
        for (int f = 0; f < 2; ++f) {
            ok = frame(p, id, out) && ok;
            present();
        }
        p.call(FF_DEINSTANTIATE_GL, ffNumber(0), id);
        present();
    }
    if (cycles > 0) ok = endPhase("instance cycles", first, "cycles", cycles, start, cpuStart) && ok;

    // 3. Frames with churn, both builds side by side, output sizes changing.
    const auto framesStart = Clock::now();
    const double cpuFramesStart = processorSeconds();
    FFInstanceID ids[2];
    for (int b = 0; b < 2; ++b) {
        FFGLViewportStruct vp{0, 0, 96, 54};
        ids[b] = builds[b].call(FF_INSTANTIATE_GL, ffPointer(&vp)).PointerValue;
    }
    if (frames > 0) {
        warmUpStyles(builds, ids, out);
        warmUpCaches(builds, ids, out);
        first = sample();
    }
    const int sizes[][2] = {{96, 54}, {64, 64}, {120, 40}, {54, 96}};
    for (long f = 0; f < frames; ++f) {
        progress("frame", f, frames);
        if (f % 97 == 0) {
            for (int b = 0; b < 2; ++b) churn(builds[b], ids[b], rng, fonts, (uint64_t)(f / 97));
        }
        if (f % 5003 == 0) {
            const int* s = sizes[(f / 5003) % 4];
            out.release();
            out.create(s[0], s[1]);
            FFGLViewportStruct vp{0, 0, (FFUInt32)s[0], (FFUInt32)s[1]};
            for (int b = 0; b < 2; ++b) builds[b].call(FF_RESIZE, ffPointer(&vp), ids[b]);
        }
        for (int b = 0; b < 2; ++b) ok = frame(builds[b], ids[b], out) && ok;
        present();
    }
    if (frames > 0)
        ok = endPhase("frames with parameter churn", first, "frames of each build", frames, framesStart,
                      cpuFramesStart) &&
             ok;
    for (int b = 0; b < 2; ++b) builds[b].call(FF_DEINSTANTIATE_GL, ffNumber(0), ids[b]);
    out.release();
    std::printf("soak %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
