/*
 * Implements the parameter table and the default answers of the plugin base class. A plugin's
 * constructor declares each parameter through `slot`, which grows `params` up to the index and
 * resets that entry, so declaring an index again replaces it. Element, range and group setters
 * only change an index that is already registered, so they must follow its declaration. Readers
 * answer null or zero for gaps. The `CFFGLPlugin` defaults store the viewport, host time and host
 * details, fail every parameter write and draw nothing.
 */
#include "plugin/ffgl_plugin.h"

#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// --- CFFGLPluginManager ------------------------------------------------------------

const FFGLParamInfo* CFFGLPluginManager::GetParamInfo(FFUInt32 index) const {
    // Gaps count in GetNumParams but answer null here. Declaring only index 3 gives four slots,
    // and indexes 0 to 2 return null.
    if (index >= params.size() || !params[index].registered) return nullptr;
    return &params[index];
}

FFUInt32 CFFGLPluginManager::GetNumParamElements(FFUInt32 index) const {
    const FFGLParamInfo* p = GetParamInfo(index);
    if (!p) return 0;
    // An option declared with four elements reports 4 even before any element name is set.
    if (p->type == FF_TYPE_BUFFER) return (FFUInt32)p->elementValues.size();
    if (p->type == FF_TYPE_OPTION) return (FFUInt32)p->elements.size();
    return 0;
}

FFResult CFFGLPluginManager::SetParamElementValue(FFUInt32 index, FFUInt32 element, float value) {
    if (index >= params.size() || !params[index].registered || params[index].type != FF_TYPE_BUFFER)
        return FF_FAIL;
    std::vector<float>& v = params[index].elementValues;
    // Rejecting NaN and infinities keeps them out of the values the plugin reads through
    // GetParamElementValues.
    if (element >= v.size() || !std::isfinite(value)) return FF_FAIL;
    v[element] = value;
    return FF_SUCCESS;
}

const std::vector<float>* CFFGLPluginManager::GetParamElementValues(FFUInt32 index) const {
    const FFGLParamInfo* p = GetParamInfo(index);
    if (!p || p->type != FF_TYPE_BUFFER) return nullptr;
    return &p->elementValues;
}

FFGLParamInfo& CFFGLPluginManager::slot(FFUInt32 index, const std::string& name, FFUInt32 type) {
    if (index >= params.size()) params.resize((size_t)index + 1);
    FFGLParamInfo& p = params[index];
    // The reset clears the range, elements, group and buffer values of an earlier declaration. A
    // range or group set before this call is lost.
    p = FFGLParamInfo();
    p.registered = true;
    // Hosts read at most 16 characters; the 17th byte stays a terminator.
    std::memcpy(p.name.data(), name.data(), std::min<size_t>(name.size(), 16));
    p.type = type;
    return p;
}

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const std::string& name, FFUInt32 type,
                                      float defaultValue) {
    // Defaults are kept as given: a "Rows" default of 13 in the range 1..60 is
    // reported as 13, not squeezed into 0..1.
    slot(index, name, type).defaultValue = defaultValue;
}

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const std::string& name, FFUInt32 type,
                                      bool defaultValue) {
    // true is stored as 1 and false as 0.
    slot(index, name, type).defaultValue = defaultValue ? 1.f : 0.f;
}

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const std::string& name, FFUInt32 type,
                                      const std::string& defaultText) {
    slot(index, name, type).defaultText = defaultText;
}

void CFFGLPluginManager::SetOptionParamInfo(FFUInt32 index, const std::string& name, FFUInt32 numElements,
                                            float defaultValue) {
    FFGLParamInfo& p = slot(index, name, FF_TYPE_OPTION);
    p.defaultValue = defaultValue;
    p.elements.resize(numElements);
    // Four elements give the range 0..3. Zero elements give 0..0.
    p.range = {0.f, numElements ? (float)(numElements - 1) : 0.f};
}

void CFFGLPluginManager::SetParamElementInfo(FFUInt32 index, FFUInt32 element, const std::string& name,
                                             float value) {
    if (index >= params.size() || !params[index].registered) return;
    std::vector<FFGLParamInfo::Element>& e = params[index].elements;
    // An element past the declared count grows the list, so numElements acts only as a starting
    // size.
    if (element >= e.size()) e.resize((size_t)element + 1);
    e[element].name = name;
    e[element].value = value;
    // The declared range holds every element's value, so that a host that
    // keeps a value within the range keeps the choices whose values are not
    // positions (the "Font" families' identifiers).
    RangeStruct& r = params[index].range;
    // The range only widens. With 0..3 and an element value of 700, it becomes 0..700.
    r.min = std::min(r.min, value);
    r.max = std::max(r.max, value);
}

void CFFGLPluginManager::SetBufferParamInfo(FFUInt32 index, const std::string& name, FFUInt32 numElements,
                                            FFUInt32 usage) {
    FFGLParamInfo& p = slot(index, name, FF_TYPE_BUFFER);
    p.usage = usage;
    // Re-declaring a buffer discards every value the host wrote into it.
    p.elementValues.assign(numElements, 0.f);
}

void CFFGLPluginManager::SetFileParamInfo(FFUInt32 index, const std::string& name,
                                          const std::vector<std::string>& extensions,
                                          const std::string& defaultText) {
    FFGLParamInfo& p = slot(index, name, FF_TYPE_FILE);
    p.extensions = extensions;
    p.defaultText = defaultText;
}

void CFFGLPluginManager::SetParamRange(FFUInt32 index, float min, float max) {
    if (index >= params.size() || !params[index].registered) return;
    // This replaces any widening done by SetParamElementInfo. Calling it afterwards can leave
    // element values outside the range.
    params[index].range = {min, max};
}

void CFFGLPluginManager::SetParamGroup(FFUInt32 index, const std::string& group) {
    if (index >= params.size() || !params[index].registered) return;
    params[index].group = group;
}

// --- CFFGLPlugin -------------------------------------------------------------------

CFFGLPlugin::CFFGLPlugin(bool supportTopLeftTextureOrientation)
    : topLeftOrientation(supportTopLeftTextureOrientation) {}

FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* viewport) {
    if (!viewport) return FF_FAIL;
    currentViewport = *viewport;
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::DeInitGL() {
    return FF_SUCCESS;
}

const char* CFFGLPlugin::GetParameterDisplay(FFUInt32 index) {
    // An index past the table gives an empty string.
    if (index >= GetNumParams()) return "";
    // The text lives in this instance's buffer, and each call rewrites it.
    kt::formatDisplay(defaultDisplay, "%.3f", (double)GetFloatParameter(index));
    return defaultDisplay;
}

// Every index fails here. instantiateGL pushes each registered default through these setters and
// gives up at the first failure, so a plugin with parameters must override them.
FFResult CFFGLPlugin::SetFloatParameter(FFUInt32, float) {
    return FF_FAIL;
}
FFResult CFFGLPlugin::SetTextParameter(FFUInt32, const char*) {
    return FF_FAIL;
}
float CFFGLPlugin::GetFloatParameter(FFUInt32) {
    return 0.f;
}
const char* CFFGLPlugin::GetTextParameter(FFUInt32) {
    return "";
}
FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) {
    return FF_FAIL;
}

FFResult CFFGLPlugin::SetTime(double time) {
    // A non-finite time leaves the previous hostTime in place.
    if (!std::isfinite(time)) return FF_FAIL;
    hostTime = time;
    return FF_SUCCESS;
}

void CFFGLPlugin::SetBeatInfo(float, float) {}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    // A null name or version is stored as an empty string.
    hostName = name ? name : "";
    hostVersion = version ? version : "";
}

void CFFGLPlugin::SetSampleRate(FFUInt32 sampleRate) {
    hostSampleRate = sampleRate;
}

FFUInt32 CFFGLPlugin::GetInputStatus(FFUInt32 index) {
    // With GetMaxInputs of 2, inputs 0 and 1 report in use, and input 2 returns FF_FAIL as the
    // status.
    if (index >= GetMaxInputs()) return FF_FAIL;
    return FF_INPUT_INUSE;
}

FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
    // Resize takes over the whole viewport in the same way as InitGL.
    if (!viewport) return FF_FAIL;
    currentViewport = *viewport;
    return FF_SUCCESS;
}
