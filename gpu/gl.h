// Thin owners of OpenGL 4.1 core objects. GL thread only. No wrapper frees
// its objects in a destructor: the owner calls release() while the host's
// context is current.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace kt {

// "#version 410 core", then `defines` (the "#define" lines that select a
// program variant, see ShaderDefines), then the named pieces of gpu/shaders/
// (shaderSource) in order, each starting on a line of its own. Empty when a
// piece is missing.
std::string assembleShader(std::initializer_list<const char*> pieces,
                           const std::string& defines = std::string());

// Compiles one stage; on failure appends the driver's log to `log` and
// returns 0.
GLuint compileShader(GLenum type, const std::string& source, std::string& log);

class GlProgram {
public:
    // Compiles and links; logs "Quarnix shader '%s' failed: %s" or
    // "Quarnix program '%s' link failed: %s" and returns false on failure.
    bool build(const std::string& vertexSource, const std::string& fragmentSource, const char* name);
    // The same in two steps, for drivers that build in the background:
    // begin() compiles and links without asking for any status (so it does
    // not wait for the driver); finish() reads the status, which waits when
    // the build is not complete, and logs and deletes a program that failed
    // as build() does. `id` names the program from begin() on; it is drawn
    // with only after finish() returned true.
    void begin(const std::string& vertexSource, const std::string& fragmentSource, const char* name);
    bool finish();
    // Whether the driver has completed the build begun. Asks the driver
    // (GL_COMPLETION_STATUS_KHR), so only for a context whose extension
    // list has parallel shader compile (GlExtensions::parallelCompile).
    bool completed() const;
    // Location of a uniform, -1 when the program has none of that name. A
    // linked program knows all of its own (read once, when it linked), so
    // a frame never asks the driver.
    GLint uniform(const std::string& name);
    // Uniform values for the program in use; a uniform the program lacks
    // (location -1) is not sent.
    void set(const std::string& name, float x);
    void set(const std::string& name, float x, float y);
    void set(const std::string& name, float x, float y, float z, float w);
    void setVec4(const std::string& name, const float* xyzw);
    void setFloats(const std::string& name, const float* values, int count);
    void release();

    std::string log;
    GLuint id = 0;

private:
    // After a successful link: every active uniform's location, and each
    // sampler's texture unit (kSamplerUnitTable) set in the program.
    void linked();

    std::unordered_map<std::string, GLint> uniforms;
    bool uniformsKnown = false; // `uniforms` holds every active uniform
    // Between begin() and finish(): the two stages, still attached.
    GLuint stages[2] = {0, 0};
    std::string buildName;
};

class GlTexture {
public:
    // (Re)creates level 0; with `mipmaps` and pixels, generates the chain.
    void create(int width, int height, GLint internalFormat, GLenum format, GLenum type, const void* pixels,
                bool linear, bool mipmaps, bool clamp);
    // (Re)creates `levels` levels without texels (level l is max(1, width >>
    // l) by max(1, height >> l)), for uploads in pieces: trilinear filtering
    // over exactly those levels, clamped to the edge.
    void allocateLevels(int width, int height, GLint internalFormat, GLenum format, GLenum type, int levels);
    // Writes rows y .. y + rows - 1 of a level from tightly packed texels
    // (rows of `width` texels, unpack alignment 1).
    void uploadRows(int level, int y, int width, int rows, GLenum format, GLenum type, const void* pixels) {
        uploadBlock(level, 0, y, width, rows, format, type, pixels);
    }
    // Writes the block of width × height texels at (x, y) of a level from
    // tightly packed texels (unpack alignment 1).
    void uploadBlock(int level, int x, int y, int width, int height, GLenum format, GLenum type,
                     const void* pixels);
    void release();

    GLuint id = 0;
    int width = 0, height = 0;
    GLint internalFormat = 0;
    bool mipmapped = false;
};

// Levels of a full mip chain of a width × height texture, down to 1 × 1.
int mipLevelCount(int width, int height);

class GlMesh {
public:
    // Uploads tightly interleaved floats; attribute i gets location i.
    void upload(const float* data, size_t floatCount, const std::vector<int>& attributeSizes);
    void upload(const std::vector<float>& data, const std::vector<int>& attributeSizes) {
        upload(data.data(), data.size(), attributeSizes);
    }
    // Draws the vertices with the mesh's vertex array, which stays bound.
    void draw(GLenum mode) const;
    void release();

    GLuint vao = 0;
    GLuint vbo = 0;
    int32_t vertexCount = 0;
    uint64_t capacity = 0;
    // The attribute layout the vertex array holds (specified when it is
    // created or the layout changes, not at every upload).
    std::vector<int> layout;
};

// Attribute-less vertex array for full-screen triangles; the draw leaves it
// bound.
void createEmptyVertexArray(GLuint& vao);
void drawFullscreenTriangle(GLuint vao);
void deleteVertexArray(GLuint& vao);

// Sampler objects: the plugin reads its textures through its own, so the
// picture does not depend on the sampling state of the host's textures or on
// sampler objects the host left bound. Unit 0 (the strip) and unit 1 (the
// host's input frame, in the copy pass and the text pass) are read in every
// frame; unit 2 (the strip's colour image) only in a frame that draws colour
// glyphs, which binds its sampler itself and says so in its hand-back
// (HandBack::samplerUnits). No other unit is touched in a frame.
constexpr int kSamplerUnits = 3;
// The units every frame reads, whose samplers are bound before it draws.
constexpr int kFrameSamplerUnits = 2;
// The unit of the strip's colour image.
constexpr int kColourImageUnit = 2;
// The unit each sampler uniform of the plugin's programs reads, set in the
// program once when it links (program state: never sent in a frame). A
// texture read on a new unit adds its uniform here and raises
// kSamplerUnits.
struct SamplerUnit {
    const char* name;
    int unit;
};
inline constexpr SamplerUnit kSamplerUnitTable[] = {
    {"uText", 0}, {"uVideo", 1}, {"uTex", 1}, {"uColourImage", kColourImageUnit}};

// The optional extensions the plugin uses, as the driver lists them
// (glGetStringi), read once per context. Not GLEW's flags: with
// glewExperimental GLEW reports an extension whenever its entry points
// resolve, which a driver may export without listing the extension.
struct GlExtensions {
    bool parallelCompileKHR = false; // GL_KHR_parallel_shader_compile
    bool parallelCompileARB = false; // GL_ARB_parallel_shader_compile
    bool parallelCompile() const { return parallelCompileKHR || parallelCompileARB; }
};
GlExtensions readGlExtensions();
// The sampler objects bound on units 0 .. kSamplerUnits - 1.
struct SamplerBindings {
    GLuint unit[kSamplerUnits] = {};
};
// What is bound on those units now.
SamplerBindings currentSamplerBindings();
// A sampler clamped to the edge with linear filtering: trilinear between mip
// levels with `mipmaps`, otherwise level 0 alone (whatever levels the
// texture has or lacks).
GLuint createSampler(bool mipmaps);
void deleteSampler(GLuint& sampler);

// The pieces of GL state handed back to the host after the plugin drew.
enum class HostGlState {
    Program,       // none in use
    VertexArray,   // 0
    ArrayBuffer,   // 0
    TextureUnits,  // the units the frame may use, with no 2D texture
    Samplers,      // on the units the plugin reads: 0 after a frame, as found after InitGL/DeInitGL
    ActiveTexture, // unit 0
    Blend,         // off, (ONE, ZERO), ADD
    ScissorTest,   // off
    DepthTest,     // off
    CullFace,      // off
    StencilTest,   // off
    ColorMask,     // all four channels written
    Framebuffer,   // the host's, bound to GL_FRAMEBUFFER
    Viewport,      // the host's
};
// Every piece, in the order resetGlState restores them.
const std::vector<HostGlState>& hostGlStateOrder();
const char* hostGlStateName(HostGlState item);

// Which pieces of hostGlStateOrder a frame may have changed, and so must
// hand back. The default is every piece (a drawing hook that says nothing
// of what it does); a hook that knows what it changes hands back only that,
// so that a steady frame makes no call it does not need.
struct HandBack {
    int textureUnits = 8; // units textureUnits - 1 .. 0 may hold textures
    // The plugin's samplers are on units samplerUnits - 1 .. 0 (at most
    // kSamplerUnits): the host gets its default (none) back there.
    int samplerUnits = kSamplerUnits;
    bool target = true;            // the framebuffer and the viewport may be another
    bool blend = true;             // blending may be on, or its function another
    bool otherCapabilities = true; // scissor, depth, culling, stencil, colour mask
};

// Hands the GL state back as the host expects: the pieces of
// hostGlStateOrder that `handBack` names, in that order. Samplers: those in
// `samplers` on the units the plugin read (handBack.samplerUnits; a sampler
// no longer there, 0); asks the driver nothing when they are all 0.
void resetGlState(GLuint framebuffer, GLint x, GLint y, GLsizei width, GLsizei height,
                  const HandBack& handBack = HandBack(), const SamplerBindings& samplers = SamplerBindings());

} // namespace kt
