// kt::Base, the base class of a plugin class: between the host binding's
// CFFGLPlugin and the class that draws.
//
// Parameter half: a subclass declares its parameters in its constructor, in
// the order the host shows them (addFloat ... addBuffer, with currentGroup
// set between them); kt::Base describes each one to the host, keeps its
// current value and answers the host's set/get/display calls. Every add
// function returns the parameter's index, which the subclass keeps.
//
// Frame half: InitGL builds the copy program and the attribute-less vertex
// array and runs onInitGL; ProcessOpenGL checks the inputs, advances the
// frame clock, binds the host framebuffer and viewport, runs onRender and
// hands the GL state back clean (what frameHandBack names) without reading
// any state back from the driver; DeInitGL runs onDeInitGL and frees the
// base's GL objects. InitGL and DeInitGL, which run once, give back the
// framebuffers, viewport and samplers they found. All on the host's GL
// thread.
#pragma once

#include "gpu/context_programs.h"
#include "gpu/gl.h"
#include "plugin/ffgl_plugin.h"
#include "support/log.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kt {

// Longest frame the clock lets through, seconds: a frame drawn after a
// longer pause advances the animation by exactly this much.
inline constexpr double kMaxFrameSeconds = 0.1;

// What kt::Base keeps about one parameter.
struct ParamDesc {
    uint32_t kind = FF_TYPE_STANDARD; // FFGL type code
    std::string name;
    std::string group;        // empty = no group
    float defaultValue = 0.f; // for options: the default index
    float minValue = 0.f;
    float maxValue = 1.f;            // for options: label count - 1
    bool integerDisplay = false;     // shown with "%d" (FF_TYPE_INTEGER)
    std::vector<std::string> labels; // option labels
    // Element values of an option's labels, one each; empty: the positions
    // 0, 1, 2 ... (see addOption).
    std::vector<float> optionValues;
    // Every value that selects a label, with the label's position, by value:
    // optionValues, and the further values given to addOption (values an
    // earlier version gave the labels). Looked up by halving.
    std::vector<std::pair<float, int32_t>> optionLookup;
    int32_t defaultOption = 0;           // position of an option's default label
    std::string defaultText;             // text kind
    std::vector<std::string> extensions; // file kind
    uint32_t bufferElements = 0;         // buffer kind
};

// Largest texture coordinates of a host texture's used area.
struct TexUV {
    float u = 1.f, v = 1.f;
};

// Longest text a text parameter keeps, in bytes.
constexpr size_t kMaxTextBytes = 8192;

class Base : public CFFGLPlugin {
public:
    Base();
    ~Base() override = default;

    // --- host calls (CFFGLPlugin slots) ------------------------------------------
    FFResult InitGL(const FFGLViewportStruct* viewport) override;
    FFResult DeInitGL() override;
    // Text and file kinds: the text; options: the label; integers: "%d";
    // everything else "%.3f". Empty for a bad index. Valid until the next call.
    const char* GetParameterDisplay(FFUInt32 index) override;
    // FF_FAIL for a bad index or a value that is not finite (the old value
    // stays). No clamping to the range. Events record a rising edge.
    FFResult SetFloatParameter(FFUInt32 index, float value) override;
    // FF_FAIL for a bad index; null counts as empty; cut to kMaxTextBytes.
    FFResult SetTextParameter(FFUInt32 index, const char* value) override;
    float GetFloatParameter(FFUInt32 index) override;      // 0 for a bad index
    const char* GetTextParameter(FFUInt32 index) override; // "" for a bad index
    FFResult ProcessOpenGL(ProcessOpenGLStruct* frame) override;
    // Keeps a finite bpm strictly between 1 and 1000 and a finite bar phase.
    void SetBeatInfo(float bpm, float barPhase) override;

    // --- hooks for the subclass --------------------------------------------------
    // Creates the subclass's GL resources; false = failure.
    virtual bool onInitGL() = 0;
    // Frees them (GL context current).
    virtual void onDeInitGL() = 0;
    // Draws one frame into the bound host framebuffer, viewport set.
    virtual void onRender(const ProcessOpenGLStruct& frame) = 0;
    // Input textures that must be present for a frame to be drawn.
    virtual int32_t requiredInputs() const { return 0; }
    // An option with element values of its own was set to a value that is
    // neither a position nor one of them (a saved set naming something this
    // machine lacks); the option reads as its default.
    virtual void onUnknownOptionValue(int32_t /*index*/, float /*value*/) {}

    // --- readers -------------------------------------------------------------------
    // Indices come from registration and are not range-checked here.
    float value(int32_t index) const { return values[(size_t)index]; }
    // The label position an option's value selects: rounded half away from
    // zero and clamped to the labels; 0 without labels. An option with
    // element values of its own reads a value that is not below the label
    // count as one of them (its label's position; the default's position
    // when no label has it); smaller values stay positions, as hosts saved
    // them before the option had element values.
    int32_t optionIndex(int32_t index) const;
    // A copy of the text, taken under the text lock.
    std::string textValue(int32_t index) const;
    // True once per rising edge of an event parameter.
    bool consumeEvent(int32_t index);
    // Mean of the buffer's element values over the fraction range
    // [from, to); 0 when the parameter is no registered buffer or is empty.
    float bandAverage(int32_t index, float from, float to) const;

    const std::vector<ParamDesc>& paramDescs() const { return descs; }

    // Width / HardwareWidth and Height / HardwareHeight; (1, 1) for null or a
    // zero hardware size.
    static TexUV textureMaxUV(const FFGLTextureStruct* texture);
    // Fills the bound framebuffer with the texture's used area (mode 0) or
    // with transparency (mode 1, or no texture). Leaves the texture bound on
    // unit 1 (the unit the text pass reads the input frame from), unit 1
    // active and blending off.
    void drawCopy(const FFGLTextureStruct* texture, float mode);
    // Binds the strip's sampler on kColourImageUnit for the rest of the
    // frame (once, however often a frame calls it) and has the frame hand
    // that unit back, its texture and its sampler. For onRender, before a
    // pass that reads the strip's colour image; a frame that reads none
    // touches no third unit.
    void bindColourImageSampler();

protected:
    // --- declaration (constructor only) ---------------------------------------------
    int32_t addFloat(const std::string& name, float defaultValue, float minValue, float maxValue);
    int32_t addInt(const std::string& name, int32_t defaultValue, int32_t minValue, int32_t maxValue);
    int32_t addBool(const std::string& name, bool defaultValue);
    int32_t addEvent(const std::string& name);
    // Label i has the element value `values[i]` (a host stores and sets
    // these); without `values` the element values are the positions. The
    // values must be distinct, whole numbers not below the label count.
    // `aliases` are further values (not element values, never shown to the
    // host) that select the label at their position, as values an earlier
    // version gave the labels, which saved sets still hold.
    int32_t addOption(const std::string& name, const std::vector<std::string>& labels, int32_t defaultIndex,
                      const std::vector<float>& values = {},
                      const std::vector<std::pair<float, int32_t>>& aliases = {});
    int32_t addText(const std::string& name, const std::string& defaultText);
    int32_t addFile(const std::string& name, const std::vector<std::string>& extensions);
    // Four parameters: name (red), name + " G", name + " B", name + " A".
    // Returns the index of the red one.
    int32_t addColor(const std::string& name, float r, float g, float b, float a);
    // A buffer the host fills with spectrum bins (usage FFT).
    int32_t addBuffer(const std::string& name, uint32_t elements);

    // Group given to parameters registered from now on; empty = none.
    std::string currentGroup;

    // --- frame state ----------------------------------------------------------------
    double time = 0.0;             // sum of all frame deltas, seconds
    double deltaTime = 1.0 / 60.0; // length of the current frame, seconds
    float bpm = 120.f;
    float barPhase = 0.f;
    uint64_t frameCount = 0;
    GLuint fullscreenVao = 0; // attribute-less vertex array
    // The shader programs of the GL context this instance was initialised
    // in, shared with every other instance there; taken by InitGL, given
    // back by DeInitGL.
    ContextPrograms* programs = nullptr;
    GlProgram* copyProgram = nullptr; // in `programs`
    // The plugin's own sampling of what it reads, bound for its passes: the
    // strip trilinear, the host's input frame linear from level 0 alone
    // (both clamped to the edge). The text pass finds the strip's on unit 0
    // and the video's on unit 1.
    GLuint stripSampler = 0, videoSampler = 0;
    GLuint hostFbo = 0; // the host framebuffer of the current frame
    // What onRender may change of the state the host expects back, which
    // ProcessOpenGL then hands back (all of it unless the subclass says
    // less), as it reads after onRender returned; a frame that bound the
    // colour image's sampler also hands that unit back. The framebuffer and
    // the viewport are bound before onRender.
    HandBack frameHandBack;
    double lastClock = -1.0; // previous clock reading; negative = no frame yet
    bool glReady = false;
    // The frame clock in seconds; replaceable so that tests can drive it.
    double (*clockSource)() = steadySeconds;

private:
    // Frees the vertex array and the samplers and gives back the programs.
    void releaseBaseGl();
    int32_t registerParam(const ParamDesc& desc);
    bool validIndex(FFUInt32 index) const { return index < descs.size(); }
    // Position of the label whose element value is `v`, -1 when none.
    static int32_t optionWithValue(const ParamDesc& d, float v);

    std::vector<ParamDesc> descs;
    std::vector<float> values;
    std::vector<uint8_t> eventFired;
    std::vector<std::string> texts;
    mutable std::mutex textMutex; // guards texts and textReturn
    char displayBuffer[64] = {};
    std::string textReturn;
    bool colourImageSamplerBound = false; // in the current frame
};

} // namespace kt
