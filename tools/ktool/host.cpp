#include "tools/ktool/host.h"

#include "tools/ktool/ktool.h"

#include "support/files.h"
#include "support/log.h"
#include "tools/headless_gl.h"

#include <GL/glew.h>

#include <sys/stat.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <chrono>
#include <thread>

namespace ktool {

namespace {

const char* commandName = "ktool";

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

std::string copyText(FFMixed m) {
    return validPointer(m) ? std::string((const char*)m.PointerValue) : "";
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

// --- input frame ------------------------------------------------------------------

// A host hands its video in a texture larger than the picture; the plugin
// must use only Width x Height of it.
int paddedSize(int n) {
    return (n + 63) / 64 * 64;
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

// transparent, an effect as a copy of its input.
bool beyondFirstPass(const std::vector<unsigned char>& frame, const std::vector<unsigned char>* inputGl) {
    for (size_t i = 0; i < frame.size(); ++i) {
        int expected = inputGl ? (*inputGl)[i] : 0;
        if (std::abs((int)frame[i] - expected) > 8) return true;
    }
    return false;
}

} // namespace

void setCommandName(const char* name) {
    commandName = name;
}

void fail(const char* fmt, ...) {
    std::fprintf(stderr, "ktool %s: ", commandName);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fprintf(stderr, "\n");
}

bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}
bool optionValue(const std::vector<std::string>& args, size_t& i, std::string& value) {
    if (i + 1 >= args.size()) {
        fail("option %s needs a value", args[i].c_str());
        return false;
    }
    value = args[++i];
    return true;
}

bool parseSize(const std::string& text, int minSide, int maxSide, int& width, int& height) {
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < minSide || h < minSide ||
        w > maxSide || h > maxSide)
        return false;
    width = w;
    height = h;
    return true;
}

bool takePluginArgument(const char* command, const std::string& arg, std::string& plugin) {
    if (!arg.empty() && arg[0] == '-') {
        badArguments(command, "unknown option '" + arg + "'");
        return false;
    }
    if (!plugin.empty()) {
        badArguments(command, "unexpected argument '" + arg + "'");
        return false;
    }
    plugin = arg;
    return true;
}

bool parseAssignment(const char* option, const std::string& text, bool isText, Assignment& out) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        fail("%s expects NAME=VALUE, got '%s'", option, text.c_str());
        return false;
    }
    out = {text.substr(0, eq), text.substr(eq + 1), isText};
    return true;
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

const Param* findParam(const Plugin& p, const std::string& name) {
    for (const Param& q : p.params)
        if (q.name == name) return &q;
    std::string want = lowerTrim(name);
    for (const Param& q : p.params)
        if (lowerTrim(q.name) == want) return &q;
    return nullptr;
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
// --- HostSession ------------------------------------------------------------------

bool HostSession::open(Plugin& p, int w, int h, const std::string& inputName) {
    plugin = &p;
    width = w;
    height = h;
    reportedErrors = 0;
    std::string glError;
    if (!kt::sharedHeadlessGl(&glError)) {
        fail("no OpenGL 4.1 core context: %s", glError.c_str());
        return false;
    }
    const bool complete = target.create(w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!complete) {
        fail("cannot create a %dx%d framebuffer", w, h);
        target.release();
        return false;
    }
    if (!effect()) return true;
    std::vector<unsigned char> picture;
    if (inputName.empty() || inputName == "pattern") {
        picture = testPattern(w, h);
    } else if (!loadImage(inputName, w, h, picture)) {
        target.release();
        return false;
    }
    // The top-row-first picture goes into the lower-left corner of a padded
    // texture (GL rows run bottom-up), as hosts hand their frames over.
    int hw = paddedSize(w), hh = paddedSize(h);
    std::vector<unsigned char> padded((size_t)hw * hh * 4, 0);
    for (int y = 0; y < h; ++y)
        std::memcpy(&padded[(size_t)(h - 1 - y) * hw * 4], &picture[(size_t)y * w * 4], (size_t)w * 4);
    input.create(w, h, hw, hh, padded.data(), GL_LINEAR, GL_CLAMP_TO_EDGE);
    inputTexture = input.desc;
    inputGl.resize(picture.size());
    for (int y = 0; y < h; ++y)
        std::memcpy(&inputGl[(size_t)y * w * 4], &picture[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4);
    return true;
}

int HostSession::instantiate(const std::vector<Assignment>& assignments) {
    Plugin& p = *plugin;
    target.bind();
    FFGLViewportStruct viewport{0, 0, (FFUInt32)width, (FFUInt32)height};
    FFMixed created = p.call(FF_INSTANTIATE_GL, ffPointer(&viewport));
    if (!validPointer(created)) {
        fail("the plugin failed to create a GL instance (see its log above)");
        return 1;
    }
    p.instance = created.PointerValue;
    SetHostinfoStruct hostInfo{"ktool", "1.0"};
    p.result(FF_SET_HOSTINFO, ffPointer(&hostInfo));
    p.result(FF_SET_SAMPLERATE, ffNumber(44100));
    for (const Param& q : p.params) {
        if (q.isText())
            setText(p, q.index, q.defaultText);
        else if (q.type != FF_TYPE_BUFFER)
            setFloat(p, q.index, q.defaultValue);
    }
    for (const Assignment& a : assignments)
        if (!applyAssignment(p, a)) return 2;
    return 0;
}

bool HostSession::frame(double now, std::vector<unsigned char>& pixels) {
    const Plugin& p = *plugin;
    const double started = kt::steadySeconds();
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
    target.bind();
    ProcessOpenGLStruct pgl{};
    pgl.numInputTextures = effect() ? 1 : 0;
    pgl.inputTextures = effect() ? inputs : nullptr;
    pgl.HostFBO = target.fbo;
    if (p.result(FF_PROCESS_OPENGL, ffPointer(&pgl)) != FF_SUCCESS) return false;
    if (timeFrames) {
        glFinish();
        frameSeconds.push_back(kt::steadySeconds() - started);
    }
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;) {
        if (reportedErrors++ < 5)
            std::fprintf(stderr, "ktool %s: GL error 0x%04x after a frame\n", commandName, e);
    }
    target.read(pixels);
    return true;
}

bool HostSession::waitForText(double start, double timeout, std::vector<unsigned char>& pixels) {
    for (;;) {
        if (!frame(kt::steadySeconds() - start, pixels)) return false;
        if (beyondFirstPass(pixels, effect() ? &inputGl : nullptr)) return true;
        if (kt::steadySeconds() - start > timeout) {
            std::fprintf(stderr, "ktool %s: no text appeared within %.0f s; rendering anyway\n", commandName,
                         timeout);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void HostSession::deinstantiate() {
    if (plugin && plugin->instance) {
        plugin->call(FF_DEINSTANTIATE_GL, ffNumber(0), plugin->instance);
        plugin->instance = nullptr;
    }
}

void HostSession::close() {
    deinstantiate();
    if (plugin) plugin->call(FF_DEINITIALISE, ffNumber(0));
    plugin = nullptr;
    input.release();
    target.release();
}

} // namespace ktool
