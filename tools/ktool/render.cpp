// ktool render: a complete FFGL host on the command line. It loads a plugin
// library, drives it through plugMain exactly as a video host does (with a
// headless OpenGL 4.1 core context, a framebuffer of the output size and, for
// an effect, a padded input texture), renders frames in real time and writes
// the result as PNG pictures or, through ffmpeg, as a video.
#include "tools/ktool/ktool.h"

#include "plugin/ffgl.h"
#include "support/files.h"
#include "support/log.h"
#include "tools/headless_gl.h"
#include "tools/host_framebuffer.h"
#include "tools/plugin_library.h"
#include "tools/ktool/png.h"

#include <GL/glew.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long the host waits for the plugin's first text before it renders
// anyway (a text can be blank, or drawn in a transparent colour).
constexpr double kFirstTextTimeout = 20.0;

void fail(const char* fmt, ...) {
    std::fprintf(stderr, "ktool render: ");
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fprintf(stderr, "\n");
}

void printPluginLog(const char* message) {
    std::fprintf(stderr, "[plugin] %s\n", message ? message : "");
}

// Pointer results fail either as null or as FF_FAIL in the low 32 bits.
bool validPointer(FFMixed m) {
    return m.PointerValue != nullptr && (uint32_t)(uintptr_t)m.PointerValue != FF_FAIL;
}

std::string lowerTrim(const std::string& s) {
    return kt::asciiLower(kt::trim(s));
}

// --- command line -------------------------------------------------------------------

struct Assignment {
    std::string name, value;
    bool text = false;
};

struct Options {
    std::string plugin;
    std::vector<Assignment> assignments;
    int width = 1280, height = 720;
    double fps = 30;
    double seconds = 2;
    bool secondsGiven = false;
    int frames = -1; // from --frames; otherwise seconds x fps
    std::string input;
    std::string out = "render.png";
};

bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parseOptions(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                fail("option %s needs a value", a.c_str());
                return false;
            }
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--set" || a == "--text") {
            if (!next(v)) return false;
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                fail("%s expects NAME=VALUE, got '%s'", a.c_str(), v.c_str());
                return false;
            }
            o.assignments.push_back({v.substr(0, eq), v.substr(eq + 1), a == "--text"});
        } else if (a == "--size") {
            if (!next(v)) return false;
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(v.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 16384 ||
                h > 16384) {
                fail("--size expects WxH with each side 1..16384, got '%s'", v.c_str());
                return false;
            }
            o.width = w;
            o.height = h;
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
            double n;
            if (!next(v)) return false;
            if (!parseNumber(v, n) || n < 1 || n > 1e6 || n != std::floor(n)) {
                fail("--frames expects a whole number 1..1000000, got '%s'", v.c_str());
                return false;
            }
            if (o.secondsGiven) {
                fail("use either --seconds or --frames");
                return false;
            }
            o.frames = (int)n;
        } else if (a == "--input") {
            if (!next(v)) return false;
            o.input = v;
        } else if (a == "--out") {
            if (!next(v)) return false;
            o.out = v;
        } else if (!a.empty() && a[0] == '-') {
            fail("unknown option '%s'", a.c_str());
            return false;
        } else if (o.plugin.empty()) {
            o.plugin = a;
        } else {
            fail("unexpected argument '%s'", a.c_str());
            return false;
        }
    }
    if (o.plugin.empty()) {
        fail("no plugin given");
        return false;
    }
    return true;
}

// --- output file names -----------------------------------------------------------------

enum class OutKind { Png, Sequence, Video };

std::string extensionOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return kt::asciiLower(path.substr(dot));
}

// A sequence name holds exactly one "%d" (or "%0Nd"); "%%" stands for "%".
// The name is expanded here rather than handed to printf.
bool sequencePattern(const std::string& path, bool& isSequence) {
    isSequence = false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') continue;
        if (i + 1 < path.size() && path[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < path.size() && std::isdigit((unsigned char)path[j])) ++j;
        if (j >= path.size() || path[j] != 'd' || j - i - 1 > 2 || isSequence) return false;
        isSequence = true;
        i = j;
    }
    return true;
}

std::string sequenceName(const std::string& path, int frame) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        if (path[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        while (std::isdigit((unsigned char)path[j])) width = width * 10 + (path[j++] - '0');
        std::string digits = std::to_string(frame);
        if ((int)digits.size() < width) digits.insert(0, (size_t)width - digits.size(), '0');
        out += digits;
        i = j;
    }
    return out;
}

bool ensureParentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    return kt::makeDirs(path.substr(0, slash));
}

// --- ffmpeg ----------------------------------------------------------------------------

std::string findOnPath(const char* program) {
    std::string path = kt::envVar("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& dir : kt::split(path, ':')) {
        std::string candidate = kt::joinPath(dir.empty() ? "." : dir, program);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// ffmpeg reading raw RGBA frames (bottom row first, as GL reads them) from
// a pipe; started without a shell so that no file name is interpreted.
class VideoWriter {
public:
    bool start(const std::string& ffmpeg, const std::string& out, int w, int h, double fps,
               bool& straightAlpha) {
        std::string ext = extensionOf(out);
        char size[32], rate[32];
        std::snprintf(size, sizeof size, "%dx%d", w, h);
        std::snprintf(rate, sizeof rate, "%g", fps);
        std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                                         "-f",   "rawvideo",     "-pix_fmt",  "rgba",  "-s",
                                         size,   "-r",           rate,        "-i",    "-"};
        straightAlpha = ext != ".mp4";
        if (ext == ".mp4") {
            // H.264 in 4:2:0 needs even sides.
            argv.insert(argv.end(),
                        {"-vf", "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset",
                         "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
        } else if (ext == ".mov") {
            // ProRes 4444 keeps the alpha channel for compositing.
            argv.insert(argv.end(), {"-vf", "vflip", "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                                     "yuva444p10le"});
        } else {
            // Matroska: lossless FFV1 with alpha.
            argv.insert(argv.end(), {"-vf", "vflip", "-c:v", "ffv1", "-pix_fmt", "bgra"});
        }
        argv.push_back(out);

        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid == 0) {
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> cargs;
            for (std::string& a : argv) cargs.push_back(a.data());
            cargs.push_back(nullptr);
            execv(cargs[0], cargs.data());
            _exit(127);
        }
        close(fds[0]);
        fd = fds[1];
        return true;
    }

    bool write(const unsigned char* data, size_t bytes) {
        while (bytes > 0) {
            ssize_t n = ::write(fd, data, bytes);
            if (n <= 0) return false;
            data += n;
            bytes -= (size_t)n;
        }
        return true;
    }

    // Closes the pipe and waits; true when ffmpeg finished without error.
    bool finish() {
        if (fd >= 0) close(fd);
        fd = -1;
        if (pid <= 0) return false;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    ~VideoWriter() {
        if (fd >= 0 || pid > 0) finish();
    }

private:
    int fd = -1;
    pid_t pid = -1;
};

// --- the plugin as a host sees it ------------------------------------------------------

struct Param {
    FFUInt32 index = 0;
    std::string name;
    FFUInt32 type = 0;
    float defaultValue = 0;
    std::string defaultText;
    std::vector<std::string> labels; // option elements
    std::vector<float> labelValues;
    FFUInt32 elements = 0; // buffer elements
    bool isText() const { return type == FF_TYPE_TEXT || type == FF_TYPE_FILE; }
};

struct Plugin {
    kt::PluginLibrary library;
    FFPlugMainFunc plugMain = nullptr;
    FFInstanceID instance = nullptr;
    FFUInt32 type = FF_EFFECT;
    std::string name;
    std::vector<Param> params;

    FFMixed call(FFUInt32 code, FFMixed in, FFInstanceID id = nullptr) const {
        return plugMain(code, in, id);
    }
    FFUInt32 result(FFUInt32 code, FFMixed in) const { return call(code, in, instance).UIntValue; }
};

std::string copyText(FFMixed m) {
    return validPointer(m) ? std::string((const char*)m.PointerValue) : "";
}

bool loadPlugin(const std::string& path, Plugin& p) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail("no plugin library at '%s'", path.c_str());
        return false;
    }
    // As a host does: the library stays loaded until the process ends.
    if (!p.library.open(path)) {
        fail("%s", p.library.error().c_str());
        return false;
    }
    p.plugMain = p.library.plugMain();
    if (auto setLog = p.library.setLogCallback()) setLog(&printPluginLog);

    FFMixed info = p.call(FF_GET_INFO, ffNumber(0));
    if (!validPointer(info)) {
        fail("'%s' gives no plugin information", path.c_str());
        return false;
    }
    const auto* pi = static_cast<const PluginInfoStruct*>(info.PointerValue);
    p.type = pi->PluginType;
    p.name.assign(pi->PluginName, strnlen(pi->PluginName, sizeof pi->PluginName));
    if (p.type != FF_EFFECT && p.type != FF_SOURCE) {
        fail("'%s' is neither an effect nor a source (type %u)", path.c_str(), p.type);
        return false;
    }
    if (p.call(FF_INITIALISE_V2, ffNumber(0)).UIntValue != FF_SUCCESS) {
        fail("'%s' failed to initialise", path.c_str());
        return false;
    }

    FFUInt32 count = p.call(FF_GET_NUM_PARAMETERS, ffNumber(0)).UIntValue;
    if (count == FF_FAIL) count = 0;
    for (FFUInt32 i = 0; i < count && i < 4096; ++i) {
        Param q;
        q.index = i;
        q.name = copyText(p.call(FF_GET_PARAMETER_NAME, ffNumber(i)));
        q.type = p.call(FF_GET_PARAMETER_TYPE, ffNumber(i)).UIntValue;
        FFMixed def = p.call(FF_GET_PARAMETER_DEFAULT, ffNumber(i));
        if (q.isText())
            q.defaultText = copyText(def);
        else
            q.defaultValue = ffBitsFloat(def.UIntValue);
        FFUInt32 elements = p.call(FF_GET_NUM_PARAMETER_ELEMENTS, ffNumber(i)).UIntValue;
        if (elements == FF_FAIL) elements = 0;
        if (q.type == FF_TYPE_OPTION) {
            for (FFUInt32 e = 0; e < elements && e < 4096; ++e) {
                GetParameterElementNameStruct n{i, e};
                q.labels.push_back(copyText(p.call(FF_GET_PARAMETER_ELEMENT_NAME, ffPointer(&n))));
                GetParameterElementValueStruct v{i, e};
                FFMixed value = p.call(FF_GET_PARAMETER_ELEMENT_VALUE, ffPointer(&v));
                q.labelValues.push_back(value.UIntValue == FF_FAIL ? (float)e : ffBitsFloat(value.UIntValue));
            }
        } else if (q.type == FF_TYPE_BUFFER) {
            q.elements = std::min<FFUInt32>(elements, 65536);
        }
        p.params.push_back(std::move(q));
    }
    return true;
}

bool setFloat(const Plugin& p, FFUInt32 index, float value) {
    SetParameterStruct s{};
    s.ParameterNumber = index;
    s.NewParameterValue = ffNumber(ffFloatBits(value));
    return p.result(FF_SET_PARAMETER, ffPointer(&s)) == FF_SUCCESS;
}

bool setText(const Plugin& p, FFUInt32 index, const std::string& text) {
    SetParameterStruct s{};
    s.ParameterNumber = index;
    s.NewParameterValue = ffPointer(text.c_str());
    return p.result(FF_SET_PARAMETER, ffPointer(&s)) == FF_SUCCESS;
}

std::string parameterNames(const Plugin& p) {
    std::string names;
    for (const Param& q : p.params) {
        if (q.type == FF_TYPE_GREEN || q.type == FF_TYPE_BLUE || q.type == FF_TYPE_ALPHA) continue;
        if (!names.empty()) names += ", ";
        names += q.name;
    }
    return names;
}

const Param* findParam(const Plugin& p, const std::string& name) {
    for (const Param& q : p.params)
        if (q.name == name) return &q;
    std::string want = lowerTrim(name);
    for (const Param& q : p.params)
        if (lowerTrim(q.name) == want) return &q;
    return nullptr;
}

// Colour values: "#RRGGBB", "#RRGGBBAA" or "r,g,b[,a]" with components 0..1.
bool parseColour(const std::string& text, std::vector<float>& rgba) {
    rgba.clear();
    std::string s = kt::trim(text);
    if (!s.empty() && s[0] == '#') {
        if (s.size() != 7 && s.size() != 9) return false;
        for (size_t i = 1; i < s.size(); i += 2) {
            char* end = nullptr;
            std::string byte = s.substr(i, 2);
            long v = std::strtol(byte.c_str(), &end, 16);
            if (*end != 0) return false;
            rgba.push_back((float)v / 255.f);
        }
        return true;
    }
    for (const std::string& piece : kt::split(s, ',')) {
        double v;
        if (!parseNumber(kt::trim(piece), v)) return false;
        rgba.push_back((float)v);
    }
    return rgba.size() >= 3 && rgba.size() <= 4;
}

bool applyAssignment(const Plugin& p, const Assignment& a) {
    const Param* q = findParam(p, a.name);
    if (!q) {
        fail("the plugin has no parameter '%s'; it has: %s", a.name.c_str(), parameterNames(p).c_str());
        return false;
    }
    if (q->isText()) {
        if (!setText(p, q->index, a.value)) {
            fail("the plugin refused the text for '%s'", q->name.c_str());
            return false;
        }
        return true;
    }
    if (a.text) {
        fail("'%s' is not a text parameter; use --set", q->name.c_str());
        return false;
    }
    std::string v = lowerTrim(a.value);
    double number = 0;
    std::vector<float> values;
    if (q->type == FF_TYPE_OPTION) {
        bool found = false;
        for (size_t i = 0; i < q->labels.size() && !found; ++i) {
            if (lowerTrim(q->labels[i]) == v) {
                values.push_back(q->labelValues[i]);
                found = true;
            }
        }
        if (!found && parseNumber(v, number)) {
            values.push_back((float)number);
            found = true;
        }
        if (!found) {
            std::string labels;
            for (const std::string& l : q->labels) labels += (labels.empty() ? "" : ", ") + l;
            fail("'%s' has no option '%s'; options: %s", q->name.c_str(), a.value.c_str(), labels.c_str());
            return false;
        }
    } else if (q->type == FF_TYPE_BOOLEAN || q->type == FF_TYPE_EVENT) {
        if (v == "on" || v == "true" || v == "yes")
            values.push_back(1.f);
        else if (v == "off" || v == "false" || v == "no")
            values.push_back(0.f);
        else if (parseNumber(v, number))
            values.push_back((float)number);
        else {
            fail("'%s' expects on/off or a number, got '%s'", q->name.c_str(), a.value.c_str());
            return false;
        }
    } else if (q->type == FF_TYPE_RED && (v.find(',') != std::string::npos || (!v.empty() && v[0] == '#'))) {
        if (!parseColour(v, values)) {
            fail("'%s' expects r,g,b[,a] (0..1) or #RRGGBB[AA], got '%s'", q->name.c_str(), a.value.c_str());
            return false;
        }
    } else if (parseNumber(v, number)) {
        values.push_back((float)number);
    } else {
        fail("'%s' expects a number, got '%s'", q->name.c_str(), a.value.c_str());
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        FFUInt32 index = q->index + (FFUInt32)i;
        if (index >= p.params.size() || !setFloat(p, index, values[i])) {
            fail("the plugin refused %s=%s", q->name.c_str(), a.value.c_str());
            return false;
        }
    }
    return true;
}

// --- input frame ------------------------------------------------------------------

// A host hands its video in a texture larger than the picture; the plugin
// must use only Width x Height of it.
int paddedSize(int n) {
    return (n + 63) / 64 * 64;
}

// Colour bars over a grey ramp with a grid: easy to recognise behind the text.
std::vector<unsigned char> testPattern(int w, int h) {
    static const unsigned char bars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                             {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
    std::vector<unsigned char> rgba((size_t)w * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* px = &rgba[((size_t)y * w + x) * 4];
            if (y < h * 2 / 3) {
                const unsigned char* c = bars[std::min(6, x * 7 / w)];
                px[0] = c[0], px[1] = c[1], px[2] = c[2];
            } else {
                unsigned char g = (unsigned char)(255 * x / std::max(1, w - 1));
                px[0] = px[1] = px[2] = g;
            }
            int cell = std::max(8, h / 12);
            if (x % cell == 0 || y % cell == 0) px[0] = px[1] = px[2] = 32;
            px[3] = 255;
        }
    }
    return rgba;
}

// Reads an image file and scales it to w x h (bilinear), premultiplied.
bool loadImage(const std::string& path, int w, int h, std::vector<unsigned char>& out) {
    int iw = 0, ih = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(path.c_str(), &iw, &ih, &channels, 4),
                                                           stbi_image_free);
    if (!pixels) {
        fail("cannot read the input image '%s': %s", path.c_str(), stbi_failure_reason());
        return false;
    }
    const unsigned char* src = pixels.get();
    out.assign((size_t)w * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        double fy = std::clamp((y + 0.5) * ih / h - 0.5, 0.0, ih - 1.0);
        int y0 = (int)fy, y1 = std::min(y0 + 1, ih - 1);
        double ty = fy - y0;
        for (int x = 0; x < w; ++x) {
            double fx = std::clamp((x + 0.5) * iw / w - 0.5, 0.0, iw - 1.0);
            int x0 = (int)fx, x1 = std::min(x0 + 1, iw - 1);
            double tx = fx - x0;
            double c[4];
            for (int k = 0; k < 4; ++k) {
                auto at = [&](int xx, int yy) { return src[((size_t)yy * iw + xx) * 4 + k]; };
                c[k] = (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
                       (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
            }
            unsigned char* px = &out[((size_t)y * w + x) * 4];
            for (int k = 0; k < 3; ++k) px[k] = (unsigned char)std::lround(c[k] * c[3] / 255.0);
            px[3] = (unsigned char)std::lround(c[3]);
        }
    }
    return true;
}

// --- GL side of the host ---------------------------------------------------------------

struct HostGl {
    kt::HostFramebuffer target;
    kt::HostInputTexture input;

    bool create(int w, int h) {
        bool complete = target.create(w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        return complete;
    }

    // Top-row-first RGBA picture into the lower-left corner of a padded
    // texture (GL rows run bottom-up).
    void createInput(const std::vector<unsigned char>& rgba, int w, int h, FFGLTextureStruct& t) {
        int hw = paddedSize(w), hh = paddedSize(h);
        std::vector<unsigned char> padded((size_t)hw * hh * 4, 0);
        for (int y = 0; y < h; ++y)
            std::memcpy(&padded[(size_t)(h - 1 - y) * hw * 4], &rgba[(size_t)y * w * 4], (size_t)w * 4);
        input.create(w, h, hw, hh, padded.data(), GL_LINEAR, GL_CLAMP_TO_EDGE);
        t = input.desc;
    }

    void read(std::vector<unsigned char>& out) const { target.read(out); }

    void release() {
        input.release();
        target.release();
    }
};

// GL rows bottom-up, premultiplied -> rows top-first, straight alpha.
std::vector<unsigned char> toPicture(const std::vector<unsigned char>& gl, int w, int h) {
    std::vector<unsigned char> out(gl.size());
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = &gl[(size_t)(h - 1 - y) * w * 4];
        unsigned char* dst = &out[(size_t)y * w * 4];
        for (int x = 0; x < w; ++x, src += 4, dst += 4) {
            unsigned a = src[3];
            for (int k = 0; k < 3; ++k)
                dst[k] = a == 0 ? 0 : (unsigned char)std::min(255u, (src[k] * 255u + a / 2) / a);
            dst[3] = (unsigned char)a;
        }
    }
    return out;
}

void unpremultiply(std::vector<unsigned char>& rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        unsigned a = rgba[i + 3];
        for (int k = 0; k < 3; ++k)
            rgba[i + k] = a == 0 ? 0 : (unsigned char)std::min(255u, (rgba[i + k] * 255u + a / 2) / a);
    }
}

// Whether the plugin has drawn more than its first pass: a source starts
// transparent, an effect as a copy of its input.
bool beyondFirstPass(const std::vector<unsigned char>& frame, const std::vector<unsigned char>* inputGl) {
    for (size_t i = 0; i < frame.size(); ++i) {
        int expected = inputGl ? (*inputGl)[i] : 0;
        if (std::abs((int)frame[i] - expected) > 8) return true;
    }
    return false;
}

void progress(int done, int total) {
    if (!isatty(2)) return;
    const int width = 30;
    int filled = total > 0 ? done * width / total : width;
    std::fprintf(stderr, "\rrendering [%s%s] %d/%d", std::string((size_t)filled, '#').c_str(),
                 std::string((size_t)(width - filled), '.').c_str(), done, total);
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

int runRender(const std::vector<std::string>& args) {
    Options o;
    if (!parseOptions(args, o)) return 2;
    const int W = o.width, H = o.height;
    const int frames = o.frames > 0 ? o.frames : std::max(1, (int)std::lround(o.seconds * o.fps));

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
        ffmpeg = findOnPath("ffmpeg");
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
    if (!ensureParentFolder(o.out)) {
        fail("cannot create the folder for '%s'", o.out.c_str());
        return 1;
    }

    Plugin p;
    if (!loadPlugin(o.plugin, p)) return 1;
    const bool effect = p.type == FF_EFFECT;
    if (!effect && !o.input.empty())
        std::fprintf(stderr, "ktool render: a source takes no input; --input ignored\n");

    std::string glError;
    if (!kt::sharedHeadlessGl(&glError)) {
        fail("no OpenGL 4.1 core context: %s", glError.c_str());
        return 1;
    }
    HostGl gl;
    if (!gl.create(W, H)) {
        fail("cannot create a %dx%d framebuffer", W, H);
        gl.release();
        return 1;
    }
    FFGLTextureStruct inputTexture{};
    std::vector<unsigned char> inputGl; // the input as the effect's first pass reproduces it
    if (effect) {
        std::vector<unsigned char> picture;
        if (o.input.empty() || o.input == "pattern")
            picture = testPattern(W, H);
        else if (!loadImage(o.input, W, H, picture)) {
            gl.release();
            return 1;
        }
        gl.createInput(picture, W, H, inputTexture);
        inputGl.resize(picture.size());
        for (int y = 0; y < H; ++y)
            std::memcpy(&inputGl[(size_t)y * W * 4], &picture[(size_t)(H - 1 - y) * W * 4], (size_t)W * 4);
    }

    // Instantiate as a host does: the viewport, host information, the
    // defaults, then the user's settings.
    gl.target.bind();
    FFGLViewportStruct viewport{0, 0, (FFUInt32)W, (FFUInt32)H};
    FFMixed created = p.call(FF_INSTANTIATE_GL, ffPointer(&viewport));
    if (!validPointer(created)) {
        fail("the plugin failed to create a GL instance (see its log above)");
        gl.release();
        return 1;
    }
    p.instance = created.PointerValue;
    auto teardown = [&] {
        p.call(FF_DEINSTANTIATE_GL, ffNumber(0), p.instance);
        p.instance = nullptr;
        p.call(FF_DEINITIALISE, ffNumber(0));
        gl.release();
    };
    SetHostinfoStruct hostInfo{"ktool", "1.0"};
    p.result(FF_SET_HOSTINFO, ffPointer(&hostInfo));
    p.result(FF_SET_SAMPLERATE, ffNumber(44100));
    for (const Param& q : p.params) {
        if (q.isText())
            setText(p, q.index, q.defaultText);
        else if (q.type != FF_TYPE_BUFFER)
            setFloat(p, q.index, q.defaultValue);
    }
    for (const Assignment& a : o.assignments) {
        if (!applyAssignment(p, a)) {
            teardown();
            return 2;
        }
    }

    FFGLTextureStruct* inputs[1] = {&inputTexture};
    const double start = kt::steadySeconds();
    unsigned reportedErrors = 0;
    auto frame = [&](std::vector<unsigned char>& pixels) {
        double now = kt::steadySeconds() - start;
        p.result(FF_SET_TIME, ffPointer(&now));
        SetBeatinfoStruct beat{120.f, (float)std::fmod(now * 0.5, 1.0)};
        p.result(FF_SET_BEATINFO, ffPointer(&beat));
        for (const Param& q : p.params) {
            // The host's spectrum: silence.
            for (FFUInt32 e = 0; e < q.elements; ++e) {
                SetParameterElementValueStruct s{q.index, e, ffNumber(ffFloatBits(0.f))};
                p.result(FF_SET_PARAMETER_ELEMENT_VALUE, ffPointer(&s));
            }
        }
        gl.target.bind();
        ProcessOpenGLStruct pgl{};
        pgl.numInputTextures = effect ? 1 : 0;
        pgl.inputTextures = effect ? inputs : nullptr;
        pgl.HostFBO = gl.target.fbo;
        if (p.result(FF_PROCESS_OPENGL, ffPointer(&pgl)) != FF_SUCCESS) return false;
        for (GLenum e; (e = glGetError()) != GL_NO_ERROR;) {
            if (reportedErrors++ < 5)
                std::fprintf(stderr, "ktool render: GL error 0x%04x after a frame\n", e);
        }
        gl.read(pixels);
        return true;
    };

    // Wait for the first text: the plugin sets it in the background and draws
    // only its first pass until then.
    std::vector<unsigned char> pixels;
    for (;;) {
        if (!frame(pixels)) {
            fail("the plugin failed to draw a frame");
            teardown();
            return 1;
        }
        if (beyondFirstPass(pixels, effect ? &inputGl : nullptr)) break;
        if (kt::steadySeconds() - start > kFirstTextTimeout) {
            std::fprintf(stderr, "ktool render: no text appeared within %.0f s; rendering anyway\n",
                         kFirstTextTimeout);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    VideoWriter video;
    bool straightAlpha = true;
    if (kind == OutKind::Video && !video.start(ffmpeg, o.out, W, H, o.fps, straightAlpha)) {
        fail("cannot start ffmpeg");
        teardown();
        return 1;
    }
    // Frames are paced in real time; the plugin keeps its own clock, as in a
    // host, so a machine slower than the rate shows the motion faster.
    signal(SIGPIPE, SIG_IGN);
    const auto t0 = std::chrono::steady_clock::now();
    const auto step = std::chrono::duration<double>(1.0 / o.fps);
    int late = 0;
    for (int i = 0; i < frames; ++i) {
        auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(step * i);
        if (std::chrono::steady_clock::now() > due + step)
            ++late;
        else
            std::this_thread::sleep_until(due);
        if (!frame(pixels)) {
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
                fail("ffmpeg stopped reading frames");
                video.finish();
                teardown();
                return 1;
            }
        }
        progress(i + 1, frames);
    }

    int status = 0;
    if (kind == OutKind::Png) {
        std::vector<unsigned char> picture = toPicture(pixels, W, H);
        if (!writePng(o.out, W, H, 4, picture.data(), W * 4)) {
            fail("cannot write '%s'", o.out.c_str());
            status = 1;
        }
    } else if (kind == OutKind::Video && !video.finish()) {
        fail("ffmpeg failed to write '%s'", o.out.c_str());
        status = 1;
    }
    teardown();
    if (late > frames / 10)
        std::fprintf(stderr, "ktool render: %d of %d frames came late (drawing is slower than %g fps here)\n",
                     late, frames, o.fps);
    if (status == 0)
        std::fprintf(stderr, "ktool render: wrote %s (%d frames, %dx%d)\n", o.out.c_str(), frames, W, H);
    return status;
}

const bool registered = ktool::registerCommand(
    {"render",
     "PLUGIN [--set NAME=VALUE]... [--text NAME=TEXT]... [--size WxH] [--fps F] [--seconds S | --frames N] "
     "[--input IMAGE|pattern] [--out FILE]",
     "host the plugin headless and render frames in real time to a PNG (the last frame), a numbered PNG "
     "sequence (FILE with %d) or a video through ffmpeg (.mp4, .mkv, .mov)",
     runRender});

} // namespace
