#include "gpu/program_variants.h"

#include "support/log.h"

#include <algorithm>
#include <vector>

namespace kt {

ShaderDefines& ShaderDefines::define(const std::string& name, int value) {
    return define(name, std::to_string(value));
}

ShaderDefines& ShaderDefines::define(const std::string& name, const std::string& value) {
    lines += "#define " + name + " " + value + "\n";
    return *this;
}

GlProgram* ProgramVariants::get(const ShaderDefines& defines) {
    Entry& entry = entries[defines];
    if (entry.state == ProgramState::Absent && !begin(defines, entry)) return nullptr;
    if (entry.state == ProgramState::Building) complete(defines, entry);
    return ready(defines);
}

GlProgram* ProgramVariants::ready(const ShaderDefines& defines) {
    auto found = entries.find(defines);
    if (found == entries.end() || found->second.state != ProgramState::Ready) return nullptr;
    found->second.lastUse = ++uses;
    return &found->second.program;
}

ProgramState ProgramVariants::state(const ShaderDefines& defines) const {
    auto found = entries.find(defines);
    return found == entries.end() ? ProgramState::Absent : found->second.state;
}

void ProgramVariants::start(const ShaderDefines& defines) {
    Entry& entry = entries[defines];
    if (entry.state == ProgramState::Absent) begin(defines, entry);
}

bool ProgramVariants::begin(const ShaderDefines& defines, Entry& entry) {
    ProgramSources s;
    if (!sources || !sources(defines, s)) {
        error = "the shader pieces of this variant are missing from the build";
        logMessage("Quarnix shader '%s' failed: %s", s.name ? s.name : "", error.c_str());
        entry.state = ProgramState::Failed;
        return false;
    }
    ++begun;
    entry.program.begin(s.vertex, s.fragment, s.name);
    entry.state = ProgramState::Building;
    return true;
}

void ProgramVariants::complete(const ShaderDefines& defines, Entry& entry) {
    if (entry.program.finish()) {
        entry.state = ProgramState::Ready;
        entry.lastUse = ++uses;
        trim(defines);
    } else {
        // finish() has logged why, once: a failed variant is not begun again.
        error = entry.program.log;
        entry.program.release();
        entry.state = ProgramState::Failed;
    }
}

void ProgramVariants::poll() {
    std::vector<ShaderDefines> done;
    for (auto& [defines, entry] : entries)
        if (entry.state == ProgramState::Building && entry.program.completed()) done.push_back(defines);
    for (const ShaderDefines& defines : done) {
        auto found = entries.find(defines);
        if (found != entries.end()) complete(defines, found->second);
    }
}

size_t ProgramVariants::builtCount() const {
    size_t n = 0;
    for (const auto& entry : entries) n += entry.second.state == ProgramState::Ready;
    return n;
}

void ProgramVariants::trim(const ShaderDefines& keep) {
    size_t unpinned = 0;
    for (const auto& entry : entries)
        unpinned += entry.second.state == ProgramState::Ready && pinned.count(entry.first) == 0;
    while (unpinned > capacity) {
        auto oldest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->second.state != ProgramState::Ready || pinned.count(it->first) || it->first == keep)
                continue;
            if (oldest == entries.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        if (oldest == entries.end()) return;
        oldest->second.program.release();
        entries.erase(oldest);
        --unpinned;
    }
}

void ProgramVariants::release() {
    for (auto& entry : entries) entry.second.program.release();
    entries.clear();
    error.clear();
}

DrawPlan planDraw(ProgramState wanted, ProgramState general, ProgramState previous, bool background,
                  bool mayBuild) {
    DrawPlan plan;
    if (wanted == ProgramState::Ready)
        plan.draw = DrawChoice::Wanted;
    else if (general == ProgramState::Ready)
        plan.draw = DrawChoice::General;
    else if (previous == ProgramState::Ready)
        plan.draw = DrawChoice::Previous;
    if (!mayBuild || wanted == ProgramState::Ready) return plan;
    if (background) {
        plan.buildGeneral = general == ProgramState::Absent;
        plan.buildWanted = wanted == ProgramState::Absent;
    } else if (general == ProgramState::Absent) {
        plan.buildGeneral = true;
    } else if (general != ProgramState::Building) {
        plan.buildWanted = wanted == ProgramState::Absent;
    }
    return plan;
}

} // namespace kt
