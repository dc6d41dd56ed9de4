// The host side of ktool's drawing commands (render, sheet): the plugin as
// kt::HostedPlugin drives it, with the command's messages on stderr, and one
// output of the host: an offscreen framebuffer with, for an effect, a padded
// input frame, and the GL instances drawn into it.
#pragma once

#include "plugin/ffgl.h"
#include "tools/gl_calls.h"
#include "tools/host_framebuffer.h"
#include "tools/hosted_plugin.h"
#include "tools/ktool/picture.h"

#include <string>
#include <vector>

namespace ktool {

// Messages of the hosting code start with "ktool <command>: ".
void setCommandName(const char* name);
void fail(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A warning of the hosting code, "ktool <command>: warning: ...", printed
// once per process however often the same text comes (the sheet makes the
// same assignments for every tile).
void warn(const std::string& text);

// Warns when a text is longer than a text strip takes, with the number of
// code points the strip keeps.
void warnLongText(const std::string& what, const std::string& text);

using kt::parseNumber;

// The help text of --set's values, shared by render and sheet: option
// labels, on/off, numbers in their range, the colour forms.
extern const char* const kParameterForms;

// One --set NAME=VALUE or --text NAME=TEXT of the command line.
struct Assignment {
    std::string name, value;
    bool text = false;
};

// The value after the option args[i] (i moves to it); false with a message
// when the option is the last argument.
bool optionValue(const std::vector<std::string>& args, size_t& i, std::string& value);
// "WxH" with each side in minSide..maxSide.
bool parseSize(const std::string& text, int minSide, int maxSide, int& width, int& height);
// An argument of a drawing command that is no option: the plugin library the
// first time, an error after that or for an unknown option (reported with
// the command's usage). False on error.
bool takePluginArgument(const char* command, const std::string& arg, std::string& plugin);
// Splits "NAME=VALUE" (given to `option`); false with a message when there is
// no name.
bool parseAssignment(const char* option, const std::string& text, bool isText, Assignment& out);

// --text-file NAME=PATH: replaces the assignment's value (the path) with the
// file's text, which must be UTF-8; line ends at its end are dropped, as the
// shell's $(cat PATH) drops them. It is then taken like --text NAME=TEXT.
// False with a message when the file cannot be read, is larger than
// kMaxTextFileBytes or is not UTF-8.
bool readTextFile(Assignment& assignment);
constexpr uint64_t kMaxTextFileBytes = 1 << 20;

using Plugin = kt::HostedPlugin;
using Param = kt::HostedParam;

// Loads the library (kept loaded until the process ends) with its log on
// stderr; only effects and sources are taken. False with a message.
bool loadPlugin(const std::string& path, Plugin& p);
inline bool setFloat(const Plugin& p, FFUInt32 index, float value) {
    return p.setFloat(index, value);
}
// The parameter of that name (exact, then trimmed and case-blind), or null.
inline const Param* findParam(const Plugin& p, const std::string& name) {
    return p.find(name);
}
// Sets a parameter by name (see kt::HostedPlugin::set). False with a message;
// a value changed on the way (clamped into the range, a 0..255 colour) or a
// "Text" longer than the strip takes gets a warning.
bool applyAssignment(Plugin& p, const Assignment& a);

// One output of the host: the framebuffer the plugin draws into and, for an
// effect, its input frame; and the GL instances created on it.
class HostSession {
public:
    // Creates the framebuffer and, for an effect, the input frame: "" or
    // "pattern" for the test pattern, otherwise an image file scaled to the
    // output. Needs the headless GL context. False with a message.
    bool open(Plugin& plugin, int width, int height, const std::string& input);
    // Instantiates as a host does: the viewport, host information, the
    // defaults, then the assignments; with `exactTime` the instance's clock
    // follows the host time given to frame(). Returns 0, or the exit status
    // for a failure (1 the plugin's, 2 a bad assignment), with a message.
    int instantiate(const std::vector<Assignment>& assignments);
    // Sets the host time and silence in the spectrum, draws one frame and
    // reads it back (GL rows, bottom first). False when the plugin fails.
    bool frame(double hostTime, std::vector<unsigned char>& pixels);
    // Frames at the host time `hostTime` until the plugin shows its final
    // picture: its text strip and its shader programs are built in the
    // background. With exactTime the frames after the first change nothing
    // of the animation. False when a frame fails; gives up with a note after
    // `timeout` s and keeps the last frame.
    bool settle(double hostTime, double timeout, std::vector<unsigned char>& pixels);
    // Whether the last frame showed the plugin's final picture (true when
    // the plugin cannot say).
    bool lastFrameFinal() const { return plugin && plugin->lastFrameSettled() != 0; }
    // Presses the plugin's "Restart" (when it has one): the next frame starts
    // the animation from its beginning.
    void restartAnimation();
    // Ends the GL instance, if any.
    void deinstantiate();
    // Ends the instance, deinitialises the plugin and frees the GL objects.
    void close();

    bool effect() const { return plugin && plugin->isEffect(); }
    int width = 0, height = 0;
    // The instances' clocks follow the host time (set before instantiate);
    // otherwise they keep their own, as in a video host.
    bool exactTime = false;

    // With `timeFrames` set, every frame's wall time in seconds, from the
    // host's first call of the frame until the GL work is finished (the read
    // back is not included), in drawing order.
    bool timeFrames = false;
    std::vector<double> frameSeconds;
    // With `countGlCalls` set, the plugin's GL calls in every frame that
    // frame() draws, in drawing order (the frames of waitForText are not
    // kept).
    bool countGlCalls = false;
    std::vector<kt::GlCallTally> frameGlCalls;

private:
    void reportGlErrors();

    Plugin* plugin = nullptr;
    kt::HostFramebuffer target;
    kt::HostInputTexture input;
    FFGLTextureStruct inputTexture{};
    std::vector<unsigned char> inputGl; // the input as the effect's first pass reproduces it
    unsigned reportedErrors = 0;
};

} // namespace ktool
