// Program variants: one program built from the same shader pieces in several
// versions, each selected by a few "#define" lines put in front of the
// pieces. A variant pays only for the code its defines keep, which matters on
// renderers that execute both sides of every branch; building them one or
// two per frame keeps any single host frame from paying for all of them, and
// a variant asked for before its turn is built at once. GL thread only.
#pragma once

#include "gpu/gl.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace kt {

// The "#define NAME VALUE" lines that select one variant; their text is also
// the variant's key. Names are given in a fixed order by the caller, so the
// same variant always has the same key.
class ShaderDefines {
public:
    ShaderDefines& define(const std::string& name, int value);
    ShaderDefines& define(const std::string& name, const std::string& value);
    const std::string& text() const { return lines; }
    bool operator<(const ShaderDefines& other) const { return lines < other.lines; }
    bool operator==(const ShaderDefines& other) const { return lines == other.lines; }

private:
    std::string lines;
};

class ProgramVariants {
public:
    // Builds one variant into `program` from the given defines (to be passed
    // to assembleShader); false on failure, with the driver's log kept in
    // the program.
    using Builder = std::function<bool(GlProgram& program, const ShaderDefines& defines)>;

    // Keeps every pinned variant and at most `capacity` others: past that, the
    // variant used longest ago is deleted (and built again if it is asked for
    // later). Each variant costs the driver memory, and a show that goes
    // through many styles, colour modes and fills would otherwise keep every
    // combination it ever drew.
    explicit ProgramVariants(Builder builder, size_t capacity = kDefaultCapacity)
        : build(std::move(builder)), capacity(capacity) {}

    static constexpr size_t kDefaultCapacity = 64;

    // The variant's program, built now when it does not exist yet (and
    // taken off the queue). Null when it failed to build; a failed variant
    // is not tried again until release().
    GlProgram* get(const ShaderDefines& defines);
    // Whether the variant is built already.
    bool has(const ShaderDefines& defines) const { return programs.count(defines) != 0; }
    // Never deletes this variant to make room (it is built when asked for,
    // like any other).
    void pin(const ShaderDefines& defines) { pinned.insert(defines); }
    // Puts a variant in line to be built by buildNextQueued, unless it is built
    // or failed; `first` puts it at the head of the line (moving it there when
    // it is queued already), otherwise it keeps its place or goes last.
    void queue(const ShaderDefines& defines, bool first = false);
    // Builds the first queued variant; returns its program, or null when the
    // queue is empty or the build failed.
    GlProgram* buildNextQueued();
    size_t queuedCount() const { return waiting.size(); }
    size_t builtCount() const { return programs.size(); }
    // The driver's log of the last variant that failed.
    const std::string& lastError() const { return error; }
    // Deletes every program and forgets the queue and the failures.
    void release();

private:
    struct Built {
        GlProgram program;
        uint64_t lastUse = 0;
    };
    // Deletes the least recently used unpinned variants beyond the capacity,
    // never `keep`.
    void trim(const ShaderDefines& keep);

    Builder build;
    size_t capacity;
    uint64_t uses = 0;
    std::map<ShaderDefines, Built> programs;
    std::set<ShaderDefines> pinned;
    std::set<ShaderDefines> failed;
    std::deque<ShaderDefines> waiting;
    std::string error;
};

} // namespace kt
