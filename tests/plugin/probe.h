// A small plugin class for driving kt::Base and the host binding from tests:
// one parameter of every kind, switches for failure paths, and a record of
// what the hooks saw. The test binary registers it as its plugin, so this
// binary's own plugMain serves it exactly as a host would call it.
#pragma once

#include "plugin/base.h"

#include <GL/glew.h>

#include <string>
#include <vector>

namespace kt::test {

// Behaviour switches shared by every probe instance; reset() before use.
struct ProbeSwitches {
    bool failInitGL = false; // onInitGL returns false
    bool throwInConstructor = false;
    bool throwInRender = false;
    bool copyInput = true;   // onRender: drawCopy of input 0, else clear
    bool dirtyState = false; // onRender leaves GL state behind
    int32_t requiredInputs = 0;
    float clearColor[4] = {0, 0, 0, 0};
};
ProbeSwitches& probeSwitches();

// Counters kept across instances.
struct ProbeCounters {
    int alive = 0;
    int initGLCalls = 0;
    int deInitGLCalls = 0;
    int renders = 0;
    std::vector<std::string> setterLog; // "f:<index>" or "t:<index>" in call order
};
ProbeCounters& probeCounters();
void resetProbe();

// Scripted clock for the frame driver.
extern double probeClockNow;
double probeClock();

class Probe : public Base {
public:
    Probe();
    ~Probe() override;

    bool onInitGL() override;
    void onDeInitGL() override;
    void onRender(const ProcessOpenGLStruct& frame) override;
    int32_t requiredInputs() const override { return probeSwitches().requiredInputs; }

    FFResult SetFloatParameter(FFUInt32 index, float value) override;
    FFResult SetTextParameter(FFUInt32 index, const char* value) override;

    // Parameter indices, in registration order.
    int32_t pRows, pCount, pOn, pRestart, pMode, pText, pImage, pColor, pAudio, pLongName;

    // What the last onRender saw.
    GLint renderViewport[4] = {0, 0, 0, 0};
    GLint renderFramebuffer = -1;

    // The frame state, for inspection.
    using Base::barPhase;
    using Base::bpm;
    using Base::clockSource;
    using Base::copyProgram;
    using Base::currentGroup;
    using Base::deltaTime;
    using Base::frameCount;
    using Base::fullscreenVao;
    using Base::glReady;
    using Base::hostFbo;
    using Base::time;
};

// Option labels of the probe's "Mode" parameter; the third is 70 bytes long.
const std::vector<std::string>& probeModeLabels();

} // namespace kt::test
