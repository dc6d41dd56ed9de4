#include "tools/ktool/ktool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ktool {

static std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

bool registerCommand(const Command& command) {
    commands().push_back(command);
    return true;
}

} // namespace ktool

static void usage(FILE* out) {
    std::vector<ktool::Command> list = ktool::commands();
    std::sort(list.begin(), list.end(), [](const ktool::Command& a, const ktool::Command& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    std::fprintf(out, "ktool - command-line host for the kinetic-typography plugins\n\nusage:\n");
    for (const ktool::Command& c : list)
        std::fprintf(out, "  ktool %s %s\n      %s\n", c.name, c.usage, c.summary);
}

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
        !std::strcmp(argv[1], "help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const ktool::Command& c : ktool::commands()) {
        if (std::strcmp(c.name, argv[1]) == 0) return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "ktool: unknown command '%s'\n\n", argv[1]);
    usage(stderr);
    return 2;
}
