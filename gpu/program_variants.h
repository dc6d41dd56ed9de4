// Program variants: one program built from the same shader pieces in several
// versions, each selected by a few "#define" lines put in front of the
// pieces. A variant pays only for the code its defines keep, which matters on
// renderers that execute both sides of every branch. A variant is built
// either at once (get), or begun (start) and taken into use once the driver
// reports its build complete (poll), for drivers that build in the
// background. GL thread only.
#pragma once

#include "gpu/gl.h"

#include <cstdint>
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

// Where a variant's build stands.
enum class ProgramState {
    Absent,   // not begun (or deleted to make room)
    Building, // begun; the driver has not reported it complete
    Ready,    // linked: may be drawn with
    Failed,   // failed to compile or link; not tried again until release()
};

// The two stage texts and the name of one program.
struct ProgramSources {
    std::string vertex, fragment;
    const char* name = "";
};

class ProgramVariants {
public:
    // The sources of one variant from its defines (to be passed to
    // assembleShader); false when they cannot be made.
    using Sources = std::function<bool(const ShaderDefines& defines, ProgramSources& out)>;

    // Keeps every pinned variant and at most `capacity` others: past that, the
    // variant used longest ago is deleted (and built again if it is asked for
    // later). Each variant costs the driver memory, and a show that goes
    // through many styles, colour modes and fills would otherwise keep every
    // combination it ever drew.
    explicit ProgramVariants(Sources sources = nullptr, size_t capacity = kDefaultCapacity)
        : sources(std::move(sources)), capacity(capacity) {}
    void setSources(Sources s) { sources = std::move(s); }
    bool hasSources() const { return (bool)sources; }

    static constexpr size_t kDefaultCapacity = 64;

    // The variant's program, built now (or, when begun, waited for) when it
    // is not ready. Null when it failed; a failed variant is not tried again
    // until release().
    GlProgram* get(const ShaderDefines& defines);
    // The variant's program when its build is complete and linked, else null;
    // never builds or waits.
    GlProgram* ready(const ShaderDefines& defines);
    ProgramState state(const ShaderDefines& defines) const;
    bool has(const ShaderDefines& defines) const { return state(defines) == ProgramState::Ready; }
    // Begins building an absent variant without waiting for the driver.
    void start(const ShaderDefines& defines);
    // Takes into use every begun variant the driver reports complete (or
    // records its failure). Asks the driver only about the variants begun.
    void poll();
    // Never deletes this variant to make room.
    void pin(const ShaderDefines& defines) { pinned.insert(defines); }
    // Variants linked and held.
    size_t builtCount() const;
    // Builds begun since construction (each compiles two shaders and links).
    uint64_t buildsBegun() const { return begun; }
    // The driver's log of the last variant that failed.
    const std::string& lastError() const { return error; }
    // Deletes every program and forgets the failures.
    void release();

private:
    struct Entry {
        GlProgram program;
        ProgramState state = ProgramState::Absent;
        uint64_t lastUse = 0;
    };
    // Begins the build of a new entry; false (entry failed) without sources.
    bool begin(const ShaderDefines& defines, Entry& entry);
    // Completes a begun entry: Ready, or Failed with the program deleted.
    void complete(const ShaderDefines& defines, Entry& entry);
    // Deletes the least recently used unpinned ready variants beyond the
    // capacity, never `keep`.
    void trim(const ShaderDefines& keep);

    Sources sources;
    size_t capacity;
    uint64_t uses = 0;
    uint64_t begun = 0;
    std::map<ShaderDefines, Entry> entries;
    std::set<ShaderDefines> pinned;
    std::string error;
};

// Which program a frame draws with, and which builds it begins: the frame
// wants its specialisation; the general variant of its style draws the same
// picture at a higher cost; the previous program is the one the last frame
// drew with (another style's, after a change of style).
enum class DrawChoice { Wanted, General, Previous, Nothing };
struct DrawPlan {
    DrawChoice draw = DrawChoice::Nothing;
    bool buildWanted = false;  // begin (or, without background builds, build) the specialisation
    bool buildGeneral = false; // the same for the general variant
};
// The decision from the three programs' states alone. Only Ready programs
// are drawn with: the specialisation, else the general variant, else the
// previous program (the picture goes on, late by a few frames, instead of
// freezing or going blank), else nothing.
// With `background` builds (the driver builds in its own threads) every
// absent program of the two is begun at once; nothing waits for them.
// Without, at most one program is built in the frame, and only one the
// frame draws: the general variant while it is absent, else the absent
// specialisation; `mayBuild` false (this frame built one already) builds
// nothing. The caller builds what the plan says and, having built without
// background builds, plans again with `mayBuild` false to draw what is now
// ready.
DrawPlan planDraw(ProgramState wanted, ProgramState general, ProgramState previous, bool background,
                  bool mayBuild);

} // namespace kt
