/*
 * Implements the thin GL owners declared in gl.h and the hand-back of GL state after a frame.
 * Shader text is assembled from named pieces and then built either at once (build) or in two steps
 * (begin, then finish, with completed polled in between); both paths end in linked(), which caches
 * every active uniform's location and fixes each sampler uniform's unit from kSamplerUnitTable.
 * Textures, meshes and samplers are created, filled and released through their own names, and most
 * calls unbind what they bound before returning, except the draws, which leave their vertex array
 * bound. resetGlState walks hostGlStateOrder and restores the pieces a HandBack names, using
 * sampler bindings captured earlier by currentSamplerBindings.
 */
#include "gpu/gl.h"

#include "gpu/shader_sources.h"
#include "support/log.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace kt {

namespace {
// Info logs are read into a zeroed buffer of this size, at most one byte
// short of it, so the text is always terminated.
constexpr GLsizei kInfoLogBytes = 4096;
} // namespace

// The result is empty as soon as one piece is unknown, so callers can test it instead of compiling
// partial text; the defines follow the version line directly, because GLSL wants #version before
// anything else.
std::string assembleShader(std::initializer_list<const char*> pieces, const std::string& defines) {
    std::string text = "#version 410 core\n";
    text += defines;
    for (const char* name : pieces) {
        const char* piece = shaderSource(name);
        if (!piece) return std::string();
        text += '\n'; // every piece starts on a line of its own
        text += piece;
    }
    return text;
}

// On success the shader name is returned for the caller to attach and delete; on failure it is
// deleted here, so a returned 0 never leaves a shader behind, and the driver's log is appended to
// what `log` already holds.
GLuint compileShader(GLenum type, const std::string& source, std::string& log) {
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    char buffer[kInfoLogBytes] = {};
    glGetShaderInfoLog(shader, kInfoLogBytes - 1, nullptr, buffer);
    log += buffer;
    glDeleteShader(shader);
    return 0;
}

// --- GlProgram ---------------------------------------------------------------------

bool GlProgram::build(const std::string& vertexSource, const std::string& fragmentSource, const char* name) {
    // Any earlier program, pending stages and cached uniforms are dropped first, so building again
    // on the same object replaces the old program instead of leaking it.
    release();
    log.clear();
    if (!name) name = "";

    // The vertex stage is compiled first; when it fails the fragment stage is never compiled, so
    // the log holds only the vertex error.
    GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, log);
    if (!vs) {
        logMessage("Quarnix shader '%s' failed: %s", name, log.c_str());
        return false;
    }
    GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, log);
    if (!fs) {
        // The vertex shader must be deleted here because no program exists yet to own it.
        glDeleteShader(vs);
        logMessage("Quarnix shader '%s' failed: %s", name, log.c_str());
        return false;
    }

    id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glLinkProgram(id);
    // After the link the program no longer needs the shader objects, so they are detached and
    // deleted whether or not the link succeeded.
    glDetachShader(id, vs);
    glDetachShader(id, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);

    GLint linkedOk = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &linkedOk);
    if (linkedOk == GL_TRUE) {
        // linked() runs only after a successful link, because the active uniforms it reads belong
        // to a linked program.
        linked();
        return true;
    }

    char buffer[kInfoLogBytes] = {};
    glGetProgramInfoLog(id, kInfoLogBytes - 1, nullptr, buffer);
    log += buffer;
    logMessage("Quarnix program '%s' link failed: %s", name, buffer);
    // Deleting the failed program and zeroing id lets callers test id to learn whether a usable
    // program exists.
    glDeleteProgram(id);
    id = 0;
    return false;
}

// No status is read between these calls: compile and link are only issued, and the shaders stay
// attached in `stages` until finish() inspects and frees them. The name is copied into buildName
// because finish() logs it after this call has returned.
void GlProgram::begin(const std::string& vertexSource, const std::string& fragmentSource, const char* name) {
    release();
    log.clear();
    buildName = name ? name : "";
    const std::string* sources[2] = {&vertexSource, &fragmentSource};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    id = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
        // The link is issued even when a stage may fail to compile; finish() tells the two
        // failures apart.
        stages[i] = glCreateShader(types[i]);
        const char* text = sources[i]->c_str();
        glShaderSource(stages[i], 1, &text, nullptr);
        glCompileShader(stages[i]);
        glAttachShader(id, stages[i]);
    }
    glLinkProgram(id);
}

bool GlProgram::completed() const {
    // A program never begun, already finished or without a name counts as complete, so any program
    // may be polled; starting from GL_TRUE keeps the answer 'done' when the query writes nothing.
    if (id == 0 || stages[0] == 0) return true;
    GLint done = GL_TRUE;
    glGetProgramiv(id, GL_COMPLETION_STATUS_KHR, &done);
    return done == GL_TRUE;
}

bool GlProgram::finish() {
    // Without pending stages there is nothing to read: the result is whether build() or an earlier
    // finish() left a linked program.
    if (stages[0] == 0) return id != 0;
    // The stages' logs first: a stage that failed to compile explains the
    // failed link better than the link log does.
    std::string stageLog;
    for (GLuint stage : stages) {
        GLint compiled = GL_FALSE;
        glGetShaderiv(stage, GL_COMPILE_STATUS, &compiled);
        // Only the first failing stage's log is kept, vertex before fragment, which matches
        // build(), where compilation stops at the first failed stage.
        if (compiled == GL_TRUE || !stageLog.empty()) continue;
        char buffer[kInfoLogBytes] = {};
        glGetShaderInfoLog(stage, kInfoLogBytes - 1, nullptr, buffer);
        stageLog = buffer;
    }
    GLint linked = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &linked);
    // The stages are detached, deleted and zeroed whatever the outcome, so a second finish() or
    // completed() sees no build in progress.
    for (GLuint& stage : stages) {
        glDetachShader(id, stage);
        glDeleteShader(stage);
        stage = 0;
    }
    if (stageLog.empty() && linked == GL_TRUE) {
        // this-> is needed because the local status variable `linked` hides the member function of
        // the same name.
        this->linked();
        return true;
    }
    if (!stageLog.empty()) {
        log += stageLog;
        logMessage("Quarnix shader '%s' failed: %s", buildName.c_str(), log.c_str());
    } else {
        char buffer[kInfoLogBytes] = {};
        glGetProgramInfoLog(id, kInfoLogBytes - 1, nullptr, buffer);
        log += buffer;
        logMessage("Quarnix program '%s' link failed: %s", buildName.c_str(), buffer);
    }
    glDeleteProgram(id);
    id = 0;
    return false;
}

// Every active uniform is cached by name, even one whose location comes back -1, so uniform()
// never asks the driver after a link.
void GlProgram::linked() {
    uniforms.clear();
    GLint count = 0, longest = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(id, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    // The buffer holds the longest name plus one byte and at least two bytes, so there is room for
    // a terminator even when the driver reports a longest length of 0.
    std::vector<char> name((size_t)std::max(longest, 1) + 1, 0);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        glGetActiveUniform(id, (GLuint)i, (GLsizei)name.size(), &length, &size, &type, name.data());
        // The name is cut by the length the driver wrote rather than by scanning for the
        // terminator.
        std::string text(name.data(), (size_t)std::max(length, 0));
        // An array is listed by its first element ("uGX[0]"); it is set
        // through its own name.
        if (text.size() > 3 && text.compare(text.size() - 3, 3, "[0]") == 0) text.resize(text.size() - 3);
        const GLint location = glGetUniformLocation(id, text.c_str());
        uniforms[text] = location;
        if (location < 0) continue;
        // glProgramUniform1i writes into this program without making it current, so setting
        // sampler units at link time leaves the program in use untouched.
        for (const SamplerUnit& s : kSamplerUnitTable)
            if (text == s.name) glProgramUniform1i(id, location, s.unit);
    }
    uniformsKnown = true;
}

GLint GlProgram::uniform(const std::string& name) {
    auto it = uniforms.find(name);
    if (it != uniforms.end()) return it->second;
    // Every uniform of a linked program is known: any other name is none.
    if (uniformsKnown) return -1;
    // Before a link has filled the cache, a name is looked up in the driver and remembered even
    // when the answer is -1, so each name costs at most one query.
    GLint location = glGetUniformLocation(id, name.c_str());
    uniforms.emplace(name, location);
    return location;
}

void GlProgram::set(const std::string& name, float x) {
    const GLint location = uniform(name);
    if (location >= 0) glUniform1f(location, x);
}

void GlProgram::set(const std::string& name, float x, float y) {
    const GLint location = uniform(name);
    if (location >= 0) glUniform2f(location, x, y);
}

void GlProgram::set(const std::string& name, float x, float y, float z, float w) {
    const GLint location = uniform(name);
    if (location >= 0) glUniform4f(location, x, y, z, w);
}

void GlProgram::setVec4(const std::string& name, const float* xyzw) {
    const GLint location = uniform(name);
    if (location >= 0) glUniform4fv(location, 1, xyzw);
}

void GlProgram::setFloats(const std::string& name, const float* values, int count) {
    const GLint location = uniform(name);
    // A count of 0 or less sends nothing; otherwise the values fill elements 0 .. count - 1 of the
    // array uniform.
    if (location >= 0 && count > 0) glUniform1fv(location, count, values);
}

// Stages left by a begin() without a finish() are deleted too; the emptied cache and uniformsKnown
// false make uniform() query the driver again until the next link.
void GlProgram::release() {
    for (GLuint& stage : stages) {
        if (stage != 0) glDeleteShader(stage);
        stage = 0;
    }
    if (id != 0) glDeleteProgram(id);
    uniforms.clear();
    uniformsKnown = false;
    id = 0;
}

// --- GlTexture ---------------------------------------------------------------------

void GlTexture::create(int w, int h, GLint format, GLenum pixelFormat, GLenum pixelType, const void* pixels,
                       bool linear, bool mipmaps, bool clamp) {
    // The texture name is kept across calls, so recreating with a new size reuses it while
    // glTexImage2D reallocates level 0.
    if (id == 0) glGenTextures(1, &id);
    width = w;
    height = h;
    internalFormat = format;
    mipmapped = mipmaps;

    glBindTexture(GL_TEXTURE_2D, id);
    // Unpack alignment 1 lets rows of any byte width be read tightly packed, such as an RGB row of
    // odd width; it is set back to 4, GL's default, after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, pixelFormat, pixelType, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    const GLint wrap = clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (mipmaps) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        // Without pixels there is nothing to build the chain from yet.
        if (pixels) glGenerateMipmap(GL_TEXTURE_2D);
    } else {
        const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlTexture::allocateLevels(int w, int h, GLint format, GLenum pixelFormat, GLenum pixelType, int levels) {
    if (id == 0) glGenTextures(1, &id);
    width = w;
    height = h;
    internalFormat = format;
    mipmapped = levels > 1;
    glBindTexture(GL_TEXTURE_2D, id);
    // The level range and the filter come first: a driver that allocates the
    // whole chain when level 0 is defined then sizes it right at once, instead
    // of copying every level into a new allocation at the first draw (Mesa's
    // software renderer spends about 100 ms on a 90 MB strip there).
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // MAX_LEVEL is levels - 1, at least 0; with a single level the minification filter is plain
    // linear, so the texture is complete without a chain.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, std::max(0, levels - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (int level = 0; level < levels; ++level) {
        // Each level is allocated with null pixels, so only storage is reserved: a 1000 × 10
        // texture with four levels gets 1000 × 10, 500 × 5, 250 × 2 and 125 × 1.
        glTexImage2D(GL_TEXTURE_2D, level, format, std::max(1, w >> level), std::max(1, h >> level), 0,
                     pixelFormat, pixelType, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlTexture::uploadBlock(int level, int x, int y, int w, int h, GLenum pixelFormat, GLenum pixelType,
                            const void* pixels) {
    // Without a texture name, or for an empty block, nothing is bound or written.
    if (id == 0 || w <= 0 || h <= 0) return;
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, level, x, y, w, h, pixelFormat, pixelType, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Counts the halvings of the longer side: for 1000 × 10 the sides run 1000, 500, 250, 125, 62, 31,
// 15, 7, 3, 1, giving 10 levels; sides of 0 or 1 give 1.
int mipLevelCount(int width, int height) {
    int levels = 1;
    for (int side = std::max(width, height); side > 1; side >>= 1) ++levels;
    return levels;
}

void GlTexture::release() {
    // Zeroing the name makes the next create() or allocateLevels() generate a new texture.
    if (id != 0) glDeleteTextures(1, &id);
    id = 0;
    width = 0;
    height = 0;
}

// --- GlMesh ------------------------------------------------------------------------

void GlMesh::upload(const float* data, size_t floatCount, const std::vector<int>& attributeSizes) {
    // The vertex array and the buffer are made together on the first upload, and `created` forces
    // the layout to be specified below.
    const bool created = vao == 0;
    if (created) {
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &vbo);
    }
    const int stride = std::accumulate(attributeSizes.begin(), attributeSizes.end(), 0);
    // Floats beyond the last whole vertex are ignored: 10 floats with sizes {2, 2} give a stride
    // of 4 and 2 vertices.
    vertexCount = stride > 0 ? (int32_t)(floatCount / (size_t)stride) : 0;

    // The buffer's data is not vertex array state: only a new layout binds
    // the vertex array.
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const uint64_t bytes = (uint64_t)floatCount * sizeof(float);
    // Capacity only grows; a smaller upload rewrites the start of the existing storage. For 4000
    // bytes the first allocation is 4000 * 3 / 2 + 1024 = 7024 bytes.
    if (capacity < bytes) {
        // Grow with headroom so that meshes that change a little every frame
        // reallocate rarely.
        capacity = bytes * 3 / 2 + 1024;
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)capacity, nullptr, GL_DYNAMIC_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, data);
    } else if (bytes > 0) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, data);
    }

    if (created || attributeSizes != layout) {
        glBindVertexArray(vao);
        // Locations that the previous, longer layout enabled are disabled, so only locations 0 ..
        // attributeSizes.size() - 1 stay enabled.
        for (size_t i = attributeSizes.size(); i < layout.size(); ++i) glDisableVertexAttribArray((GLuint)i);
        int offset = 0;
        for (size_t i = 0; i < attributeSizes.size(); ++i) {
            glEnableVertexAttribArray((GLuint)i);
            // Offsets count floats and are passed in bytes: sizes {2, 4} give a stride of 24
            // bytes, attribute 0 at byte 0 and attribute 1 at byte 8.
            glVertexAttribPointer((GLuint)i, attributeSizes[i], GL_FLOAT, GL_FALSE,
                                  stride * (GLsizei)sizeof(float),
                                  reinterpret_cast<const void*>((uintptr_t)offset * sizeof(float)));
            offset += attributeSizes[i];
        }
        layout = attributeSizes;
        glBindVertexArray(0);
    }
    // Unbinding GL_ARRAY_BUFFER does not touch the attribute pointers already recorded in the
    // vertex array.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GlMesh::draw(GLenum mode) const {
    // A mesh never uploaded, or holding no whole vertex, binds and draws nothing.
    if (vao == 0 || vertexCount <= 0) return;
    glBindVertexArray(vao);
    glDrawArrays(mode, 0, vertexCount);
}

void GlMesh::release() {
    if (vbo != 0) glDeleteBuffers(1, &vbo);
    if (vao != 0) glDeleteVertexArrays(1, &vao);
    vao = 0;
    vbo = 0;
    vertexCount = 0;
    capacity = 0;
    layout.clear();
}

// --- full-screen triangle and state hand-back ------------------------------------------

void createEmptyVertexArray(GLuint& vao) {
    // An existing name is kept, so repeated calls leave a single vertex array.
    if (vao == 0) glGenVertexArrays(1, &vao);
}

void drawFullscreenTriangle(GLuint vao) {
    glBindVertexArray(vao);
    // Three vertices are drawn with no attributes enabled, so their positions come from the vertex
    // shader alone.
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void deleteVertexArray(GLuint& vao) {
    if (vao != 0) glDeleteVertexArrays(1, &vao);
    vao = 0;
}

// Each unit is made active in turn to query its sampler binding, and the unit active on entry is
// restored afterwards, so GL_ACTIVE_TEXTURE is left as the host had it.
SamplerBindings currentSamplerBindings() {
    SamplerBindings found;
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (int unit = 0; unit < kSamplerUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
        GLint bound = 0;
        glGetIntegerv(GL_SAMPLER_BINDING, &bound);
        found.unit[unit] = (GLuint)bound;
    }
    glActiveTexture((GLenum)active);
    return found;
}

// Extensions are compared by exact name from the indexed list, the only form a core profile
// offers; a null entry is skipped.
GlExtensions readGlExtensions() {
    GlExtensions found;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, (GLuint)i));
        if (!name) continue;
        if (std::strcmp(name, "GL_KHR_parallel_shader_compile") == 0) found.parallelCompileKHR = true;
        if (std::strcmp(name, "GL_ARB_parallel_shader_compile") == 0) found.parallelCompileARB = true;
    }
    return found;
}

// A bound sampler's parameters take the place of the texture's own on its unit; the caller owns
// the returned name and frees it with deleteSampler.
GLuint createSampler(bool mipmaps) {
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return sampler;
}

void deleteSampler(GLuint& sampler) {
    if (sampler != 0) glDeleteSamplers(1, &sampler);
    sampler = 0;
}

// Built on the first call and shared afterwards; resetGlState restores pieces in exactly this
// order.
const std::vector<HostGlState>& hostGlStateOrder() {
    static const std::vector<HostGlState> order = {
        HostGlState::Program,      HostGlState::VertexArray, HostGlState::ArrayBuffer,
        HostGlState::TextureUnits, HostGlState::Samplers,    HostGlState::ActiveTexture,
        HostGlState::Blend,        HostGlState::ScissorTest, HostGlState::DepthTest,
        HostGlState::CullFace,     HostGlState::StencilTest, HostGlState::ColorMask,
        HostGlState::Framebuffer,  HostGlState::Viewport,
    };
    return order;
}

const char* hostGlStateName(HostGlState item) {
    switch (item) {
    case HostGlState::Program:
        return "program";
    case HostGlState::VertexArray:
        return "vertex array";
    case HostGlState::ArrayBuffer:
        return "array buffer";
    case HostGlState::TextureUnits:
        return "texture units";
    case HostGlState::Samplers:
        return "sampler bindings";
    case HostGlState::ActiveTexture:
        return "active texture unit";
    case HostGlState::Blend:
        return "blending";
    case HostGlState::ScissorTest:
        return "scissor test";
    case HostGlState::DepthTest:
        return "depth test";
    case HostGlState::CullFace:
        return "face culling";
    case HostGlState::StencilTest:
        return "stencil test";
    case HostGlState::ColorMask:
        return "colour mask";
    case HostGlState::Framebuffer:
        return "framebuffer";
    case HostGlState::Viewport:
        return "viewport";
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return "?";
}

void resetGlState(GLuint framebuffer, GLint x, GLint y, GLsizei width, GLsizei height,
                  const HandBack& handBack, const SamplerBindings& samplers) {
    // The active unit is 0 at the end of the unit loop; another unit is made
    // active only when the loop did not run.
    bool unitZeroActive = false;
    // Each piece is skipped when handBack says the frame left it alone; the program, vertex array
    // and array buffer are reset every time.
    for (HostGlState item : hostGlStateOrder()) {
        switch (item) {
        case HostGlState::Program:
            glUseProgram(0);
            break;
        case HostGlState::VertexArray:
            glBindVertexArray(0);
            break;
        case HostGlState::ArrayBuffer:
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            break;
        case HostGlState::TextureUnits:
            // Counting down ends on unit 0: with textureUnits 8 the last unit made active is 0 and
            // ActiveTexture makes no call; with 0 or fewer the loop is skipped and ActiveTexture
            // selects unit 0.
            for (int unit = handBack.textureUnits - 1; unit >= 0; --unit) {
                glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
                glBindTexture(GL_TEXTURE_2D, 0);
                unitZeroActive = unit == 0;
            }
            break;
        case HostGlState::Samplers:
            // A sampler deleted since it was found (the plugin's own, when it
            // was bound at the call that deleted it) is no longer there.
            for (int unit = 0; unit < std::min(handBack.samplerUnits, kSamplerUnits); ++unit) {
                const GLuint sampler = samplers.unit[unit];
                glBindSampler((GLuint)unit, sampler != 0 && glIsSampler(sampler) ? sampler : 0);
            }
            break;
        case HostGlState::ActiveTexture:
            if (!unitZeroActive) glActiveTexture(GL_TEXTURE0);
            break;
        case HostGlState::Blend:
            if (!handBack.blend) break;
            // Blending goes back to GL's defaults: off, source ONE, destination ZERO, equation
            // ADD.
            glDisable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ZERO);
            glBlendEquation(GL_FUNC_ADD);
            break;
        case HostGlState::ScissorTest:
            if (handBack.otherCapabilities) glDisable(GL_SCISSOR_TEST);
            break;
        case HostGlState::DepthTest:
            if (handBack.otherCapabilities) glDisable(GL_DEPTH_TEST);
            break;
        case HostGlState::CullFace:
            if (handBack.otherCapabilities) glDisable(GL_CULL_FACE);
            break;
        case HostGlState::StencilTest:
            if (handBack.otherCapabilities) glDisable(GL_STENCIL_TEST);
            break;
        case HostGlState::ColorMask:
            if (handBack.otherCapabilities) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            break;
        case HostGlState::Framebuffer:
            // The framebuffer and viewport come from the caller's arguments and are restored only
            // when the frame may have drawn elsewhere.
            if (handBack.target) glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            break;
        case HostGlState::Viewport:
            if (handBack.target) glViewport(x, y, width, height);
            break;
        }
    }
}

} // namespace kt
