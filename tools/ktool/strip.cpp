// ktool strip: builds one text strip the way the plugins do, writes its
// texture as a grey PNG and prints its layout as one JSON object.
#include "tools/ktool/ktool.h"

#include "fonts/catalogue/catalogue.h"
#include "fonts/line/fallback.h"
#include "fonts/line/strip.h"
#include "tools/hosted_plugin.h"
#include "tools/ktool/host.h"
#include "tools/ktool/json.h"
#include "tools/ktool/picture.h"
#include "tools/ktool/png.h"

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

// ktool clamps to the strip builder's ranges first, so that it can say so.
using kt::fonts::kMaxLetterSpacing, kt::fonts::kMaxSpread, kt::fonts::kMaxStripSize, kt::fonts::kMinSpread,
    kt::fonts::kMinStripSize;

void clampOption(const char* option, float lo, float hi, float& value) {
    const float used = std::clamp(value, lo, hi);
    if (used == value) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s %g is outside its range %g..%g; %g used", option, (double)value,
                  (double)lo, (double)hi, (double)used);
    ktool::warn(text);
    value = used;
}

int runStrip(const std::vector<std::string>& args) {
    ktool::setCommandName("strip");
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
            if (ktool::extensionOf(out) != ".png")
                return usageError("the texture is a PNG picture: --out must end in .png, not", v);
        }
    }
    if (!haveText) return usageError("needs", "--text");
    if (out.empty()) return usageError("needs", "--out");
    if (!haveFont) req.family = defaultFamily();
    if (haveFont && kt::fonts::findFamily(req.family) < 0) {
        // The plugin's "Font" offers the installed families only; the
        // builder would quietly take another.
        std::vector<std::string> names;
        for (const kt::fonts::FontFamily& f : kt::fonts::families()) names.push_back(f.name);
        std::string closest;
        for (const std::string& name : kt::closestNames(names, req.family))
            closest += (closest.empty() ? "" : ", ") + name;
        return ktool::badArguments(
            "strip", "no font family '" + req.family + "' is installed" +
                         (closest.empty() ? std::string(" (no fonts found)") : "; the closest: " + closest) +
                         " ('ktool fonts' lists every face)");
    }
    clampOption("--size", kMinStripSize, kMaxStripSize, req.size);
    clampOption("--spacing", -kMaxLetterSpacing, kMaxLetterSpacing, req.letterSpacing);
    clampOption("--spread", kMinSpread, kMaxSpread, req.spread);
    ktool::warnLongText("the text", req.text);
    std::string outError;
    if (!ktool::checkOutputFile(out, outError)) {
        std::fprintf(stderr, "ktool strip: %s\n", outError.c_str());
        return 1;
    }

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
    // lands in the strip, the first code point of its cluster, the face
    // that drew it ("Family Style", or the file and face index of a face the
    // catalogue does not list), and "colour":true for a glyph drawn in its
    // own colours (from the strip's colour image, not the grey texture).
    std::vector<std::string> faceNames;
    for (const kt::fonts::StripFace& f : s->faces)
        faceNames.push_back(kt::fonts::FaceName{f.family, f.style, f.path, f.index}.display());
    std::string glyphs = "[";
    for (size_t i = 0; i < s->glyphs.size(); ++i) {
        const kt::fonts::PlacedGlyph& g = s->glyphs[i];
        glyphs += i ? ",{" : "{";
        glyphs += "\"id\":" + std::to_string(g.id) + ",\"x\":" + jsonNumber(g.x) +
                  ",\"y\":" + jsonNumber(g.y) + ",\"cluster\":" + std::to_string(g.cluster) +
                  ",\"font\":" + jsonString(g.face < faceNames.size() ? faceNames[g.face] : std::string()) +
                  (g.colour ? ",\"colour\":true" : "") + "}";
    }
    field("glyphs", glyphs + "]");
    field("direction", jsonString(s->paragraphLevel & 1 ? "rtl" : "ltr"));
    field("family", jsonString(s->faceFamily));
    field("style", jsonString(s->faceStyle));
    field("path", jsonString(s->facePath));
    field("index", std::to_string(s->faceIndex));
    // Why the chosen face did not set the text, and what no face draws.
    if (!s->problem.empty()) std::fprintf(stderr, "ktool strip: %s\n", s->problem.c_str());
    if (!s->missing.empty()) ktool::warn(kt::fonts::missingCharactersText(s->missing));
    std::printf("%s}\n", json.c_str());
    if (std::fflush(stdout) != 0) return 1;
    return s->ok ? 0 : 1;
}

std::string details() {
    std::string families;
    for (const std::string& name : kt::fonts::preferredFontFamilies())
        families += (families.empty() ? "" : ", ") + name;
    char text[2048];
    std::snprintf(
        text, sizeof text,
        "options:\n"
        "  --text TEXT       the text (UTF-8); at most %zu code points are set\n"
        "  --font FAMILY     an installed family as 'ktool fonts' lists it (letter case and blanks\n"
        "                    around it ignored); default: the first installed of\n"
        "                    %s\n"
        "  --style N         the \"Font Style\": 0 Regular, 1 Bold, 2 Italic, 3 Bold Italic (default 1);\n"
        "                    a family without that face gives its nearest\n"
        "  --size PX         em size in strip pixels, %g..%g (default 96)\n"
        "  --spacing EMS     extra advance per letter in ems, %g..%g (default 0)\n"
        "  --spread F        distance-field spread as a fraction of the size, %g..%g (default 0.22)\n"
        "  --max-texture N   largest texture side the strip may use, 1..1048576 (default 16384)\n"
        "  --out FILE.png    where the grey texture goes (its folder is made when missing)\n"
        "  --json            the layout is printed as JSON on stdout (always; the flag says so)\n"
        "A number outside its range is used clamped, with a warning on stderr.\n",
        kt::fonts::kMaxStripLetters, families.c_str(), (double)kMinStripSize, (double)kMaxStripSize,
        -(double)kMaxLetterSpacing, (double)kMaxLetterSpacing, (double)kMinSpread, (double)kMaxSpread);
    return text;
}

const bool registered = ktool::registerCommand(
    {"strip",
     "--text TEXT [--font FAMILY] [--style 0..3] [--size PX] [--spacing EMS] [--spread F] [--max-texture N] "
     "--out FILE.png [--json]",
     "build one text strip, write its texture as a grey PNG and print its layout and placed glyphs as JSON",
     runStrip, details,
     "  1: the strip could not be built or written\n"
     "  2: a bad option, or a font family that is not installed (the ten closest installed are named)\n"});

} // namespace
