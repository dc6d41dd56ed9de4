// ktool slices: what the plugin sees of the host's advanced output: the
// files found, every set it would publish, and the set a "Setup" text picks.
#include "tools/ktool/ktool.h"

#include "slices/slice_watcher.h"
#include "support/files.h"
#include "tools/ktool/json.h"
#include "tools/platform.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

using ktool::jsonNumber;
using ktool::jsonString;

std::string point(const kt::Vec2d& p) {
    return "[" + jsonNumber(p.x) + "," + jsonNumber(p.y) + "]";
}

std::string hex16(uint64_t v) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
    return buffer;
}

void printJson(const std::vector<kt::ConfigFile>& files, const std::vector<kt::SliceSetPtr>& sets,
               const kt::SliceSetPtr& selected) {
    std::string out = "{\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        const kt::ConfigFile& f = files[i];
        if (i) out += ",";
        out += "{\"path\":" + jsonString(f.path) + ",\"mtime\":" + std::to_string(f.mtime) +
               ",\"size\":" + std::to_string(f.size) + "}";
    }
    out += "],\"sets\":[";
    for (size_t i = 0; i < sets.size(); ++i) {
        const kt::SliceSet& set = *sets[i];
        if (i) out += ",";
        out += "{\"name\":" + jsonString(set.name) + ",\"path\":" + jsonString(set.path) +
               ",\"live\":" + (set.isLive ? "true" : "false") + ",\"width\":" + jsonNumber(set.width) +
               ",\"height\":" + jsonNumber(set.height) + ",\"hash\":\"" +
               hex16(set.hash.load(std::memory_order_acquire)) + "\",\"slices\":[";
        for (size_t k = 0; k < set.slices.size(); ++k) {
            const kt::Slice& s = set.slices[k];
            if (k) out += ",";
            out += "{\"number\":" + std::to_string(s.number) + ",\"name\":" + jsonString(s.name) +
                   ",\"screen\":" + jsonString(s.screenName) +
                   ",\"polygon\":" + (s.isPolygon ? "true" : "false") + ",\"quad\":[";
            for (int c = 0; c < 4; ++c) out += (c ? "," : "") + point(s.quad[c]);
            out += "],\"outline\":[";
            for (size_t c = 0; c < s.polygon.size(); ++c) out += (c ? "," : "") + point(s.polygon[c]);
            out += "],\"min\":" + point(s.boundsMin) + ",\"max\":" + point(s.boundsMax) + "}";
        }
        out += "]}";
    }
    out += "],\"selected\":" + (selected ? jsonString(selected->name) : std::string("null")) + "}\n";
    std::fputs(out.c_str(), stdout);
}

void printTable(const std::vector<kt::ConfigFile>& files, const std::vector<kt::SliceSetPtr>& sets,
                const kt::SliceSetPtr& selected, const std::string& setup) {
    std::printf("files (%zu):\n", files.size());
    for (const kt::ConfigFile& f : files)
        std::printf("  %12llu bytes  mtime %lld  %s\n", static_cast<unsigned long long>(f.size),
                    static_cast<long long>(f.mtime), f.path.c_str());
    std::printf("\nsets (%zu, newest first):\n", sets.size());
    for (const kt::SliceSetPtr& set : sets) {
        std::printf("\n  %s%s  %sx%s  %zu slices  hash %s\n  %s\n", set->name.c_str(),
                    set->isLive ? " [live]" : "", jsonNumber(set->width).c_str(),
                    jsonNumber(set->height).c_str(), set->slices.size(),
                    hex16(set->hash.load(std::memory_order_acquire)).c_str(), set->path.c_str());
        if (!set->presetPath.empty())
            std::printf("  slices from the active preset %s\n", set->presetPath.c_str());
        std::printf("    %4s  %-8s %-24s %-20s %-24s %s\n", "#", "kind", "name", "screen", "bounds",
                    "points");
        for (const kt::Slice& s : set->slices) {
            std::string bounds = point(s.boundsMin) + "-" + point(s.boundsMax);
            std::printf("    %4d  %-8s %-24s %-20s %-24s %zu\n", s.number, s.isPolygon ? "polygon" : "slice",
                        s.name.c_str(), s.screenName.c_str(), bounds.c_str(), s.polygon.size());
        }
    }
    std::printf("\nSetup \"%s\" selects: %s\n", setup.c_str(), selected ? selected->name.c_str() : "(none)");
}

int run(const std::vector<std::string>& args) {
    std::string home, setup;
    bool json = false, haveHome = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json")
            json = true;
        else if (a == "--home" || a == "--setup") {
            if (i + 1 >= args.size()) return ktool::badArguments("slices", a + " needs a value");
            (a == "--home" ? home : setup) = args[++i];
            if (a == "--home") haveHome = true;
        } else if (!a.empty() && a[0] == '-') {
            return ktool::badArguments("slices", "unknown option '" + a + "'");
        } else {
            return ktool::badArguments("slices", "unexpected argument '" + a + "'");
        }
    }

    if (haveHome) {
        int64_t mtime = 0;
        uint64_t size = 0;
        if (!kt::fileInfo(home, mtime, size) || kt::platform::isRegularFile(home))
            return ktool::badArguments("slices", "there is no folder '" + home + "' (--home)");
    }

    // A private watcher that runs its scan at once, over the chosen folders.
    std::deque<std::function<void()>> jobs;
    kt::SliceWatcher::Hooks hooks;
    hooks.post = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
    if (haveHome) {
        std::vector<std::string> roots{kt::joinPath(home, "Documents")};
        hooks.find = [roots] { return kt::findConfigFiles(roots); };
    }
    kt::SliceWatcher watcher(hooks);
    watcher.tick();
    while (!jobs.empty()) {
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        job();
    }

    std::vector<kt::ConfigFile> files = watcher.foundFiles();
    std::vector<kt::SliceSetPtr> sets = watcher.publishedSets();
    kt::SliceSetPtr selected = watcher.current(setup);
    // The plugin falls back to the first set for a Setup that names none;
    // here that is most likely a typing error.
    const std::string wanted = kt::asciiLower(kt::trim(setup));
    if (!wanted.empty() && wanted != "auto") {
        bool matched = false;
        std::string names;
        for (const kt::SliceSetPtr& set : sets) {
            matched = matched || (wanted == "live" && set->isLive) || kt::asciiLower(set->name) == wanted;
            names += (names.empty() ? "" : ", ") + ("'" + set->name + "'");
        }
        if (!matched)
            return ktool::badArguments("slices",
                                       "Setup '" + setup + "' matches no slice set" +
                                           (sets.empty() ? std::string(" (none was found)")
                                                         : "; the plugin would draw '" + sets.front()->name +
                                                               "' instead. Sets: " + names +
                                                               ", or 'live', 'auto' or empty"));
    }
    if (json)
        printJson(files, sets, selected);
    else
        printTable(files, sets, selected, setup);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::string details() {
    return "options:\n"
           "  --home DIR    read the host files below DIR/Documents, as if DIR were the user's home folder,\n"
           "                instead of the user's own Documents folders: for \"Resolume Arena\" and\n"
           "                \"Resolume Avenue\", Preferences/AdvancedOutput.xml (the live set) and the .xml\n"
           "                files of Presets/Advanced Output. DIR must exist\n"
           "  --setup TEXT  the plugin's \"Setup\" text: empty or 'auto' (the default) picks the first set,\n"
           "                'live' the live set, otherwise the set of that name (letter case and blanks\n"
           "                around it ignored); a name that matches no set is refused\n"
           "  --json        print one JSON object (files, sets, selected) instead of the table\n";
}

const bool registered = ktool::registerCommand(
    {"slices", "[--home DIR] [--setup TEXT] [--json]",
     "list the host's advanced-output files, the slice sets read from them and the set a Setup text selects",
     run, details,
     "  1: stdout could not be written\n"
     "  2: an unknown option, a --home folder that does not exist or a --setup that matches no set\n"});

} // namespace
