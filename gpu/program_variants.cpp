#include "gpu/program_variants.h"

#include <algorithm>

namespace kt {

ShaderDefines& ShaderDefines::define(const std::string& name, int value) {
    return define(name, std::to_string(value));
}

ShaderDefines& ShaderDefines::define(const std::string& name, const std::string& value) {
    lines += "#define " + name + " " + value + "\n";
    return *this;
}

GlProgram* ProgramVariants::get(const ShaderDefines& defines) {
    auto found = programs.find(defines);
    if (found != programs.end()) {
        found->second.lastUse = ++uses;
        return &found->second.program;
    }
    if (failed.count(defines)) return nullptr;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), defines), waiting.end());
    Built built;
    if (!build(built.program, defines)) {
        error = built.program.log;
        built.program.release();
        failed.insert(defines);
        return nullptr;
    }
    built.lastUse = ++uses;
    GlProgram* program = &programs.emplace(defines, std::move(built)).first->second.program;
    trim(defines);
    return program;
}

void ProgramVariants::trim(const ShaderDefines& keep) {
    size_t unpinned = 0;
    for (const auto& entry : programs) unpinned += pinned.count(entry.first) == 0;
    while (unpinned > capacity) {
        auto oldest = programs.end();
        for (auto it = programs.begin(); it != programs.end(); ++it) {
            if (pinned.count(it->first) || it->first == keep) continue;
            if (oldest == programs.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        if (oldest == programs.end()) return;
        oldest->second.program.release();
        programs.erase(oldest);
        --unpinned;
    }
}

void ProgramVariants::queue(const ShaderDefines& defines, bool first) {
    if (programs.count(defines) || failed.count(defines)) return;
    auto queued = std::find(waiting.begin(), waiting.end(), defines);
    if (queued != waiting.end()) {
        if (!first) return;
        waiting.erase(queued);
    }
    if (first)
        waiting.push_front(defines);
    else
        waiting.push_back(defines);
}

GlProgram* ProgramVariants::buildNextQueued() {
    if (waiting.empty()) return nullptr;
    ShaderDefines next = waiting.front();
    waiting.pop_front();
    return get(next);
}

void ProgramVariants::release() {
    for (auto& entry : programs) entry.second.program.release();
    programs.clear();
    failed.clear();
    waiting.clear();
    error.clear();
}

} // namespace kt
