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
    if (found != programs.end()) return &found->second;
    if (failed.count(defines)) return nullptr;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), defines), waiting.end());
    GlProgram program;
    if (!build(program, defines)) {
        error = program.log;
        program.release();
        failed.insert(defines);
        return nullptr;
    }
    return &programs.emplace(defines, std::move(program)).first->second;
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
    for (auto& entry : programs) entry.second.release();
    programs.clear();
    failed.clear();
    waiting.clear();
    error.clear();
}

} // namespace kt
