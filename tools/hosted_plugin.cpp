#include "tools/hosted_plugin.h"

#include "plugin/host_extensions.h"

#include "support/files.h"
#include "tools/gl_calls.h"
#include "support/log.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kt {

namespace {

// Pointer results fail either as null or as FF_FAIL in the low 32 bits.
bool validPointer(FFMixed m) {
    return m.PointerValue != nullptr && (uint32_t)(uintptr_t)m.PointerValue != FF_FAIL;
}

std::string copyText(FFMixed m) {
    return validPointer(m) ? std::string((const char*)m.PointerValue) : "";
}

std::string lowerTrim(const std::string& s) {
    return asciiLower(trim(s));
}

// Colour values: "#RRGGBB", "#RRGGBBAA" or "r,g,b[,a]" with components 0..1.
bool parseColour(const std::string& text, std::vector<float>& rgba) {
    rgba.clear();
    std::string s = trim(text);
    if (!s.empty() && s[0] == '#') {
        if (s.size() != 7 && s.size() != 9) return false;
        for (size_t i = 1; i < s.size(); i += 2) {
            char* end = nullptr;
            std::string byte = s.substr(i, 2);
            long v = std::strtol(byte.c_str(), &end, 16);
            if (*end != 0) return false;
            rgba.push_back((float)v / 255.f);
        }
        return true;
    }
    for (const std::string& piece : split(s, ',')) {
        double v;
        if (!parseNumber(trim(piece), v)) return false;
        rgba.push_back((float)v);
    }
    return rgba.size() >= 3 && rgba.size() <= 4;
}

// Whether the plugin has drawn more than its first pass: a source starts
// transparent, an effect as a copy of its input.
bool beyondFirstPass(const std::vector<unsigned char>& frame, const std::vector<unsigned char>* input) {
    for (size_t i = 0; i < frame.size(); ++i) {
        int expected = input && i < input->size() ? (*input)[i] : 0;
        if (std::abs((int)frame[i] - expected) > 8) return true;
    }
    return false;
}

// Option labels shown when a typed label matches none.
constexpr size_t kSuggestions = 10;

// Most parameters and option elements read from a plugin. A plugin may list
// every installed font family as an option, tens of thousands on a VJ's
// machine; the limits only keep a plugin that reports a nonsensical count
// from holding the host in a loop of billions of calls.
constexpr FFUInt32 kMaxParameters = 4096;
constexpr FFUInt32 kMaxOptionElements = 1u << 20;

constexpr const char* kColourForms =
    "colours are r,g,b[,a] with each component 0..1 (e.g. 1,0.5,0), whole numbers 0..255 "
    "(e.g. 255,128,0) or #RRGGBB[AA] (e.g. #FF8000)";

std::string showValue(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4g", (double)v);
    return buffer;
}

std::string showValues(const std::vector<float>& values) {
    std::string text;
    for (float v : values) text += (text.empty() ? "" : ",") + showValue(v);
    return text;
}

// Levenshtein distance over bytes, in two rows.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1), next(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(row, next);
    }
    return row[b.size()];
}

} // namespace

std::vector<std::string> closestNames(const std::vector<std::string>& names, const std::string& typed,
                                      size_t count) {
    const std::string want = lowerTrim(typed);
    std::vector<std::pair<size_t, size_t>> ranked; // distance, position
    ranked.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) ranked.emplace_back(editDistance(lowerTrim(names[i]), want), i);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (size_t i = 0; i < ranked.size() && i < count; ++i) out.push_back(names[ranked[i].second]);
    return out;
}

bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}

FFMixed HostedPlugin::call(FFUInt32 code, FFMixed in, FFInstanceID id) const {
    // The plugin's GL calls alone: counting stops when it returns.
    GlCallCounting counted(countGlCalls);
    return library.plugMain()(code, in, id);
}

bool HostedPlugin::failWith(const std::string& text) {
    message = text;
    return false;
}

bool HostedPlugin::load(const std::string& path, FFLogCallback log) {
    // As a host does: the library stays loaded until the process ends.
    if (!library.open(path)) return failWith(library.error());
    if (auto setLog = library.setLogCallback(); setLog && log) setLog(log);

    FFMixed infoResult = call(FF_GET_INFO, ffNumber(0));
    if (!validPointer(infoResult)) return failWith("'" + path + "' gives no plugin information");
    pluginInfo = *static_cast<const PluginInfoStruct*>(infoResult.PointerValue);
    if (call(FF_INITIALISE_V2, ffNumber(0)).UIntValue != FF_SUCCESS)
        return failWith("'" + path + "' failed to initialise");
    initialised = true;
    FFMixed ext = call(FF_GET_EXTENDED_INFO, ffNumber(0));
    extended = validPointer(ext) ? static_cast<const PluginExtendedInfoStruct*>(ext.PointerValue) : nullptr;
    inputsMin = call(FF_GET_PLUGIN_CAPS, ffNumber(FF_CAP_MINIMUM_INPUT_FRAMES)).UIntValue;
    inputsMax = call(FF_GET_PLUGIN_CAPS, ffNumber(FF_CAP_MAXIMUM_INPUT_FRAMES)).UIntValue;

    const FFUInt32 count = call(FF_GET_NUM_PARAMETERS, ffNumber(0)).UIntValue;
    if (count == FF_FAIL) return failWith("'" + path + "' does not describe its parameters");
    parameters.clear();
    for (FFUInt32 i = 0; i < count && i < kMaxParameters; ++i) {
        HostedParam q;
        q.index = i;
        q.name = copyText(call(FF_GET_PARAMETER_NAME, ffNumber(i)));
        q.type = call(FF_GET_PARAMETER_TYPE, ffNumber(i)).UIntValue;
        char group[128] = {};
        GetStringStruct g{i, {group, sizeof group - 1}};
        if (call(FF_GET_PARAM_GROUP, ffPointer(&g)).UIntValue == FF_SUCCESS) q.group = group;
        FFMixed def = call(FF_GET_PARAMETER_DEFAULT, ffNumber(i));
        if (q.isText()) {
            q.defaultText = copyText(def);
        } else if (q.type != FF_TYPE_BUFFER) {
            q.defaultValue = ffBitsFloat(def.UIntValue);
            GetRangeStruct r{i, {0.f, 1.f}};
            q.hasRange = call(FF_GET_RANGE, ffPointer(&r)).UIntValue == FF_SUCCESS;
            if (q.hasRange) q.range = r.range;
        }
        FFUInt32 elements = call(FF_GET_NUM_PARAMETER_ELEMENTS, ffNumber(i)).UIntValue;
        if (elements == FF_FAIL) elements = 0;
        if (q.type == FF_TYPE_OPTION) {
            for (FFUInt32 e = 0; e < elements && e < kMaxOptionElements; ++e) {
                GetParameterElementNameStruct n{i, e};
                FFMixed label = call(FF_GET_PARAMETER_ELEMENT_NAME, ffPointer(&n));
                q.labels.push_back(validPointer(label) ? copyText(label) : "?");
                GetParameterElementValueStruct v{i, e};
                FFMixed value = call(FF_GET_PARAMETER_ELEMENT_VALUE, ffPointer(&v));
                q.labelValues.push_back(value.UIntValue == FF_FAIL ? (float)e : ffBitsFloat(value.UIntValue));
            }
        } else if (q.type == FF_TYPE_BUFFER) {
            q.elements = std::min<FFUInt32>(elements, 65536);
            q.usage = call(FF_GET_PARAMETER_USAGE, ffNumber(i)).UIntValue;
        } else if (q.type == FF_TYPE_FILE) {
            const FFUInt32 n = call(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, ffNumber(i)).UIntValue;
            for (FFUInt32 e = 0; n != FF_FAIL && e < n && e < 256; ++e) {
                GetFileParameterExtensionStruct s{i, e};
                FFMixed extension = call(FF_GET_FILE_PARAMETER_EXTENSION, ffPointer(&s));
                q.extensions.push_back(validPointer(extension) ? copyText(extension) : "?");
            }
        }
        parameters.push_back(std::move(q));
    }
    return true;
}

const HostedParam* HostedPlugin::find(const std::string& name) const {
    for (const HostedParam& q : parameters)
        if (q.name == name) return &q;
    const std::string want = lowerTrim(name);
    for (const HostedParam& q : parameters)
        if (lowerTrim(q.name) == want) return &q;
    return nullptr;
}

std::string HostedPlugin::parameterNames() const {
    std::string names;
    for (const HostedParam& q : parameters) {
        if (q.type == FF_TYPE_GREEN || q.type == FF_TYPE_BLUE || q.type == FF_TYPE_ALPHA) continue;
        if (!names.empty()) names += ", ";
        names += q.name;
    }
    return names;
}

bool HostedPlugin::instantiate(int width, int height) {
    if (handle) return failWith("the plugin already has a GL instance");
    FFGLViewportStruct viewport{0, 0, (FFUInt32)width, (FFUInt32)height};
    FFMixed created = call(FF_INSTANTIATE_GL, ffPointer(&viewport));
    if (!validPointer(created))
        return failWith("the plugin failed to create a GL instance (see its log above)");
    handle = created.PointerValue;
    SetHostinfoStruct hostInfo{"ktool", "1.0"};
    call(FF_SET_HOSTINFO, ffPointer(&hostInfo), handle);
    call(FF_SET_SAMPLERATE, ffNumber(44100), handle);
    for (const HostedParam& q : parameters) {
        if (q.isText())
            setText(q.index, q.defaultText);
        else if (q.type != FF_TYPE_BUFFER)
            setFloat(q.index, q.defaultValue);
    }
    return true;
}

bool HostedPlugin::setFloat(FFUInt32 index, float value) const {
    SetParameterStruct s{};
    s.ParameterNumber = index;
    s.NewParameterValue = ffNumber(ffFloatBits(value));
    return call(FF_SET_PARAMETER, ffPointer(&s), handle).UIntValue == FF_SUCCESS;
}

float HostedPlugin::getFloat(FFUInt32 index) const {
    return ffBitsFloat(call(FF_GET_PARAMETER, ffNumber(index), handle).UIntValue);
}

bool HostedPlugin::setText(FFUInt32 index, const std::string& text) const {
    SetParameterStruct s{};
    s.ParameterNumber = index;
    s.NewParameterValue = ffPointer(text.c_str());
    return call(FF_SET_PARAMETER, ffPointer(&s), handle).UIntValue == FF_SUCCESS;
}

bool HostedPlugin::set(const std::string& name, const std::string& value, bool asText) {
    changes.clear();
    const HostedParam* q = find(name);
    if (!q) return failWith("the plugin has no parameter '" + name + "'; it has: " + parameterNames());
    if (q->isText()) {
        if (!setText(q->index, value)) return failWith("the plugin refused the text for '" + q->name + "'");
        return true;
    }
    if (asText) return failWith("'" + q->name + "' is not a text parameter; use --set");
    const std::string v = lowerTrim(value);
    const bool colour = q->type == FF_TYPE_RED || q->type == FF_TYPE_GREEN || q->type == FF_TYPE_BLUE ||
                        q->type == FF_TYPE_ALPHA;
    double number = 0;
    std::vector<float> values;
    if (q->type == FF_TYPE_OPTION) {
        bool found = false;
        for (size_t i = 0; i < q->labels.size() && !found; ++i) {
            if (lowerTrim(q->labels[i]) == v) {
                values.push_back(q->labelValues[i]);
                found = true;
            }
        }
        if (!found && parseNumber(v, number)) {
            values.push_back((float)number);
            found = true;
        }
        if (!found) {
            // A long list (the installed font families) would bury the
            // message: only the labels nearest to what was typed.
            const bool all = q->labels.size() <= kSuggestions;
            std::string labels;
            for (const std::string& l : all ? q->labels : closestNames(q->labels, value, kSuggestions))
                labels += (labels.empty() ? "" : ", ") + l;
            return failWith("'" + q->name + "' has no option '" + value + "'; " +
                            (all ? "options: " + labels
                                 : "the " + std::to_string(kSuggestions) + " closest of its " +
                                       std::to_string(q->labels.size()) + " options: " + labels +
                                       " ('ktool info PLUGIN' lists them all)"));
        }
    } else if (q->type == FF_TYPE_BOOLEAN || q->type == FF_TYPE_EVENT) {
        if (v == "on" || v == "true" || v == "yes")
            values.push_back(1.f);
        else if (v == "off" || v == "false" || v == "no")
            values.push_back(0.f);
        else if (parseNumber(v, number))
            values.push_back((float)number);
        else
            return failWith("'" + q->name + "' expects on/off or a number, got '" + value + "'");
    } else if (colour) {
        // The red component carries the colour's name and takes all four;
        // a component's own name takes one number.
        const bool whole =
            q->type == FF_TYPE_RED && (v.find(',') != std::string::npos || (!v.empty() && v[0] == '#'));
        if (whole ? !parseColour(v, values) : !parseNumber(v, number))
            return failWith("'" + q->name + "' expects " +
                            (whole || q->type == FF_TYPE_RED ? "a colour" : "a number") + ", got '" + value +
                            "'; " + kColourForms);
        if (!whole) values.push_back((float)number);
        bool above = false, bytes = true;
        for (float c : values) {
            above = above || c > 1.f;
            bytes = bytes && c >= 0.f && c <= 255.f && c == std::floor(c);
        }
        if (above && !bytes)
            return failWith("'" + q->name + "' has a component above 1 in '" + value + "'; " + kColourForms);
        if (above) {
            for (float& c : values) c /= 255.f;
            changes.push_back(q->name + "=" + trim(value) + " has components above 1: read as 0..255, " +
                              showValues(values) + " used");
        }
    } else if (q->type == FF_TYPE_BUFFER) {
        // The host's spectrum: every band at this level in every frame.
        if (!parseNumber(v, number))
            return failWith("'" + q->name + "' expects a level 0..1 for every band, got '" + value + "'");
        const float level = std::clamp((float)number, 0.f, 1.f);
        if (level != (float)number)
            changes.push_back(q->name + "=" + trim(value) + " is outside 0..1; " + showValue(level) +
                              " used");
        spectrum[q->index] = level;
        return true;
    } else if (parseNumber(v, number)) {
        values.push_back((float)number);
    } else {
        return failWith("'" + q->name + "' expects a number, got '" + value + "'");
    }
    // As a host does, values go to the plugin inside each parameter's range.
    std::vector<float> used = values;
    for (size_t i = 0; i < used.size(); ++i) {
        const FFUInt32 index = q->index + (FFUInt32)i;
        if (index >= parameters.size()) return failWith("the plugin refused " + q->name + "=" + value);
        const HostedParam& p = parameters[index];
        // An option whose element values are not its positions (the "Font"
        // families' identifiers) takes a number as a host restoring a saved
        // set sends it, unclamped.
        const bool ownValues = std::any_of(p.labelValues.begin(), p.labelValues.end(),
                                           [&p](float v) { return !(v < (float)p.labels.size()); });
        if ((p.type == FF_TYPE_OPTION && ownValues) || !p.hasRange || !std::isfinite(used[i])) continue;
        const float lo = std::min(p.range.min, p.range.max), hi = std::max(p.range.min, p.range.max);
        used[i] = std::clamp(used[i], lo, hi);
    }
    if (used != values) {
        changes.push_back(q->name + "=" + trim(value) + " is outside its range " + showValue(q->range.min) +
                          ".." + showValue(q->range.max) + "; " + showValues(used) + " used");
    }
    for (size_t i = 0; i < used.size(); ++i) {
        if (!setFloat(q->index + (FFUInt32)i, used[i]))
            return failWith("the plugin refused " + q->name + "=" + value);
    }
    return true;
}

bool HostedPlugin::drawFrame(double seconds, const HostFramebuffer& target, FFGLTextureStruct* input) {
    if (!handle) return false;
    call(FF_SET_TIME, ffPointer(&seconds), handle);
    SetBeatinfoStruct beat{120.f, (float)std::fmod(seconds * 0.5, 1.0)};
    call(FF_SET_BEATINFO, ffPointer(&beat), handle);
    for (const HostedParam& q : parameters) {
        // The host's spectrum: silence, unless a level was set.
        const auto level = spectrum.find(q.index);
        const float band = level != spectrum.end() ? level->second : 0.f;
        for (FFUInt32 e = 0; e < q.elements; ++e) {
            SetParameterElementValueStruct s{q.index, e, ffNumber(ffFloatBits(band))};
            call(FF_SET_PARAMETER_ELEMENT_VALUE, ffPointer(&s), handle);
        }
    }
    target.bind();
    FFGLTextureStruct* inputs[1] = {input};
    ProcessOpenGLStruct pgl{};
    pgl.numInputTextures = input ? 1 : 0;
    pgl.inputTextures = input ? inputs : nullptr;
    pgl.HostFBO = target.fbo;
    return call(FF_PROCESS_OPENGL, ffPointer(&pgl), handle).UIntValue == FF_SUCCESS;
}

bool HostedPlugin::drawUntilText(double start, const HostFramebuffer& target, FFGLTextureStruct* input,
                                 const std::vector<unsigned char>* inputPixels, double timeout,
                                 std::vector<unsigned char>& pixels, bool& textAppeared) {
    textAppeared = false;
    for (;;) {
        if (!drawFrame(steadySeconds() - start, target, input))
            return failWith("the plugin failed to draw a frame");
        target.read(pixels);
        if (beyondFirstPass(pixels, inputPixels)) {
            textAppeared = true;
            return true;
        }
        if (steadySeconds() - start > timeout) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool HostedPlugin::followHostClock() const {
    return handle && call(KT_HOST_CLOCK, ffNumber(0), handle).UIntValue == FF_SUCCESS;
}

int HostedPlugin::lastFrameSettled() const {
    if (!handle) return -1;
    const FFUInt32 answer = call(KT_FRAME_SETTLED, ffNumber(0), handle).UIntValue;
    return answer == FF_TRUE ? 1 : answer == FF_FALSE ? 0 : -1;
}

bool HostedPlugin::drawUntilSettled(double seconds, const HostFramebuffer& target, FFGLTextureStruct* input,
                                    const std::vector<unsigned char>* inputPixels, double timeout,
                                    std::vector<unsigned char>& pixels, bool& settled) {
    settled = false;
    const double start = steadySeconds();
    for (;;) {
        if (!drawFrame(seconds, target, input)) return failWith("the plugin failed to draw a frame");
        const int answer = lastFrameSettled();
        if (answer < 0) {
            // Only the picture can tell: wait for more than the first pass.
            target.read(pixels);
            if (beyondFirstPass(pixels, inputPixels)) {
                settled = true;
                return true;
            }
            return drawUntilText(start, target, input, inputPixels, timeout, pixels, settled);
        }
        if (answer == 1) {
            settled = true;
            target.read(pixels);
            return true;
        }
        if (steadySeconds() - start > timeout) {
            target.read(pixels);
            return true;
        }
        // The strip and the programs are built in other threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void HostedPlugin::deinstantiate() {
    if (handle) call(FF_DEINSTANTIATE_GL, ffNumber(0), handle);
    handle = nullptr;
}

void HostedPlugin::close() {
    if (!library.loaded()) return;
    deinstantiate();
    if (initialised) call(FF_DEINITIALISE, ffNumber(0));
    initialised = false;
}

} // namespace kt
