#include "plugin/base.h"

#include "gpu/shader_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kt {

Base::Base() : CFFGLPlugin(false) {}

// --- registration --------------------------------------------------------------------

int32_t Base::registerParam(const ParamDesc& given) {
    ParamDesc d = given;
    d.group = currentGroup;
    const FFUInt32 index = (FFUInt32)descs.size();
    switch (d.kind) {
    case FF_TYPE_BOOLEAN:
    case FF_TYPE_EVENT:
        SetParamInfo(index, d.name, d.kind, d.defaultValue > 0.5f);
        break;
    case FF_TYPE_STANDARD:
    case FF_TYPE_INTEGER:
        // The manager keeps the default as given, so "Rows" reports 13 even
        // though its range is not 0..1.
        SetParamInfo(index, d.name, d.kind, d.defaultValue);
        SetParamRange(index, d.minValue, d.maxValue);
        break;
    case FF_TYPE_OPTION:
        SetOptionParamInfo(index, d.name, (FFUInt32)d.labels.size(), d.defaultValue);
        for (size_t i = 0; i < d.labels.size(); ++i)
            SetParamElementInfo(index, (FFUInt32)i, d.labels[i],
                                d.optionValues.empty() ? (float)i : d.optionValues[i]);
        break;
    case FF_TYPE_BUFFER:
        SetBufferParamInfo(index, d.name, d.bufferElements, FF_USAGE_FFT);
        break;
    case FF_TYPE_FILE:
        SetFileParamInfo(index, d.name, d.extensions, "");
        break;
    case FF_TYPE_TEXT:
        SetParamInfo(index, d.name, FF_TYPE_TEXT, d.defaultText);
        break;
    default: // colour components: the host's 0..1 range stays
        SetParamInfo(index, d.name, d.kind, d.defaultValue);
        break;
    }
    if (!d.group.empty()) SetParamGroup(index, d.group);

    values.push_back(d.defaultValue);
    eventFired.push_back(0);
    {
        std::lock_guard<std::mutex> lock(textMutex);
        texts.push_back(d.defaultText);
    }
    descs.push_back(std::move(d));
    return (int32_t)index;
}

int32_t Base::addFloat(const std::string& name, float defaultValue, float minValue, float maxValue) {
    ParamDesc d;
    d.kind = FF_TYPE_STANDARD;
    d.name = name;
    d.defaultValue = defaultValue;
    d.minValue = minValue;
    d.maxValue = maxValue;
    return registerParam(d);
}

int32_t Base::addInt(const std::string& name, int32_t defaultValue, int32_t minValue, int32_t maxValue) {
    ParamDesc d;
    d.kind = FF_TYPE_INTEGER;
    d.name = name;
    d.defaultValue = (float)defaultValue;
    d.minValue = (float)minValue;
    d.maxValue = (float)maxValue;
    d.integerDisplay = true;
    return registerParam(d);
}

int32_t Base::addBool(const std::string& name, bool defaultValue) {
    ParamDesc d;
    d.kind = FF_TYPE_BOOLEAN;
    d.name = name;
    d.defaultValue = defaultValue ? 1.f : 0.f;
    return registerParam(d);
}

int32_t Base::addEvent(const std::string& name) {
    ParamDesc d;
    d.kind = FF_TYPE_EVENT;
    d.name = name;
    return registerParam(d);
}

int32_t Base::addOption(const std::string& name, const std::vector<std::string>& labels, int32_t defaultIndex,
                        const std::vector<float>& values,
                        const std::vector<std::pair<float, int32_t>>& aliases) {
    ParamDesc d;
    d.kind = FF_TYPE_OPTION;
    d.name = name;
    d.labels = labels;
    d.defaultOption = defaultIndex;
    d.defaultValue = (float)defaultIndex;
    if (values.size() == labels.size() && !labels.empty()) {
        d.optionValues = values;
        d.defaultOption = std::clamp<int32_t>(defaultIndex, 0, (int32_t)labels.size() - 1);
        d.defaultValue = values[(size_t)d.defaultOption];
        // Element values first, then the aliases; the stable sort keeps that
        // order among equal values, so an element value wins over an alias.
        for (size_t i = 0; i < values.size(); ++i) d.optionLookup.emplace_back(values[i], (int32_t)i);
        for (const auto& a : aliases)
            if (a.second >= 0 && (size_t)a.second < labels.size()) d.optionLookup.push_back(a);
        std::stable_sort(d.optionLookup.begin(), d.optionLookup.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    d.maxValue = labels.empty() ? 0.f : (float)(labels.size() - 1);
    return registerParam(d);
}

int32_t Base::addText(const std::string& name, const std::string& defaultText) {
    ParamDesc d;
    d.kind = FF_TYPE_TEXT;
    d.name = name;
    d.defaultText = defaultText;
    return registerParam(d);
}

int32_t Base::addFile(const std::string& name, const std::vector<std::string>& extensions) {
    ParamDesc d;
    d.kind = FF_TYPE_FILE;
    d.name = name;
    d.extensions = extensions;
    return registerParam(d);
}

int32_t Base::addColor(const std::string& name, float r, float g, float b, float a) {
    static const struct {
        uint32_t kind;
        const char* suffix;
    } parts[4] = {{FF_TYPE_RED, ""}, {FF_TYPE_GREEN, " G"}, {FF_TYPE_BLUE, " B"}, {FF_TYPE_ALPHA, " A"}};
    const float defaults[4] = {r, g, b, a};
    int32_t first = -1;
    for (int i = 0; i < 4; ++i) {
        ParamDesc d;
        d.kind = parts[i].kind;
        d.name = name + parts[i].suffix;
        d.defaultValue = defaults[i];
        int32_t index = registerParam(d);
        if (i == 0) first = index;
    }
    return first;
}

int32_t Base::addBuffer(const std::string& name, uint32_t elements) {
    ParamDesc d;
    d.kind = FF_TYPE_BUFFER;
    d.name = name;
    d.bufferElements = elements;
    return registerParam(d);
}

// --- host parameter calls --------------------------------------------------------------

FFResult Base::SetFloatParameter(FFUInt32 index, float x) {
    if (!validIndex(index) || !std::isfinite(x)) return FF_FAIL;
    const float old = values[index];
    // Rising edge: a host that sends 1 then 0 fires once.
    if (descs[index].kind == FF_TYPE_EVENT && x > 0.5f && old <= 0.5f) eventFired[index] = 1;
    values[index] = x;
    const ParamDesc& d = descs[index];
    if (d.kind == FF_TYPE_OPTION && !d.optionValues.empty() && !(x < (float)d.labels.size()) &&
        optionWithValue(d, x) < 0)
        onUnknownOptionValue((int32_t)index, x);
    return FF_SUCCESS;
}

FFResult Base::SetTextParameter(FFUInt32 index, const char* text) {
    if (!validIndex(index)) return FF_FAIL;
    // Cut at kMaxTextBytes without reading past them (the host's text need
    // not be shorter than that).
    size_t n = text ? strnlen(text, kMaxTextBytes) : 0;
    std::string copy(text ? text : "", n);
    std::lock_guard<std::mutex> lock(textMutex);
    texts[index] = std::move(copy);
    return FF_SUCCESS;
}

float Base::GetFloatParameter(FFUInt32 index) {
    return validIndex(index) ? values[index] : 0.f;
}

const char* Base::GetTextParameter(FFUInt32 index) {
    std::lock_guard<std::mutex> lock(textMutex);
    if (!validIndex(index)) {
        textReturn.clear();
    } else {
        textReturn = texts[index];
    }
    return textReturn.c_str();
}

const char* Base::GetParameterDisplay(FFUInt32 index) {
    if (!validIndex(index)) {
        displayBuffer[0] = 0;
        return displayBuffer;
    }
    const ParamDesc& d = descs[index];
    if (d.kind == FF_TYPE_TEXT || d.kind == FF_TYPE_FILE) return GetTextParameter(index);
    if (d.kind == FF_TYPE_OPTION) {
        int32_t i = optionIndex((int32_t)index);
        formatDisplay(displayBuffer, "%s", i < (int32_t)d.labels.size() ? d.labels[(size_t)i].c_str() : "");
        return displayBuffer;
    }
    if (d.integerDisplay) {
        // Halves away from zero; the clamp keeps the conversion defined.
        double r = std::round((double)values[index]);
        r = std::clamp(r, -2147483648.0, 2147483647.0);
        formatDisplay(displayBuffer, "%d", (int)r);
        return displayBuffer;
    }
    formatDisplay(displayBuffer, "%.3f", (double)values[index]);
    return displayBuffer;
}

// --- readers ---------------------------------------------------------------------------

int32_t Base::optionWithValue(const ParamDesc& d, float v) {
    // The first of equal values: the element value before an alias.
    const auto at = std::lower_bound(d.optionLookup.begin(), d.optionLookup.end(), v,
                                     [](const std::pair<float, int32_t>& e, float x) { return e.first < x; });
    return at == d.optionLookup.end() || at->first != v ? -1 : at->second;
}

int32_t Base::optionIndex(int32_t index) const {
    const ParamDesc& d = descs[(size_t)index];
    if (d.labels.empty()) return 0;
    const float v = values[(size_t)index];
    if (!d.optionValues.empty() && !(v < (float)d.labels.size())) {
        const int32_t at = optionWithValue(d, v);
        return at >= 0 ? at : d.defaultOption;
    }
    double r = std::round((double)v);
    r = std::clamp(r, 0.0, (double)(d.labels.size() - 1));
    return (int32_t)r;
}

std::string Base::textValue(int32_t index) const {
    std::lock_guard<std::mutex> lock(textMutex);
    return texts[(size_t)index];
}

bool Base::consumeEvent(int32_t index) {
    bool fired = eventFired[(size_t)index] != 0;
    eventFired[(size_t)index] = 0;
    return fired;
}

float Base::bandAverage(int32_t index, float from, float to) const {
    if (index < 0) return 0.f;
    const std::vector<float>* elements = GetParamElementValues((FFUInt32)index);
    if (!elements || elements->empty()) return 0.f;
    const double n = (double)elements->size();
    double start = (double)from * n;
    if (start < 0)
        start = 0;
    else if (start > n - 1)
        start = n - 1;
    else
        start = std::trunc(start);
    double end = (double)to * n;
    if (start + 1 > end)
        end = start + 1;
    else
        end = std::trunc(std::min(n, end));
    if (!(start < end)) return 0.f;
    double sum = 0;
    for (size_t i = (size_t)start; i < (size_t)end; ++i) sum += (*elements)[i];
    return (float)(sum / (end - start));
}

// --- frame driver ----------------------------------------------------------------------

TexUV Base::textureMaxUV(const FFGLTextureStruct* t) {
    if (!t || t->HardwareWidth == 0 || t->HardwareHeight == 0) return TexUV{};
    return TexUV{(float)t->Width / (float)t->HardwareWidth, (float)t->Height / (float)t->HardwareHeight};
}

namespace {
bool buildCopyProgram(GlProgram& program) {
    const std::string vertex = assembleShader({"fullscreen_vert"});
    const std::string fragment = assembleShader({"copy_frag"});
    if (vertex.empty() || fragment.empty()) {
        logMessage("Quarnix shader '%s' failed: %s", "copy", "shader text missing from the library");
        return false;
    }
    return program.build(vertex, fragment, "copy");
}

// The framebuffers and viewport bound when the host called in, handed back
// as found by InitGL and DeInitGL: a host may create an instance, or delete
// one, while it draws into its own framebuffer.
struct FoundTarget {
    GLint drawFbo = 0, readFbo = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    SamplerBindings samplers;

    static FoundTarget read() {
        FoundTarget t;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &t.drawFbo);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &t.readFbo);
        glGetIntegerv(GL_VIEWPORT, t.viewport);
        t.samplers = currentSamplerBindings();
        return t;
    }
    // Program, vertex array, textures and blending as after a frame; the
    // framebuffers, the viewport and the samplers as found.
    void handBack() const {
        resetGlState((GLuint)drawFbo, viewport[0], viewport[1], viewport[2], viewport[3], HandBack(),
                     samplers);
        if (readFbo != drawFbo) glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)readFbo);
    }
};
} // namespace

FFResult Base::InitGL(const FFGLViewportStruct* viewport) {
    if (!viewport) return FF_FAIL;
    const FoundTarget found = FoundTarget::read();
    // A second InitGL without DeInitGL must not leak the first one's objects.
    if (glReady) DeInitGL();

    programs = ContextPrograms::acquire();
    copyProgram = programs->named("copy", buildCopyProgram);
    if (!copyProgram) {
        ContextPrograms::release(programs);
        found.handBack();
        return FF_FAIL;
    }
    createEmptyVertexArray(fullscreenVao);
    stripSampler = createSampler(true);
    videoSampler = createSampler(false);

    glReady = onInitGL();
    if (!glReady) {
        onDeInitGL();
        releaseBaseGl();
    }
    found.handBack();
    if (!glReady) return FF_FAIL;
    currentViewport = *viewport;
    return FF_SUCCESS;
}

void Base::releaseBaseGl() {
    copyProgram = nullptr;
    ContextPrograms::release(programs);
    deleteVertexArray(fullscreenVao);
    deleteSampler(stripSampler);
    deleteSampler(videoSampler);
}

FFResult Base::DeInitGL() {
    const FoundTarget found = FoundTarget::read();
    if (glReady) onDeInitGL();
    glReady = false;
    releaseBaseGl();
    found.handBack();
    return FF_SUCCESS;
}

FFResult Base::ProcessOpenGL(ProcessOpenGLStruct* frame) {
    if (!glReady || !frame) return FF_FAIL;

    // An effect without its input draws nothing, and its clock stands still.
    const int32_t need = requiredInputs();
    if (need > 0) {
        if (frame->numInputTextures < (FFUInt32)need || !frame->inputTextures) return FF_FAIL;
        for (int32_t i = 0; i < need; ++i)
            if (!frame->inputTextures[i]) return FF_FAIL;
    }

    // Frame clock: the first frame is a nominal 60 Hz frame, a clock that
    // went backwards gives 0, and a stall never counts for more than 0.1 s.
    // The clock is the steady clock, or the host's time where the host asked
    // for that (KT_HOST_CLOCK).
    const double now = hostClock ? hostTime : clockSource();
    double dt;
    if (lastClock < 0)
        dt = 1.0 / 60.0;
    else if (now - lastClock < 0)
        dt = 0.0;
    else
        dt = std::min(now - lastClock, kMaxFrameSeconds);
    lastClock = now;
    frameCount += 1;
    time += dt;
    deltaTime = dt;

    // The host's framebuffer and viewport, bound once: the hook draws into
    // them. The plugin's samplers on the units every frame reads (the colour
    // image's unit only in a frame that reads it: bindColourImageSampler);
    // the host gets the default (no sampler) back on them, so nothing is read
    // back from the driver in a frame.
    hostFbo = frame->HostFBO;
    const FFGLViewportStruct vp = currentViewport;
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
    glViewport((GLint)vp.x, (GLint)vp.y, (GLsizei)vp.width, (GLsizei)vp.height);
    glBindSampler(0, stripSampler);
    glBindSampler(1, videoSampler);
    colourImageSamplerBound = false;

    FFResult result = FF_SUCCESS;
    HandBack handBack;
    // A frame that builds nothing shows its final picture; the subclass says
    // otherwise.
    frameSettled = true;
    try {
        onRender(*frame);
        // What this frame changed, as the hook says after drawing it: the
        // colour image's unit only when it read that unit.
        handBack = frameHandBack;
        if (colourImageSamplerBound) {
            handBack.textureUnits = std::max(handBack.textureUnits, kColourImageUnit + 1);
            handBack.samplerUnits = std::max(handBack.samplerUnits, kColourImageUnit + 1);
        }
    } catch (...) {
        // The host still gets its state back below, all of it: the hook
        // stopped somewhere in the middle.
        result = FF_FAIL;
        handBack = HandBack();
        frameSettled = false;
    }
    resetGlState(hostFbo, (GLint)vp.x, (GLint)vp.y, (GLsizei)vp.width, (GLsizei)vp.height, handBack);
    return result;
}

void Base::bindColourImageSampler() {
    if (colourImageSamplerBound) return;
    glBindSampler(kColourImageUnit, stripSampler);
    colourImageSamplerBound = true;
}

void Base::SetBeatInfo(float newBpm, float newBarPhase) {
    if (std::isfinite(newBpm) && newBpm > 1.f && newBpm < 1000.f) bpm = newBpm;
    if (std::isfinite(newBarPhase)) barPhase = newBarPhase;
}

void Base::drawCopy(const FFGLTextureStruct* texture, float mode) {
    if (!copyProgram) return;
    GlProgram& copy = *copyProgram;
    glUseProgram(copy.id);
    TexUV maxUV;
    float m = 1.f;
    if (texture) {
        maxUV = textureMaxUV(texture);
        m = mode;
    }
    copy.set("uMaxUV", maxUV.u, maxUV.v);
    copy.set("uMode", m);
    // The input frame goes on unit 1, under the video's sampler, where the
    // text pass reads it too; it stays bound for that pass.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture ? texture->Handle : 0);
    glDisable(GL_BLEND);
    drawFullscreenTriangle(fullscreenVao);
}

} // namespace kt
