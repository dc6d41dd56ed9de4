// Counts the OpenGL calls a hosted plugin makes, so that what a frame costs
// the driver's queue stays measured (ktool render --gl-calls, the tests).
//
// On Linux every GL entry point is counted where the process resolves it:
// the OpenGL 1.0/1.1 functions are defined by the hosting executable (which
// exports them, so a plugin library binds to them before libGL), and GLEW's
// function pointers, whoever calls glewInit, are loaded through the
// executable's glXGetProcAddressARB, which hands out counting wrappers. A
// call is counted only while counting is on, which HostedPlugin turns on
// around its calls into the plugin: the tally is the plugin's alone.
// Elsewhere nothing is counted (glCallCountingAvailable is false).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kt {

struct GlCallTally {
    uint64_t calls = 0;   // every GL call
    uint64_t queries = 0; // of them, calls that wait for the driver (isGlQuery)
    std::map<std::string, uint64_t> byName;
};

// Calls that make a threaded driver drain its queue: every glGet* and glIs*
// (glGetError included), glCheckFramebufferStatus, glFinish, glReadPixels
// and glClientWaitSync.
bool isGlQuery(const std::string& name);

// Whether this build counts GL calls.
bool glCallCountingAvailable();
// The entry points counted, by GL name.
std::vector<std::string> countedGlEntryPoints();

// Counting on or off (GL thread); returns the previous setting.
bool setGlCallCounting(bool on);
// What was counted since the last take; counting starts again from zero.
GlCallTally takeGlCallTally();

// Counting on (or left as it is, with `on` false) for one scope.
class GlCallCounting {
public:
    explicit GlCallCounting(bool on) : active(on) {
        if (active) previous = setGlCallCounting(true);
    }
    ~GlCallCounting() {
        if (active) setGlCallCounting(previous);
    }
    GlCallCounting(const GlCallCounting&) = delete;
    GlCallCounting& operator=(const GlCallCounting&) = delete;

private:
    bool active;
    bool previous = false;
};

} // namespace kt
