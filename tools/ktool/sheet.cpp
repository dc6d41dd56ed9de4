// ktool sheet: every style of a plugin in one labelled picture. Each tile is
// a fresh GL instance of the plugin hosted through plugMain as `ktool render`
// hosts it, with the style set, shown at the same animation time; the label
// under it is the style's name, set with the project's own text strip.
#include "tools/ktool/ktool.h"

#include "fonts/line/strip.h"
#include "plugin/base.h"
#include "support/files.h"
#include "support/log.h"
#include "tools/ktool/host.h"
#include "tools/ktool/picture.h"
#include "tools/ktool/png.h"
#include "tools/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ktool;

// The plugin's clock caps every frame; the tile's one frame of animation is
// exactly that long on the host clock.
constexpr double kFrameCap = kt::kMaxFrameSeconds;
// Waiting for the text and the programs of a tile (built in the background).
constexpr double kFirstTextTimeout = 20.0;
constexpr double kLaterTextTimeout = 5.0;
// The label bar under each tile, and the gaps between tiles.
constexpr int kLabelHeight = 26;
constexpr int kGap = 4;

struct Options {
    std::string plugin;
    std::string text; // the plain --text TEXT
    bool textGiven = false;
    std::vector<std::string> textArgs; // --text values, resolved once the parameters are known
    std::vector<Assignment> assignments;
    int tileW = 320, tileH = 180;
    int columns = 6;
    double time = 3.0;
    std::string out;
};

bool parseOptions(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& v) { return optionValue(args, i, v); };
        std::string v;
        double number = 0;
        if (a == "--set") {
            Assignment assignment;
            if (!next(v) || !parseAssignment("--set", v, false, assignment)) return false;
            o.assignments.push_back(assignment);
        } else if (a == "--text") {
            if (!next(v)) return false;
            o.textArgs.push_back(v);
        } else if (a == "--tile") {
            if (!next(v)) return false;
            if (!parseSize(v, 16, 4096, o.tileW, o.tileH)) {
                fail("--tile expects WxH with each side 16..4096, got '%s'", v.c_str());
                return false;
            }
        } else if (a == "--columns") {
            if (!next(v)) return false;
            if (!parseNumber(v, number) || number < 1 || number > 64 || number != std::floor(number)) {
                fail("--columns expects a whole number 1..64, got '%s'", v.c_str());
                return false;
            }
            o.columns = (int)number;
        } else if (a == "--time") {
            if (!next(v)) return false;
            if (!parseNumber(v, number) || number < 0 || number > 3600) {
                fail("--time expects seconds 0..3600, got '%s'", v.c_str());
                return false;
            }
            o.time = number;
        } else if (a == "--out") {
            if (!next(v)) return false;
            o.out = v;
        } else if (!takePluginArgument("sheet", a, o.plugin)) {
            return false;
        }
    }
    if (o.plugin.empty()) {
        ktool::badArguments("sheet", "which plugin library?");
        return false;
    }
    if (o.out.empty()) {
        fail("no output given (--out FILE.png)");
        return false;
    }
    std::string ext = o.out.size() >= 4 ? kt::asciiLower(o.out.substr(o.out.size() - 4)) : "";
    if (ext != ".png") {
        fail("the sheet is a PNG picture: --out must end in .png, got '%s'", o.out.c_str());
        return false;
    }
    return true;
}

// "--text NAME=TEXT" sets the text parameter NAME when the plugin has one of
// that name; any other --text value is the text itself.
bool resolveTexts(const Plugin& p, Options& o) {
    for (const std::string& v : o.textArgs) {
        size_t eq = v.find('=');
        const Param* named = eq != std::string::npos && eq > 0 ? findParam(p, v.substr(0, eq)) : nullptr;
        if (named && named->isText()) {
            o.assignments.push_back({v.substr(0, eq), v.substr(eq + 1), true});
        } else if (o.textGiven) {
            fail("more than one text given ('%s' and '%s')", o.text.c_str(), v.c_str());
            return false;
        } else {
            o.text = v;
            o.textGiven = true;
        }
    }
    if (o.textGiven) o.assignments.insert(o.assignments.begin(), {"Text", o.text, true});
    return true;
}

float getFloat(const Plugin& p, FFUInt32 index) {
    return p.getFloat(index);
}

// --- the picture -------------------------------------------------------------------------

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba; // top row first, straight alpha

    void fill(int x0, int y0, int w, int h, const unsigned char colour[4]) {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
                std::memcpy(&rgba[((size_t)y * width + x) * 4], colour, 4);
    }

    // A tile of straight-alpha pixels over a checkerboard, so that transparent
    // parts of a frame show as such.
    void placeTile(int x0, int y0, int w, int h, const std::vector<unsigned char>& tile) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const unsigned char* s = &tile[((size_t)y * w + x) * 4];
                unsigned char* d = &rgba[((size_t)(y0 + y) * width + x0 + x) * 4];
                const int checker = ((x / 8 + y / 8) % 2) ? 96 : 64;
                for (int k = 0; k < 3; ++k)
                    d[k] = (unsigned char)((s[k] * s[3] + checker * (255 - s[3]) + 127) / 255);
                d[3] = 255;
            }
        }
    }

    // Draws a text strip's letters (distance field) in white, its line box
    // starting at (x0, y0), clipped to the width w.
    void drawLabel(const kt::fonts::Strip& s, int x0, int y0, int w) {
        const int top = (int)std::floor(s.baseline - s.ascent);
        const int lineHeight = (int)std::ceil(s.ascent - s.descent);
        const float pixelsPerLevel = s.pad / 128.f; // distance per byte level
        for (int y = 0; y < lineHeight; ++y) {
            const int sy = top + y;
            if (sy < 0 || sy >= s.stripH || y0 + y < 0 || y0 + y >= height) continue;
            for (int x = 0; x < std::min(w, s.stripW); ++x) {
                if (x0 + x < 0 || x0 + x >= width) continue;
                const int band = std::min(x / std::max(1, s.seg), s.rows - 1);
                const int tx = x - band * s.seg + s.margin, ty = band * s.stripH + sy;
                if (tx < 0 || tx >= s.texW || ty < 0 || ty >= s.texH) continue;
                const float d = ((float)s.pixels[(size_t)ty * s.texW + tx] - 128.f) * pixelsPerLevel;
                const float ink = std::clamp(d + 0.5f, 0.f, 1.f);
                unsigned char* px = &rgba[((size_t)(y0 + y) * width + x0 + x) * 4];
                for (int k = 0; k < 3; ++k) px[k] = (unsigned char)std::lround(px[k] + (255 - px[k]) * ink);
            }
        }
    }
};

int runSheet(const std::vector<std::string>& args) {
    setCommandName("sheet");
    Options o;
    if (!parseOptions(args, o)) return kBadArguments;

    Plugin p;
    if (!loadPlugin(o.plugin, p)) return 1;
    if (!resolveTexts(p, o)) return kBadArguments;
    const Param* style = findParam(p, "Style");
    const Param* speed = findParam(p, "Speed");
    const Param* timeRate = findParam(p, "Time Rate");
    const Param* restart = findParam(p, "Restart");
    if (!style || style->type != FF_TYPE_OPTION || style->labels.empty() || !speed || !timeRate || !restart) {
        fail("'%s' has no \"Style\" option with \"Speed\", \"Time Rate\" and \"Restart\"", o.plugin.c_str());
        return 1;
    }

    for (const Assignment& a : o.assignments) {
        if (findParam(p, a.name) == style)
            return badArguments("sheet", "the sheet draws every style, one a tile, so --set " + a.name +
                                             " would be ignored; give 'ktool render --set " + a.name + "=" +
                                             a.value + "' for one style");
    }
    // Before any tile is drawn: the sheet can be written.
    std::string outError;
    if (!checkOutputFile(o.out, outError)) {
        fail("%s", outError.c_str());
        return 1;
    }

    const int count = (int)style->labels.size();
    const int columns = std::min(o.columns, count);
    const int rows = (count + columns - 1) / columns;
    Picture sheet;
    sheet.width = columns * o.tileW + (columns + 1) * kGap;
    sheet.height = rows * (o.tileH + kLabelHeight) + (rows + 1) * kGap;
    sheet.rgba.assign((size_t)sheet.width * sheet.height * 4, 0);
    const unsigned char frameColour[4] = {24, 24, 28, 255};
    sheet.fill(0, 0, sheet.width, sheet.height, frameColour);

    HostSession session;
    session.exactTime = true;
    if (!session.open(p, o.tileW, o.tileH, "pattern")) return 1;
    std::vector<unsigned char> pixels;
    int status = 0;
    bool textSeen = true;
    for (int i = 0; i < count && status == 0; ++i) {
        std::vector<Assignment> assignments = o.assignments;
        assignments.push_back({"Style", std::to_string((int)style->labelValues[(size_t)i]), false});
        if ((status = session.instantiate(assignments)) != 0) break;
        // Frames at host time 0 until the tile's text and every program it
        // draws (the ribbon program too) are built; they move the animation
        // by one nominal frame at most, which Restart takes back below.
        const double start = kt::steadySeconds();
        if (!session.settle(0.0, textSeen ? kFirstTextTimeout : kLaterTextTimeout, pixels)) {
            fail("the plugin failed to draw a frame of style '%s'", style->labels[(size_t)i].c_str());
            status = 1;
            break;
        }
        textSeen = kt::steadySeconds() - start < kFirstTextTimeout;
        // One frame of exactly kFrameCap on the host clock, from the start
        // (Restart): with the rates scaled by time / kFrameCap every tile
        // shows the same animation time. Drawn again at the same time (which
        // moves nothing) should it have begun a build.
        const float userSpeed = getFloat(p, speed->index), userRate = getFloat(p, timeRate->index);
        const float scale = (float)(o.time / kFrameCap);
        setFloat(p, speed->index, userSpeed * scale);
        setFloat(p, timeRate->index, userRate * scale);
        session.restartAnimation();
        bool drawn = session.frame(kFrameCap, pixels);
        if (drawn && !session.lastFrameFinal()) drawn = session.settle(kFrameCap, kLaterTextTimeout, pixels);
        if (!drawn) {
            fail("the plugin failed to draw style '%s'", style->labels[(size_t)i].c_str());
            status = 1;
            break;
        }
        session.deinstantiate();

        const int col = i % columns, row = i / columns;
        const int x0 = kGap + col * (o.tileW + kGap), y0 = kGap + row * (o.tileH + kLabelHeight + kGap);
        sheet.placeTile(x0, y0, o.tileW, o.tileH, toPicture(pixels, o.tileW, o.tileH));
        StripRequest label;
        label.text = style->labels[(size_t)i];
        label.size = 20.f;
        std::shared_ptr<const kt::fonts::Strip> strip = kt::fonts::buildStrip(label, 4096);
        if (strip && strip->ok)
            sheet.drawLabel(*strip, x0 + 6,
                            y0 + o.tileH + (kLabelHeight - (int)(strip->ascent - strip->descent)) / 2,
                            o.tileW - 12);
        if (kt::platform::stderrIsTerminal())
            std::fprintf(stderr, "\rktool sheet: %d/%d%s", i + 1, count, i + 1 == count ? "\n" : "");
    }
    session.close();
    if (status != 0) return status;

    if (!writePng(o.out, sheet.width, sheet.height, 4, sheet.rgba.data(), sheet.width * 4)) {
        fail("cannot write '%s'", o.out.c_str());
        return 1;
    }
    std::fprintf(stderr, "ktool sheet: wrote %s (%d styles, %d x %d tiles of %dx%d)\n", o.out.c_str(), count,
                 columns, rows, o.tileW, o.tileH);
    return 0;
}

std::string details() {
    return std::string(
               "options:\n"
               "  PLUGIN               the plugin library to host; it needs a \"Style\" option\n"
               "  --text TEXT          the text of every tile (default: the plugin's own, \"Morvo\")\n"
               "  --text NAME=TEXT     set the plugin's text parameter NAME\n"
               "  --tile WxH           size of each tile, each side 16..4096 (default 320x180)\n"
               "  --columns N          tiles a row, 1..64 (default 6)\n"
               "  --time SECONDS       the animation time every tile shows, 0..3600 (default 3)\n"
               "  --set NAME=VALUE     set a parameter in every tile (not \"Style\": the sheet sets it per "
               "tile):\n") +
           kParameterForms +
           "  --out FILE.png       where the sheet goes (required; its folder is made when missing; a path\n"
           "                       that cannot be written fails before any tile is drawn)\n";
}

const bool registered = ktool::registerCommand(
    {"sheet",
     "PLUGIN [--text TEXT] [--tile WxH] [--columns N] [--time SECONDS] [--set NAME=VALUE]... "
     "[--text NAME=TEXT]... --out FILE.png",
     "render every style of the plugin at the same animation time into one labelled grid (tiles 320x180, "
     "6 columns, 3 s in by default)",
     runSheet, details,
     "  1: the plugin, GL or the output failed (the output is checked before any tile is drawn)\n"
     "  2: a bad option or value (an unknown parameter or label, a malformed colour), or --set Style\n"});

} // namespace
