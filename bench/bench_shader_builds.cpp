// What building the shader programs costs a host: N instances of one plugin
// library in one GL context, driven through plugMain as a host drives them,
// every host frame timed until the renderer is done.
//
//   bench_shader_builds [glyphwave|typography] [INSTANCES] [FRAMES] [WxH]
//
// Phases: "start" (FF_INSTANTIATE_GL of every instance, then FRAMES host
// frames) and "colour mode" ("Color Mode" set to Rainbow on every instance,
// then FRAMES host frames). For each phase it prints the host frames above
// three times the phase's median frame and their times, and, when run with
// MESA_GLSL=log in an empty folder, the shaders Mesa compiled in it (Mesa
// writes one file per compiled shader into the working folder). Run it with
// MESA_SHADER_CACHE_DISABLE=true so that every compile is a real one.
//
// Then the GPU memory the instances hold: every texture and program name of
// the context (all plugin instances') is enumerated, less the host's own
// target and input textures; textures are counted level by level from their
// sizes and formats, programs by their binary length
// (GL_PROGRAM_BINARY_LENGTH, where the driver gives one).
#include "bench/bench_timing.h"
#include "tools/headless_gl.h"
#include "tools/host_framebuffer.h"
#include "tools/hosted_plugin.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kt::bench::steadyNow;

// Files Mesa's MESA_GLSL=log wrote into the working folder, by extension.
int shaderFiles(const char* extension) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec))
        n += entry.path().extension() == extension;
    return n;
}

struct Instance {
    kt::HostedPlugin plugin;
    kt::HostFramebuffer target;
    kt::HostInputTexture input;
};

// Bytes of one level of a texture bound to GL_TEXTURE_2D, from its size and
// its internal format (the formats the plugin and this host use).
double levelBytes(int level) {
    GLint w = 0, h = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &format);
    const int texel = format == GL_R8 ? 1 : format == GL_RGBA32F ? 16 : 4;
    return (double)w * h * texel;
}

struct Memory {
    int textures = 0, programs = 0;
    double textureBytes = 0, programBytes = 0;
};

// Every texture and program name up to `limit`, less the textures in `skip`.
Memory heldMemory(const std::vector<GLuint>& skip, GLuint limit = 20000) {
    Memory m;
    for (GLuint name = 1; name < limit; ++name) {
        // Texture and program names are counted apart: the host's texture
        // names say nothing about programs of the same number.
        if (glIsTexture(name) && std::find(skip.begin(), skip.end(), name) == skip.end()) {
            glBindTexture(GL_TEXTURE_2D, name);
            ++m.textures;
            for (int level = 0; level < 16; ++level) m.textureBytes += levelBytes(level);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (glIsProgram(name)) {
            GLint length = 0;
            glGetProgramiv(name, GL_PROGRAM_BINARY_LENGTH, &length);
            ++m.programs;
            m.programBytes += length;
        }
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    return m;
}

// The process's resident memory in MiB (Linux), 0 where unknown. The
// software renderer keeps textures and compiled programs in system memory,
// so what the instances hold shows here too.
double residentMiB() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? resident * 4096.0 / 1048576.0 : 0;
}

struct Phase {
    std::vector<double> frames;
    int vertexShaders = 0, fragmentShaders = 0;
    int programs = 0; // held by the instances at the phase's end
};

void report(const char* name, const Phase& p) {
    std::vector<double> sorted = p.frames;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::string slow;
    int count = 0;
    for (size_t i = 0; i < p.frames.size(); ++i) {
        if (p.frames[i] <= 3 * median) continue;
        ++count;
        char item[48];
        std::snprintf(item, sizeof item, " %zu:%.0f", i + 1, p.frames[i] * 1000);
        slow += item;
    }
    std::string worst;
    for (size_t i = 0; i < 3 && i < sorted.size(); ++i) {
        char item[24];
        std::snprintf(item, sizeof item, " %.0f", sorted[sorted.size() - 1 - i] * 1000);
        worst += item;
    }
    std::printf(
        "%-12s shaders compiled: %d fragment, %d vertex; programs held %d; median frame %.1f ms; worst"
        "%s ms; frames above 3x median: %d (frame:ms)%s\n",
        name, p.fragmentShaders, p.vertexShaders, p.programs, median * 1000, worst.c_str(), count,
        slow.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::string library = argc > 1 ? argv[1] : "glyphwave";
    const int instances = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const int frames = argc > 3 ? std::max(1, std::atoi(argv[3])) : 150;
    int w = 1280, h = 720;
    if (argc > 4) std::sscanf(argv[4], "%dx%d", &w, &h);

    std::string error;
    if (!kt::sharedHeadlessGl(&error)) {
        std::fprintf(stderr, "no GL context: %s\n", error.c_str());
        return 1;
    }
    // KT_BENCH_PLUGIN_DIR loads another build's plugins, to compare two builds.
    const char* dir = std::getenv("KT_BENCH_PLUGIN_DIR");
    const std::string path =
        std::string(dir && *dir ? dir : KT_PLUGIN_DIR) + "/" + library + KT_PLUGIN_SUFFIX;
    std::vector<std::unique_ptr<Instance>> all;
    std::vector<GLuint> hostNames;
    Phase start, colour;
    int fragBefore = shaderFiles(".frag"), vertBefore = shaderFiles(".vert");
    for (int i = 0; i < instances; ++i) {
        auto in = std::make_unique<Instance>();
        if (!in->plugin.load(path)) {
            std::fprintf(stderr, "%s\n", in->plugin.error().c_str());
            return 1;
        }
        in->target.create(w, h);
        const int hw = (w + 63) / 64 * 64, hh = (h + 63) / 64 * 64;
        std::vector<uint8_t> texels((size_t)hw * hh * 4);
        for (size_t t = 0; t < texels.size(); ++t) texels[t] = (uint8_t)(t * 7 + t / 4099);
        in->input.create(w, h, hw, hh, texels.data(), GL_LINEAR);
        hostNames.push_back(in->target.texture);
        hostNames.push_back(in->input.desc.Handle);
        if (!in->plugin.instantiate(w, h)) {
            std::fprintf(stderr, "%s\n", in->plugin.error().c_str());
            return 1;
        }
        all.push_back(std::move(in));
    }
    auto hostFrame = [&](Phase& phase) {
        const double t0 = steadyNow();
        for (auto& in : all)
            in->plugin.drawFrame(t0, in->target, in->plugin.isEffect() ? &in->input.desc : nullptr);
        glFinish();
        phase.frames.push_back(steadyNow() - t0);
    };
    // The first text arrives from the worker within the first frames; the
    // host's frames go on at their own pace.
    for (int f = 0; f < frames; ++f) hostFrame(start);
    start.fragmentShaders = shaderFiles(".frag") - fragBefore;
    start.vertexShaders = shaderFiles(".vert") - vertBefore;
    start.programs = heldMemory(hostNames).programs;

    fragBefore = shaderFiles(".frag");
    vertBefore = shaderFiles(".vert");
    for (auto& in : all) in->plugin.set("Color Mode", "Rainbow");
    for (int f = 0; f < frames; ++f) hostFrame(colour);
    colour.fragmentShaders = shaderFiles(".frag") - fragBefore;
    colour.vertexShaders = shaderFiles(".vert") - vertBefore;
    colour.programs = heldMemory(hostNames).programs;

    std::printf("%s, %d instance(s) at %dx%d, %d host frames per phase\n", library.c_str(), instances, w, h,
                frames);
    report("start", start);
    report("colour mode", colour);
    const Memory m = heldMemory(hostNames);
    GLint binaryFormats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &binaryFormats);
    std::printf(
        "held by the plugin instances: %d textures %.1f MiB, %d programs %.2f MiB (binary length; the "
        "driver has %d program binary formats); process resident %.0f MiB\n",
        m.textures, m.textureBytes / 1048576.0, m.programs, m.programBytes / 1048576.0, binaryFormats,
        residentMiB());
    for (auto& in : all) {
        in->plugin.deinstantiate();
        in->target.release();
        in->input.release();
    }
    return 0;
}
