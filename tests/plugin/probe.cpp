#include "tests/plugin/probe.h"

#include <stdexcept>

namespace kt::test {

ProbeSwitches& probeSwitches() {
    static ProbeSwitches s;
    return s;
}

ProbeCounters& probeCounters() {
    static ProbeCounters c;
    return c;
}

void resetProbe() {
    probeSwitches() = ProbeSwitches();
    int alive = probeCounters().alive;
    probeCounters() = ProbeCounters();
    probeCounters().alive = alive;
}

double probeClockNow = 0.0;
double probeClock() {
    return probeClockNow;
}

const std::vector<std::string>& probeModeLabels() {
    static const std::vector<std::string> labels = {"Off", "Background", std::string(70, 'L'), "Cut Out"};
    return labels;
}

Probe::Probe() {
    if (probeSwitches().throwInConstructor) throw std::runtime_error("probe constructor");
    currentGroup = "Numbers";
    pRows = addFloat("Rows", 13.f, 1.f, 60.f);
    pCount = addInt("Count", 3, -5, 10);
    pOn = addBool("On", true);
    pRestart = addEvent("Restart");
    currentGroup = "Words";
    pMode = addOption("Mode", probeModeLabels(), 1);
    pText = addText("Text", "Morvo");
    pImage = addFile("Image", {"png", "jpg"});
    currentGroup = "";
    pColor = addColor("Foreground", 1.f, 0.92f, 0.f, 1.f);
    currentGroup = "Audio";
    pAudio = addBuffer("Audio", 32);
    pLongName = addFloat("A name longer than sixteen", 0.25f, 0.f, 1.f);
    ++probeCounters().alive;
}

Probe::~Probe() {
    --probeCounters().alive;
}

bool Probe::onInitGL() {
    ++probeCounters().initGLCalls;
    return !probeSwitches().failInitGL;
}

void Probe::onDeInitGL() {
    ++probeCounters().deInitGLCalls;
}

void Probe::onRender(const ProcessOpenGLStruct& frame) {
    ++probeCounters().renders;
    glGetIntegerv(GL_VIEWPORT, renderViewport);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &renderFramebuffer);
    const ProbeSwitches& s = probeSwitches();
    if (s.copyInput) {
        drawCopy(frame.numInputTextures > 0 && frame.inputTextures ? frame.inputTextures[0] : nullptr, 0.f);
    } else {
        glClearColor(s.clearColor[0], s.clearColor[1], s.clearColor[2], s.clearColor[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (s.dirtyState) {
        // Everything a careless draw could leave behind.
        glUseProgram(copyProgram->id);
        glBindVertexArray(fullscreenVao);
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, frame.numInputTextures ? frame.inputTextures[0]->Handle : 0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 1, 1);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_STENCIL_TEST);
        glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(1, 2, 3, 4);
    }
    if (s.throwInRender) throw std::runtime_error("probe render");
}

FFResult Probe::SetFloatParameter(FFUInt32 index, float value) {
    probeCounters().setterLog.push_back("f:" + std::to_string(index));
    return Base::SetFloatParameter(index, value);
}

FFResult Probe::SetTextParameter(FFUInt32 index, const char* value) {
    probeCounters().setterLog.push_back("t:" + std::to_string(index));
    return Base::SetTextParameter(index, value);
}

namespace {
FFResult createProbe(CFFGLPlugin** instance) {
    *instance = new Probe();
    return FF_SUCCESS;
}

// This test binary's plugin: its plugMain (linked from the core library)
// serves the probe.
const CFFGLPluginInfo probeInfo(createProbe, "KTT0", "Probe Plugin Name", 2, 1, 3, 7, FF_SOURCE,
                                "probe description", "probe about");
} // namespace

} // namespace kt::test
