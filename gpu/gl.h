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
    // Whether the driver has completed the build begun (always true where
    // the driver cannot say, GL_COMPLETION_STATUS_KHR being unsupported).
    bool completed() const;
    // Location of a uniform (cached, -1 included).
    GLint uniform(const std::string& name);
    void release();

    std::string log;
    GLuint id = 0;

private:
    std::unordered_map<std::string, GLint> uniforms;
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
    void draw(GLenum mode) const;
    void release();

    GLuint vao = 0;
    GLuint vbo = 0;
    int32_t vertexCount = 0;
    uint64_t capacity = 0;
};

// Attribute-less vertex array for full-screen triangles.
void createEmptyVertexArray(GLuint& vao);
void drawFullscreenTriangle(GLuint vao);
void deleteVertexArray(GLuint& vao);

// Sampler objects: the plugin reads its textures through its own, so the
// picture does not depend on the sampling state of the host's textures or on
// sampler objects the host left bound. Units 0 (the strip; the input frame
// in the copy pass) and 1 (the input frame in the text pass) are the units
// the plugin reads.
constexpr int kSamplerUnits = 3;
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
    TextureUnits,  // units lastUnit..0 with no 2D texture
    Samplers,      // the sampler objects found on the units the plugin reads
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

// Hands the GL state back as the host expects: every piece of
// hostGlStateOrder, in that order.
void resetGlState(GLuint framebuffer, GLint x, GLint y, GLsizei width, GLsizei height, int lastUnit,
                  const SamplerBindings& samplers = SamplerBindings());

} // namespace kt
