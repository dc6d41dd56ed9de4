// ktool fonts: prints the font catalogue the plugins see, one face a line.
#include "tools/ktool/ktool.h"

#include "fonts/catalogue.h"

#include <cstdio>

namespace {

int runFonts(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '-')
            return ktool::badArguments("fonts", "unknown option '" + arg + "'");
    }
    // Given folders are scanned without the cache file, so that looking at a
    // folder never changes what the plugins load at their next start.
    std::vector<kt::fonts::FontFamily> scanned;
    if (!args.empty()) scanned = kt::fonts::scanFonts(args, "").families;
    const std::vector<kt::fonts::FontFamily>& list = args.empty() ? kt::fonts::families() : scanned;
    for (const kt::fonts::FontFamily& family : list) {
        for (const kt::fonts::FontFace& face : family.faces) {
            std::printf("%s\t%s\t%d\t%d\t%s\t%d\n", family.name.c_str(), face.style.c_str(), int(face.weight),
                        face.italic ? 1 : 0, face.path.c_str(), int(face.index));
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

const bool registered =
    ktool::registerCommand({"fonts", "[FOLDER...]",
                            "print the font catalogue (or the fonts in FOLDERs), one face a line: "
                            "family, style, weight, italic, path, index",
                            runFonts});

} // namespace
