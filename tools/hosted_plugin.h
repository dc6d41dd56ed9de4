// A plugin library driven through plugMain as a video host drives it, for
// the programs that host the plugins (ktool, the benchmarks, the tests):
// load and describe it, create a GL instance with the host's defaults, set
// parameters by name as a user types them, draw frames into a host
// framebuffer and wait for the plugin's first text.
#pragma once

#include "plugin/ffgl.h"
#include "tools/host_framebuffer.h"
#include "tools/plugin_library.h"

#include <map>
#include <string>
#include <vector>

namespace kt {

// A finite number written in full (strtod syntax, nothing after it), as a
// user types parameter values and command-line numbers.
bool parseNumber(const std::string& text, double& out);

// At most `count` of `names`, closest to `typed` first: by edit distance
// (insertions, deletions and substitutions of bytes) after trimming and ASCII
// lower-casing both; equal distances keep the list's order.
std::vector<std::string> closestNames(const std::vector<std::string>& names, const std::string& typed,
                                      size_t count = 10);

// One parameter as the host's descriptive calls report it.
struct HostedParam {
    FFUInt32 index = 0;
    std::string name;
    std::string group;
    FFUInt32 type = 0;
    float defaultValue = 0;
    std::string defaultText;
    bool hasRange = false; // FF_GET_RANGE answered (numbers only)
    RangeStruct range{0.f, 1.f};
    std::vector<std::string> labels; // option elements
    std::vector<float> labelValues;
    FFUInt32 elements = 0; // buffer elements
    FFUInt32 usage = FF_USAGE_STANDARD;
    std::vector<std::string> extensions; // file parameters
    bool isText() const { return type == FF_TYPE_TEXT || type == FF_TYPE_FILE; }
};

class HostedPlugin {
public:
    HostedPlugin() = default;
    ~HostedPlugin() { close(); }
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // Opens the library (it stays loaded until the process ends), hands it
    // the log function when one is given, reads its identity, initialises it
    // and describes every parameter. False with error() set.
    bool load(const std::string& path, FFLogCallback log = nullptr);
    const std::string& error() const { return message; }

    FFPlugMainFunc plugMain() const { return library.plugMain(); }
    const PluginInfoStruct& info() const { return pluginInfo; }
    // Null when the plugin gives none.
    const PluginExtendedInfoStruct* extendedInfo() const { return extended; }
    FFUInt32 type() const { return pluginInfo.PluginType; }
    bool isEffect() const { return pluginInfo.PluginType == FF_EFFECT; }
    FFUInt32 minInputs() const { return inputsMin; }
    FFUInt32 maxInputs() const { return inputsMax; }
    const std::vector<HostedParam>& params() const { return parameters; }
    // Exact name first, then ignoring blanks around it and ASCII letter case.
    const HostedParam* find(const std::string& name) const;
    // The names a user sets: colours by their first component only.
    std::string parameterNames() const;

    // A GL instance for a width x height output, with the context current:
    // host information, sample rate and every default pushed, as a host
    // does. False with error() set.
    bool instantiate(int width, int height);
    FFInstanceID instance() const { return handle; }

    bool setFloat(FFUInt32 index, float value) const;
    // The instance's current value of a number parameter.
    float getFloat(FFUInt32 index) const;
    bool setText(FFUInt32 index, const std::string& text) const;
    // Sets a parameter by name from what a user typed: a text, an option by
    // label or by number (an element value, or a position, set as a host
    // restoring a saved set does), on/off, a colour as "r,g,b[,a]" or
    // "#RRGGBB[AA]", a spectrum level 0..1 for every band of a buffer, or a
    // number. `asText` insists on a text parameter. False with error() set.
    // As a host does, a number outside the parameter's range is set clamped
    // into it; a colour with a component above 1 is refused unless every
    // component is a whole number up to 255 (read as 0..255). What was
    // changed so is said in notes(), one line each.
    bool set(const std::string& name, const std::string& value, bool asText = false);
    // What the last set() did to the value it was given; empty when it was
    // taken as typed.
    const std::vector<std::string>& notes() const { return changes; }

    // One host frame at `seconds` on the host clock: time, beat, a silent
    // spectrum, then ProcessOpenGL into `target` (with `input` as input
    // texture 0 when given). False when the plugin fails the frame.
    bool drawFrame(double seconds, const HostFramebuffer& target, FFGLTextureStruct* input);
    // Draws frames (clock from `start`, on steadySeconds) until the picture
    // differs from the first pass alone (transparent for a source, the input
    // `inputPixels` for an effect), reading it into `pixels`. False with
    // error() set when a frame fails; gives up quietly after `timeout`
    // seconds with `textAppeared` false.
    bool drawUntilText(double start, const HostFramebuffer& target, FFGLTextureStruct* input,
                       const std::vector<unsigned char>* inputPixels, double timeout,
                       std::vector<unsigned char>& pixels, bool& textAppeared);

    // With this set, the GL calls the plugin makes inside every call into it
    // are counted (tools/gl_calls.h; read them with takeGlCallTally).
    bool countGlCalls = false;

    // Asks the instance to take its frame clock from the host time that
    // drawFrame gives (KT_HOST_CLOCK), so that a frame drawn at `seconds`
    // shows the animation at that time however long frames take. False when
    // the plugin does not offer it (it then keeps its own clock).
    bool followHostClock() const;
    // Whether the last frame showed the plugin's final picture, every shader
    // program it draws built and its text strip current (KT_FRAME_SETTLED):
    // 1 yes, 0 not yet, -1 when the plugin cannot say.
    int lastFrameSettled() const;
    // Draws frames at `seconds` on the host clock until one shows the final
    // picture, reading it into `pixels`; a plugin that cannot say is drawn
    // until it shows more than its first pass (drawUntilText). False with
    // error() set when a frame fails; gives up quietly after `timeout`
    // seconds of waiting with `settled` false.
    bool drawUntilSettled(double seconds, const HostFramebuffer& target, FFGLTextureStruct* input,
                          const std::vector<unsigned char>* inputPixels, double timeout,
                          std::vector<unsigned char>& pixels, bool& settled);

    // Deletes the GL instance (context current); another may follow.
    void deinstantiate();
    // Deletes the GL instance and deinitialises the library, as a host does
    // before unloading. Safe to call twice.
    void close();

private:
    FFMixed call(FFUInt32 code, FFMixed in, FFInstanceID id = nullptr) const;
    bool failWith(const std::string& text);

    PluginLibrary library;
    PluginInfoStruct pluginInfo{};
    const PluginExtendedInfoStruct* extended = nullptr;
    FFUInt32 inputsMin = 0, inputsMax = 0;
    std::vector<HostedParam> parameters;
    FFInstanceID handle = nullptr;
    bool initialised = false;
    std::string message;
    std::vector<std::string> changes;
    // Levels of the buffer parameters' bands (the spectrum), by index; the
    // rest are silent.
    std::map<FFUInt32, float> spectrum;
};

} // namespace kt
