// The host side of ktool's drawing commands (render, sheet): loading a
// plugin library through plugMain, reading its parameters as a host does,
// setting them by name, and driving GL instances of it into an offscreen
// framebuffer with a padded input frame, exactly as a video host would.
#pragma once

#include "plugin/ffgl.h"
#include "tools/host_framebuffer.h"
#include "tools/plugin_library.h"

#include <string>
#include <vector>

namespace ktool {

// Messages of the hosting code start with "ktool <command>: ".
void setCommandName(const char* name);
void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A finite number, the whole text.
bool parseNumber(const std::string& s, double& out);
// The value after the option args[i] (i moves to it); false with a message
// when the option is the last argument.
bool optionValue(const std::vector<std::string>& args, size_t& i, std::string& value);
// "WxH" with each side in minSide..maxSide.
bool parseSize(const std::string& text, int minSide, int maxSide, int& width, int& height);
// An argument of a drawing command that is no option: the plugin library the
// first time, an error after that or for an unknown option (reported with
// the command's usage). False on error.
bool takePluginArgument(const char* command, const std::string& arg, std::string& plugin);

// One --set NAME=VALUE or --text NAME=TEXT of the command line.
struct Assignment {
    std::string name, value;
    bool text = false;
};
// Splits "NAME=VALUE" (given to `option`); false with a message when there is
// no name.
bool parseAssignment(const char* option, const std::string& text, bool isText, Assignment& out);

// A parameter as the host reads it.
struct Param {
    FFUInt32 index = 0;
    std::string name;
    FFUInt32 type = 0;
    float defaultValue = 0;
    std::string defaultText;
    std::vector<std::string> labels; // option elements
    std::vector<float> labelValues;
    FFUInt32 elements = 0; // buffer elements
    bool isText() const { return type == FF_TYPE_TEXT || type == FF_TYPE_FILE; }
};

// The loaded library and, while one exists, its GL instance.
struct Plugin {
    kt::PluginLibrary library;
    FFPlugMainFunc plugMain = nullptr;
    FFInstanceID instance = nullptr;
    FFUInt32 type = FF_EFFECT;
    std::string name;
    std::vector<Param> params;

    FFMixed call(FFUInt32 code, FFMixed in, FFInstanceID id = nullptr) const {
        return plugMain(code, in, id);
    }
    FFUInt32 result(FFUInt32 code, FFMixed in) const { return call(code, in, instance).UIntValue; }
};

// Loads the library (kept loaded until the process ends), reads its
// information and parameters and initialises it. False with a message.
bool loadPlugin(const std::string& path, Plugin& p);
bool setFloat(const Plugin& p, FFUInt32 index, float value);
bool setText(const Plugin& p, FFUInt32 index, const std::string& text);
// The parameter of that name (exact, then trimmed and case-blind), or null.
const Param* findParam(const Plugin& p, const std::string& name);
// Sets a parameter by name: option labels, on/off, colours as r,g,b[,a] or
// #RRGGBB[AA], numbers; texts with --text. False with a message.
bool applyAssignment(const Plugin& p, const Assignment& a);

// Colour bars over a grey ramp with a grid, top row first, RGBA.
std::vector<unsigned char> testPattern(int w, int h);
// GL rows bottom-up, premultiplied -> rows top-first, straight alpha.
std::vector<unsigned char> toPicture(const std::vector<unsigned char>& gl, int w, int h);
void unpremultiply(std::vector<unsigned char>& rgba);

// One output of the host: the framebuffer the plugin draws into and, for an
// effect, its input frame; and the GL instances created on it.
class HostSession {
public:
    // Creates the framebuffer and, for an effect, the input frame: "" or
    // "pattern" for the test pattern, otherwise an image file scaled to the
    // output. Needs the headless GL context. False with a message.
    bool open(Plugin& plugin, int width, int height, const std::string& input);
    // Instantiates as a host does: the viewport, host information, the
    // defaults, then the assignments. Returns 0, or the exit status for a
    // failure (1 the plugin's, 2 a bad assignment), with a message.
    int instantiate(const std::vector<Assignment>& assignments);
    // Sets the host time and silence in the spectrum, draws one frame and
    // reads it back (GL rows, bottom first). False when the plugin fails.
    bool frame(double hostTime, std::vector<unsigned char>& pixels);
    // Frames (with the host time running from `start`) until the plugin has
    // drawn more than its first pass: its text is built in the background.
    // False when a frame fails; gives up with a note after `timeout` s.
    bool waitForText(double start, double timeout, std::vector<unsigned char>& pixels);
    // Ends the GL instance, if any.
    void deinstantiate();
    // Ends the instance, deinitialises the plugin and frees the GL objects.
    void close();

    bool effect() const { return plugin && plugin->type == FF_EFFECT; }
    int width = 0, height = 0;

    // With `timeFrames` set, every frame's wall time in seconds, from the
    // host's first call of the frame until the GL work is finished (the read
    // back is not included), in drawing order.
    bool timeFrames = false;
    std::vector<double> frameSeconds;

private:
    Plugin* plugin = nullptr;
    kt::HostFramebuffer target;
    kt::HostInputTexture input;
    FFGLTextureStruct inputTexture{};
    FFGLTextureStruct* inputs[1] = {&inputTexture};
    std::vector<unsigned char> inputGl; // the input as the effect's first pass reproduces it
    unsigned reportedErrors = 0;
};

} // namespace ktool
