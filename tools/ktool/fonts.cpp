// ktool fonts: prints the font catalogue the plugins see, one face a line.
#include "tools/ktool/ktool.h"

#include "fonts/catalogue/catalogue.h"
#include "support/files.h"
#include "tools/platform.h"

#include <cstdio>

namespace {

int runFonts(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '-')
            return ktool::badArguments("fonts", "unknown option '" + arg + "'");
    }
    for (const std::string& folder : args) {
        int64_t mtime = 0;
        uint64_t size = 0;
        if (!kt::fileInfo(folder, mtime, size))
            return ktool::badArguments("fonts", "there is no folder '" + folder + "'");
        if (kt::platform::isRegularFile(folder))
            return ktool::badArguments("fonts", "'" + folder + "' is a file; give the folder that holds it");
    }
    // Given folders are scanned without the cache file, so that looking at a
    // folder never changes what the plugins load at their next start.
    std::vector<kt::fonts::FontFamily> scanned;
    if (!args.empty()) scanned = kt::fonts::scanFonts(args, "").families;
    const std::vector<kt::fonts::FontFamily>& list = args.empty() ? kt::fonts::families() : scanned;
    if (list.empty())
        std::fprintf(stderr, "ktool fonts: warning: no font faces found in %s\n",
                     args.empty() ? "the installed font folders" : "the folders given");
    for (const kt::fonts::FontFamily& family : list) {
        for (const kt::fonts::FontFace& face : family.faces) {
            std::printf("%s\t%s\t%d\t%d\t%s\t%d\n", family.name.c_str(), face.style.c_str(), int(face.weight),
                        face.italic ? 1 : 0, face.path.c_str(), int(face.index));
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::string details() {
    return "arguments:\n"
           "  FOLDER...   scan these folders (and their sub-folders, four levels down) for .ttf, .otf, .ttc\n"
           "              and .otc files instead of the installed fonts, without the font cache\n"
           "\n"
           "Without a folder it prints the catalogue the plugins see: the installed font folders, read\n"
           "through the font cache file, which on this system is\n"
           "  " +
           kt::fonts::fontCachePath() +
           "\n"
           "(Linux: $XDG_CONFIG_HOME/Morvo/fontcache-v4.tsv, else ~/.config/Morvo/fontcache-v4.tsv; macOS:\n"
           "~/Library/Application Support/Morvo/fontcache-v4.tsv; Windows: "
           "%APPDATA%\\Morvo\\fontcache-v4.tsv).\n"
           "A font file is read again when its time or size changed; to rebuild the whole cache, delete\n"
           "the file: the next scan (this command, or a plugin starting) writes it anew.\n";
}

const bool registered =
    ktool::registerCommand({"fonts", "[FOLDER...]",
                            "print the font catalogue (or the fonts in FOLDERs), one face a line: "
                            "family, style, weight, italic, path, index",
                            runFonts, details,
                            "  1: stdout could not be written\n"
                            "  2: an unknown option, or a FOLDER that does not exist or is a file\n"});

} // namespace
