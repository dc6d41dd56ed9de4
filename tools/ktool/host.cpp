#include "tools/ktool/host.h"

#include "tools/ktool/ktool.h"

#include "fonts/line/compose.h"
#include "fonts/line/strip.h"
#include "plugin/base.h"
#include "support/files.h"
#include "support/log.h"
#include "tools/headless_gl.h"

#include <GL/glew.h>

#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

namespace ktool {

namespace {

const char* commandName = "ktool";

void FF_CALL printPluginLog(const char* message) {
    // Characters the text loses are the user's to know: a warning.
    const char* lost = message ? std::strstr(message, " no font here: ") : nullptr;
    if (lost) {
        const char* text = std::strncmp(message, "Quarnix: ", 9) == 0 ? message + 9 : message;
        warn(text);
        return;
    }
    std::fprintf(stderr, "[plugin] %s\n", message ? message : "");
}

// A host hands its video in a texture larger than the picture; the plugin
// must use only Width x Height of it.
int paddedSize(int n) {
    return (n + 63) / 64 * 64;
}

} // namespace

const char* const kParameterForms =
    "                       - an option (\"Style\", \"Font\", \"Color Mode\", ...) by its label, e.g.\n"
    "                         --set Style=Tunnel --set \"Font=DejaVu Sans\", or by its number 0, 1, 2 ...\n"
    "                       - on/off (also true/false, yes/no, 1/0) for switches and events\n"
    "                       - a number in the range 'ktool info PLUGIN' shows, e.g. --set Rows=3;\n"
    "                         a number outside it is used clamped, with a warning\n"
    "                       - a colour (\"Foreground\", \"Background\", \"Color 2\") as r,g,b[,a] with each\n"
    "                         component 0..1 (--set Foreground=1,0.5,0), as whole numbers 0..255\n"
    "                         (255,128,0, read so with a warning) or as #RRGGBB[AA] (#FF8000);\n"
    "                         \"Foreground G\" and the like set one component\n"
    "                       - the spectrum (\"Audio\") as a level 0..1 that every band has in every\n"
    "                         frame, e.g. --set Audio=0.8 (silence unless set)\n";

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

void warn(const std::string& text) {
    static std::set<std::string> said;
    if (!said.insert(text).second) return;
    std::fprintf(stderr, "ktool %s: warning: %s\n", commandName, text.c_str());
}

void warnLongText(const std::string& what, const std::string& text) {
    // The plugin keeps the first kMaxTextBytes of a text parameter; the strip
    // sets at most kMaxStripLetters code points (marks composed) of those.
    const size_t letters = kt::fonts::composeMarks(kt::decodeUtf8(text)).size();
    if (letters <= kt::fonts::kMaxStripLetters) return;
    const size_t kept =
        std::min(kt::fonts::kMaxStripLetters,
                 kt::fonts::composeMarks(kt::decodeUtf8(text.substr(0, kt::kMaxTextBytes))).size());
    warn(what + " has " + std::to_string(letters) + " code points; the text strip keeps the first " +
         std::to_string(kept));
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

bool readTextFile(Assignment& a) {
    const std::string path = a.value;
    int64_t mtime = 0;
    uint64_t size = 0;
    if (!kt::fileInfo(path, mtime, size)) {
        fail("--text-file %s: cannot read '%s'", a.name.c_str(), path.c_str());
        return false;
    }
    if (size > kMaxTextFileBytes) {
        fail("--text-file %s: '%s' has %llu bytes; a text file may have at most %llu", a.name.c_str(),
             path.c_str(), (unsigned long long)size, (unsigned long long)kMaxTextFileBytes);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!kt::readFile(path, bytes, kMaxTextFileBytes)) {
        fail("--text-file %s: cannot read '%s'", a.name.c_str(), path.c_str());
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    // Well-formed UTF-8 is exactly what survives decoding and encoding again.
    std::string again;
    for (uint32_t c : kt::decodeUtf8(text)) kt::appendUtf8(again, c);
    if (again != text) {
        fail("--text-file %s: '%s' is not UTF-8 text", a.name.c_str(), path.c_str());
        return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    a.value = text;
    a.text = true;
    return true;
}

bool loadPlugin(const std::string& path, Plugin& p) {
    if (!p.load(path, &printPluginLog)) {
        fail("%s", p.error().c_str());
        return false;
    }
    if (p.type() != FF_EFFECT && p.type() != FF_SOURCE) {
        fail("'%s' is neither an effect nor a source (type %u)", path.c_str(), p.type());
        return false;
    }
    return true;
}

bool applyAssignment(Plugin& p, const Assignment& a) {
    if (!p.set(a.name, a.value, a.text)) {
        fail("%s", p.error().c_str());
        return false;
    }
    for (const std::string& note : p.notes()) warn(note);
    // "Text" is what the plugin sets in its strip.
    const Param* q = p.find(a.name);
    if (q && q->isText() && q->name == "Text") warnLongText("the text", a.value);
    return true;
}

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
    // The driver's limits, said plainly rather than as an incomplete framebuffer.
    GLint maxTexture = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    const int maxW = std::min(maxTexture, maxViewport[0]), maxH = std::min(maxTexture, maxViewport[1]);
    if (maxW > 0 && maxH > 0 && (w > maxW || h > maxH)) {
        fail("this OpenGL driver draws at most %dx%d; %dx%d is larger", maxW, maxH, w, h);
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
    std::string imageError;
    if (inputName.empty() || inputName == "pattern") {
        picture = testPattern(w, h);
    } else if (!loadImage(inputName, w, h, picture, imageError)) {
        fail("%s", imageError.c_str());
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
    target.bind();
    if (!plugin->instantiate(width, height)) {
        fail("%s", plugin->error().c_str());
        return 1;
    }
    if (exactTime && !plugin->followHostClock())
        warn("the plugin keeps its own clock: frames show the animation as fast as they are drawn");
    for (const Assignment& a : assignments)
        if (!applyAssignment(*plugin, a)) return 2;
    return 0;
}

void HostSession::reportGlErrors() {
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;) {
        if (reportedErrors++ < 5)
            std::fprintf(stderr, "ktool %s: GL error 0x%04x after a frame\n", commandName, e);
    }
}

bool HostSession::frame(double now, std::vector<unsigned char>& pixels) {
    const double started = kt::steadySeconds();
    plugin->countGlCalls = countGlCalls;
    if (countGlCalls) kt::takeGlCallTally(); // what came before this frame
    const bool drawn = plugin->drawFrame(now, target, effect() ? &inputTexture : nullptr);
    plugin->countGlCalls = false;
    if (countGlCalls) frameGlCalls.push_back(kt::takeGlCallTally());
    if (!drawn) return false;
    if (timeFrames) {
        glFinish();
        frameSeconds.push_back(kt::steadySeconds() - started);
    }
    reportGlErrors();
    target.read(pixels);
    return true;
}

bool HostSession::settle(double hostTime, double timeout, std::vector<unsigned char>& pixels) {
    bool settled = false;
    if (!plugin->drawUntilSettled(hostTime, target, effect() ? &inputTexture : nullptr,
                                  effect() ? &inputGl : nullptr, timeout, pixels, settled))
        return false;
    reportGlErrors();
    if (!settled)
        std::fprintf(stderr, "ktool %s: the plugin was still building after %.0f s; rendering anyway\n",
                     commandName, timeout);
    return true;
}

void HostSession::restartAnimation() {
    const Param* restart = plugin->find("Restart");
    if (!restart || restart->type != FF_TYPE_EVENT) return;
    plugin->setFloat(restart->index, 1.f);
    plugin->setFloat(restart->index, 0.f);
}

void HostSession::deinstantiate() {
    if (plugin) plugin->deinstantiate();
}

void HostSession::close() {
    if (plugin) plugin->close();
    plugin = nullptr;
    input.release();
    target.release();
}

} // namespace ktool
