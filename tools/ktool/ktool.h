// ktool, the command-line host: each sub-command lives in its own file and
// registers itself here.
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
};

// Called from a static initialiser in each command's file.
bool registerCommand(const Command& command);

} // namespace ktool
