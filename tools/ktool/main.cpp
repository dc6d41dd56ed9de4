/*
 * Keeps the table of sub-commands, which each command's file fills through registerCommand during
 * static initialisation, and dispatches the command line to one of them. main takes the arguments
 * as UTF-8 and answers help requests ("help", "-h" or "--help" first, "help COMMAND", or -h/--help
 * anywhere after a command name) on stdout with status 0. An unknown or missing command gets the
 * full list on stderr and status 2. Otherwise the command's run gets the arguments after its name,
 * and its return value becomes the exit status; badArguments lets every command report argument
 * errors in one form.
 */
#include "tools/ktool/ktool.h"

#include "tools/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ktool {

namespace {

// A function-local static, so the list is built on first use and exists before any other file's
// static initialiser pushes into it, whatever order the files are initialised in.
std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

// Linear, case-sensitive search in registration order; the first match wins if a name is
// registered twice, and an unknown name gives null.
const Command* findCommand(const char* name) {
    for (const Command& c : commands())
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

constexpr const char* kExitStatus = "exit status: 0 ok, 1 failure, 2 bad arguments";

// The usage line and summary; the whole help for --help, a pointer to it
// after bad arguments.
void commandUsage(const Command& c, FILE* out, bool details = true) {
    std::fprintf(out, "usage: ktool %s %s\n  %s\n\n", c.name, c.usage, c.summary);
    // With details false (after bad arguments) the options text becomes a one-line pointer to
    // --help and the per-command exit text is left out; a command without a details function gets
    // neither.
    if (details && c.details)
        std::fprintf(out, "%s\n", c.details().c_str());
    else if (c.details)
        std::fprintf(out, "'ktool %s --help' describes every option.\n", c.name);
    std::fprintf(out, "%s\n", kExitStatus);
    if (details && c.exits) std::fprintf(out, "%s", c.exits);
}

void usage(FILE* out) {
    // Sorts a copy, so the listing is alphabetical while the registry keeps its registration
    // order.
    std::vector<Command> list = commands();
    std::sort(list.begin(), list.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    std::fprintf(out, "ktool - command-line host for the kinetic-typography plugins\n\nusage:\n");
    for (const Command& c : list) std::fprintf(out, "  ktool %s %s\n      %s\n", c.name, c.usage, c.summary);
    std::fprintf(out, "\n'ktool COMMAND --help' shows one command.\n%s\n", kExitStatus);
}

bool isHelp(const char* arg) {
    return !std::strcmp(arg, "-h") || !std::strcmp(arg, "--help");
}

} // namespace

bool registerCommand(const Command& command) {
    commands().push_back(command);
    return true;
}

int badArguments(const char* command, const std::string& message) {
    std::fprintf(stderr, "ktool %s: %s\n\n", command, message.c_str());
    // The message is printed even for a name not in the table; only the usage lines need the
    // command to be found.
    if (const Command* c = findCommand(command)) commandUsage(*c, stderr, false);
    return kBadArguments;
}

} // namespace ktool

int main(int argc, char** argv) {
    // The arguments as UTF-8, whatever the system's code page.
    const std::vector<std::string> args = kt::platform::commandLineArguments(argc, argv);
    // args[0] is the program itself, so a count below 2 means no command was named.
    const int count = (int)args.size();
    if (count < 2) {
        ktool::usage(stderr);
        return ktool::kBadArguments;
    }
    if (ktool::isHelp(args[1].c_str()) || args[1] == "help") {
        // "ktool help COMMAND" is the same as "ktool COMMAND --help".
        if (count == 2) {
            ktool::usage(stdout);
            return 0;
        }
        // Arguments after the command name are ignored here.
        const ktool::Command* c = ktool::findCommand(args[2].c_str());
        if (!c) {
            std::fprintf(stderr, "ktool: unknown command '%s'\n\n", args[2].c_str());
            ktool::usage(stderr);
            return ktool::kBadArguments;
        }
        ktool::commandUsage(*c, stdout);
        return 0;
    }
    const ktool::Command* c = ktool::findCommand(args[1].c_str());
    if (!c) {
        std::fprintf(stderr, "ktool: unknown command '%s'\n\n", args[1].c_str());
        ktool::usage(stderr);
        return ktool::kBadArguments;
    }
    // --help (or -h) anywhere among a command's arguments shows its usage;
    // no command takes either as a value.
    for (int i = 2; i < count; ++i) {
        // Checked before run, so a command never sees -h or --help among its arguments.
        if (ktool::isHelp(args[(size_t)i].c_str())) {
            ktool::commandUsage(*c, stdout);
            return 0;
        }
    }
    return c->run(std::vector<std::string>(args.begin() + 2, args.end()));
}
