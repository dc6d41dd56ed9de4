// ktool slices: what the plugin sees of the host's advanced output: the
// files found, every set it would publish, and the set a "Setup" text picks.
#include "tools/ktool/ktool.h"

#include "slices/slice_watcher.h"
#include "support/files.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// Shortest text that reads back as the same double.
std::string number(double v) {
    if (!std::isfinite(v)) return "null";
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("null");
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07;
    else
        return 0;
    if (s.size() - i < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

// A JSON string; bytes that are not valid UTF-8 become U+FFFD.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = utf8Length(s, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else
            out.append(s, i, len);
        i += len;
    }
    return out + "\"";
}

std::string point(const kt::Vec2d& p) {
    return "[" + number(p.x) + "," + number(p.y) + "]";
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
               ",\"live\":" + (set.isLive ? "true" : "false") + ",\"width\":" + number(set.width) +
               ",\"height\":" + number(set.height) + ",\"hash\":\"" +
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
                    set->isLive ? " [live]" : "", number(set->width).c_str(), number(set->height).c_str(),
                    set->slices.size(), hex16(set->hash.load(std::memory_order_acquire)).c_str(),
                    set->path.c_str());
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
        else if ((a == "--home" || a == "--setup") && i + 1 < args.size()) {
            (a == "--home" ? home : setup) = args[++i];
            if (a == "--home") haveHome = true;
        } else {
            std::fprintf(stderr, "ktool slices: unexpected argument '%s'\n", a.c_str());
            return 2;
        }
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
    if (json)
        printJson(files, sets, selected);
    else
        printTable(files, sets, selected, setup);
    return 0;
}

const bool registered = ktool::registerCommand(
    {"slices", "[--home DIR] [--setup TEXT] [--json]",
     "list the host's advanced-output files, the slice sets read from them and the set a Setup text selects",
     run});

} // namespace
