// ktool strip: builds one text strip the way the plugins do, writes its
// texture as a grey PNG and prints its layout as one JSON object.
#include "tools/ktool/ktool.h"

#include "fonts/catalogue.h"
#include "fonts/strip.h"
#include "tools/ktool/png.h"
#include "tools/ktool/json.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ktool::jsonNumber;
using ktool::jsonString;

// The "Font" parameter's default: the first preferred family installed,
// else the first family.
std::string defaultFamily() {
    const int32_t i = kt::fonts::findFirstFamily(kt::fonts::preferredFontFamilies());
    if (i < 0) return std::string();
    return kt::fonts::families()[(size_t)i].name;
}

bool parseFloat(const std::string& s, float& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    out = (float)v;
    return true;
}

bool parseInt(const std::string& s, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}

int usageError(const char* message, const std::string& arg) {
    return ktool::badArguments("strip", std::string(message) + " '" + arg + "'");
}

int runStrip(const std::vector<std::string>& args) {
    StripRequest req;
    req.fontStyle = 1;
    req.size = 96.f;
    req.letterSpacing = 0.f;
    req.spread = 0.22f;
    bool haveText = false, haveFont = false;
    long maxTexture = 16384;
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The layout is always printed as JSON; the flag says so explicitly.
        if (a == "--json") continue;
        static const char* const kOptions[] = {"--text",    "--font",   "--style",       "--size",
                                               "--spacing", "--spread", "--max-texture", "--out"};
        if (std::find(std::begin(kOptions), std::end(kOptions), a) == std::end(kOptions))
            return usageError(!a.empty() && a[0] == '-' ? "unknown option" : "unexpected argument", a);
        if (i + 1 >= args.size()) return usageError("missing value after", a);
        const std::string& v = args[++i];
        long n = 0;
        if (a == "--text") {
            req.text = v;
            haveText = true;
        } else if (a == "--font") {
            req.family = v;
            haveFont = true;
        } else if (a == "--style") {
            if (!parseInt(v, 0, 3, n)) return usageError("--style takes 0..3, not", v);
            req.fontStyle = (int32_t)n;
        } else if (a == "--size") {
            if (!parseFloat(v, req.size)) return usageError("--size takes a number, not", v);
        } else if (a == "--spacing") {
            if (!parseFloat(v, req.letterSpacing)) return usageError("--spacing takes a number, not", v);
        } else if (a == "--spread") {
            if (!parseFloat(v, req.spread)) return usageError("--spread takes a number, not", v);
        } else if (a == "--max-texture") {
            if (!parseInt(v, 1, 1 << 20, maxTexture))
                return usageError("--max-texture takes 1..1048576, not", v);
        } else if (a == "--out") {
            out = v;
        }
    }
    if (!haveText) return usageError("needs", "--text");
    if (out.empty()) return usageError("needs", "--out");
    if (!haveFont) req.family = defaultFamily();

    const std::shared_ptr<const kt::fonts::Strip> s = kt::fonts::buildStrip(req, (int32_t)maxTexture);
    if (s->ok && !writePng(out, s->texW, s->texH, 1, s->pixels.data(), s->texW)) {
        std::fprintf(stderr, "ktool strip: cannot write '%s'\n", out.c_str());
        return 1;
    }
    std::string json = "{\"ok\":";
    json += s->ok ? "true" : "false";
    auto field = [&json](const char* name, const std::string& value) {
        json += ",\"";
        json += name;
        json += "\":";
        json += value;
    };
    field("stripW", std::to_string(s->stripW));
    field("stripH", std::to_string(s->stripH));
    field("texW", std::to_string(s->texW));
    field("texH", std::to_string(s->texH));
    field("seg", std::to_string(s->seg));
    field("rows", std::to_string(s->rows));
    field("margin", std::to_string(s->margin));
    field("pad", jsonNumber(s->pad));
    field("baseline", jsonNumber(s->baseline));
    field("ascent", jsonNumber(s->ascent));
    field("descent", jsonNumber(s->descent));
    field("period", jsonNumber(s->period));
    field("originX", jsonNumber(s->originX));
    std::string cells = "[";
    for (size_t i = 0; i < s->cells.size(); ++i) cells += (i ? "," : "") + jsonNumber(s->cells[i]);
    field("cells", cells + "]");
    // The shaped line, left to right: glyph ids, where each glyph's origin
    // lands in the strip, the first code point of its cluster, and the face
    // that drew it ("Family Style", or the file and face index of a face the
    // catalogue does not list).
    std::vector<std::string> faceNames;
    for (const kt::fonts::StripFace& f : s->faces)
        faceNames.push_back(f.family.empty()  ? f.path + "#" + std::to_string(f.index)
                            : f.style.empty() ? f.family
                                              : f.family + " " + f.style);
    std::string glyphs = "[";
    for (size_t i = 0; i < s->glyphs.size(); ++i) {
        const kt::fonts::PlacedGlyph& g = s->glyphs[i];
        glyphs += i ? ",{" : "{";
        glyphs += "\"id\":" + std::to_string(g.id) + ",\"x\":" + jsonNumber(g.x) +
                  ",\"y\":" + jsonNumber(g.y) + ",\"cluster\":" + std::to_string(g.cluster) +
                  ",\"font\":" + jsonString(g.face < faceNames.size() ? faceNames[g.face] : std::string()) +
                  "}";
    }
    field("glyphs", glyphs + "]");
    field("direction", jsonString(s->paragraphLevel & 1 ? "rtl" : "ltr"));
    field("family", jsonString(s->faceFamily));
    field("style", jsonString(s->faceStyle));
    field("path", jsonString(s->facePath));
    field("index", std::to_string(s->faceIndex));
    // Why the chosen face did not set the text.
    if (!s->problem.empty()) std::fprintf(stderr, "ktool strip: %s\n", s->problem.c_str());
    std::printf("%s}\n", json.c_str());
    if (std::fflush(stdout) != 0) return 1;
    return s->ok ? 0 : 1;
}

const bool registered = ktool::registerCommand(
    {"strip",
     "--text TEXT [--font FAMILY] [--style 0..3] [--size PX] [--spacing EMS] [--spread F] [--max-texture N] "
     "--out FILE.png [--json]",
     "build one text strip, write its texture as a grey PNG and print its layout and placed glyphs as JSON",
     runStrip});

} // namespace
