// ktool, the command-line host: each sub-command lives in its own file and
// registers itself here.
//
// Exit status of every command: 0 ok, 1 failure, 2 bad arguments.
#pragma once

#include <string>
#include <vector>

namespace ktool {

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* usage;   // one line: arguments and options
    const char* summary; // one line: what it does
    CommandFn run;
    // What `ktool NAME --help` shows after the summary: every option with
    // its default and range; then, under the exit statuses, what fails with
    // 1 and what counts as bad arguments (2) for this command.
    std::string (*details)() = nullptr;
    const char* exits = nullptr;
};

// Called from a static initialiser in each command's file.
bool registerCommand(const Command& command);

// Exit status for bad arguments: prints "ktool COMMAND: MESSAGE" and the
// command's usage on stderr.
constexpr int kBadArguments = 2;
int badArguments(const char* command, const std::string& message);

} // namespace ktool
