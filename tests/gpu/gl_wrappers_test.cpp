// The GL wrappers against the real driver (headless Mesa): program build
// failures and their log messages, the uniform cache, mesh layout and
// buffer growth, texture set-up.
#include "gpu/gl.h"
#include "tests/common/common.h"
#include "tools/gl_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kt::test {
namespace {

// Counts calls that reach the driver by wrapping GLEW's entry point; the
// driver still answers every call.
int createShaderCalls = 0;
// Holds the driver's glCreateShader while the GLEW pointer is swapped for countingCreateShader,
// which forwards every call here; it must be saved before the swap, or the counting function would
// call through a null pointer.
PFNGLCREATESHADERPROC realCreateShader = nullptr;
GLuint GLAPIENTRY countingCreateShader(GLenum type) {
    ++createShaderCalls;
    return realCreateShader(type);
}
// Counted the same way as shader creation; the uniform test expects zero lookups after the link,
// which is how it proves that uniform() answers from locations read when the program linked.
int uniformLookups = 0;
PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation = nullptr;
GLint GLAPIENTRY countingGetUniformLocation(GLuint program, const GLchar* name) {
    ++uniformLookups;
    return realGetUniformLocation(program, name);
}

// Writes vTint as a vec3; kMismatchedFragment declares the same name as vec2, so only the link
// between the stages fails.
const char* const kVertex = "#version 410 core\n"
                            "in vec2 aPos;\n"
                            "out vec3 vTint;\n"
                            "void main() { vTint = vec3(aPos, 1.0); gl_Position = vec4(aPos, 0.0, 1.0); }\n";
// uColour and uGain are the uniforms the cache tests look up; vTint is multiplied by 0.0, so the
// output is uColour * uGain alone.
const char* const kFragment = "#version 410 core\n"
                              "uniform vec4 uColour;\n"
                              "uniform float uGain;\n"
                              "in vec3 vTint;\n"
                              "out vec4 fragColor;\n"
                              "void main() { fragColor = uColour * uGain + vec4(vTint, 0.0) * 0.0; }\n";
// Reads vTint with another type than the vertex stage writes: both stages
// compile, the link fails.
const char* const kMismatchedFragment = "#version 410 core\n"
                                        "in vec2 vTint;\n"
                                        "out vec4 fragColor;\n"
                                        "void main() { fragColor = vec4(vTint, 0.0, 1.0); }\n";
// Fails at compile time, so it serves as a broken vertex stage or a broken fragment stage.
const char* const kBroken = "#version 410 core\nvoid main() { this is not glsl; }\n";
// Four floats: three are sent to a uniform the program lacks, and all four fill uCells[4] in the
// sampler test.
const float kCellValues[4] = {1.5f, 2.5f, 3.5f, 4.5f};

// Every test skips when no headless context exists; TearDown releases all three wrappers, so GL
// objects are freed even after a failed assertion.
class GlWrappers : public ::testing::Test {
protected:
    void SetUp() override { KT_NEED(glAvailable(), "a headless OpenGL 4.1 context"); }
    void TearDown() override {
        program.release();
        mesh.release();
        texture.release();
    }
    // Collects the host's log lines, which lets each case check that exactly one message was
    // written.
    LogCapture log;
    GlProgram program;
    GlMesh mesh;
    GlTexture texture;
};

TEST_F(GlWrappers, ProgramFailuresAreLoggedWithTheNameAndTheDriversLog) {
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* prefix; // of the one host message
        int shadersCreated; // a failed vertex stage stops before the fragment stage
    };
    // A broken vertex stage stops after one glCreateShader; a broken fragment stage creates both
    // shaders; the mismatched pair compiles both and fails only at the link, which gives the
    // different prefix.
    const Case cases[] = {
        {kBroken, kFragment, "Quarnix shader 'typography' failed: ", 1},
        {kVertex, kBroken, "Quarnix shader 'typography' failed: ", 2},
        {kVertex, kMismatchedFragment, "Quarnix program 'typography' link failed: ", 2},
    };
    // Saved once, before the loop, so each case can restore the real entry point.
    realCreateShader = glCreateShader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        log.clear();
        createShaderCalls = 0;
        // Swapped only around build() and restored right after, so the later assertions and
        // TearDown reach the driver directly.
        glCreateShader = countingCreateShader;
        bool built = program.build(c.vertex, c.fragment, "typography");
        glCreateShader = realCreateShader;

        EXPECT_FALSE(built);
        // A failed build leaves no program name behind.
        EXPECT_EQ(program.id, 0u);
        EXPECT_EQ(createShaderCalls, c.shadersCreated);
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        const std::string& message = lines[0];
        // rfind with position 0 can only match at the start, so this is a starts-with check.
        ASSERT_EQ(message.rfind(c.prefix, 0), 0u) << message;
        // The driver's own text follows the prefix and is what `log` holds.
        const std::string driverText = message.substr(std::string(c.prefix).size());
        EXPECT_FALSE(driverText.empty());
        // The part of the message after the prefix must equal the program's stored log, so the
        // host message and program.log carry the same driver text.
        EXPECT_EQ(program.log, driverText);
    }

    // A good build empties the log; release keeps it.
    ASSERT_TRUE(program.build(kVertex, kFragment, "copy"));
    EXPECT_NE(program.id, 0u);
    EXPECT_TRUE(program.log.empty());
    // A failing build after a good one fills the log again; the next lines check that release()
    // leaves that text in place.
    ASSERT_FALSE(program.build(kBroken, kFragment, "copy"));
    const std::string log = program.log;
    program.release();
    EXPECT_EQ(program.log, log);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlWrappers, UniformLocationsAreReadAtTheLinkAndMissingOnesAreNotSent) {
    ASSERT_TRUE(program.build(kVertex, kFragment, "copy"));
    // The counter is installed after build(), so lookups made during the link are not counted; any
    // lookup counted below would come from uniform() itself.
    realGetUniformLocation = glGetUniformLocation;
    uniformLookups = 0;
    glGetUniformLocation = countingGetUniformLocation;
    const GLint colour = program.uniform("uColour");
    const GLint again = program.uniform("uColour");
    const GLint missing = program.uniform("uNotThere");
    const GLint gain = program.uniform("uGain");
    glGetUniformLocation = realGetUniformLocation;

    EXPECT_GE(colour, 0);
    EXPECT_EQ(again, colour);
    // -1 is OpenGL's location for a uniform the program does not have.
    EXPECT_EQ(missing, -1);
    EXPECT_GE(gain, 0);
    EXPECT_NE(gain, colour);
    EXPECT_EQ(uniformLookups, 0) << "a linked program knows its uniforms";

    // Values go to the uniforms the program has; the others cost no call.
    glUseProgram(program.id);
    const bool was = setGlCallCounting(true);
    takeGlCallTally();
    program.set("uNotThere", 1.f, 2.f, 3.f, 4.f);
    program.set("uNotThere", 5.f);
    program.setFloats("uNotThere", kCellValues, 3);
    const GlCallTally skipped = takeGlCallTally();
    program.set("uColour", 0.25f, 0.5f, 0.75f, 1.f);
    program.set("uGain", 2.f);
    const GlCallTally sent = takeGlCallTally();
    setGlCallCounting(was);
    // The call counts are checked only where counting is supported; the read-back below checks the
    // values either way.
    if (glCallCountingAvailable()) {
        EXPECT_EQ(skipped.calls, 0u);
        EXPECT_EQ(sent.calls, 2u);
    }
    float got[4] = {0, 0, 0, 0};
    // colour is a vec4, so got[2] is its third component, 0.75; gain is a single float read into
    // got[0].
    glGetUniformfv(program.id, colour, got);
    EXPECT_EQ(got[2], 0.75f);
    glGetUniformfv(program.id, gain, got);
    EXPECT_EQ(got[0], 2.f);
    glUseProgram(0);

    // The locations go with the program: a rebuilt program has its own.
    ASSERT_TRUE(program.build(kVertex, kFragment, "copy"));
    // After a rebuild the cached location must match a fresh query against the new program name.
    EXPECT_EQ(program.uniform("uGain"), glGetUniformLocation(program.id, "uGain"));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlWrappers, SamplersReadTheirUnitsFromTheLinkOn) {
    // Every sampler of the table, an array read by its own name, and a
    // sampler the table does not name (left at unit 0).
    const char* const fragment =
        "#version 410 core\n"
        "uniform sampler2D uText;\n"
        "uniform sampler2D uVideo;\n"
        "uniform sampler2D uTex;\n"
        "uniform sampler2D uColourImage;\n"
        "uniform sampler2D uOther;\n"
        "uniform float uCells[4];\n"
        "out vec4 fragColor;\n"
        "void main() { fragColor = texture(uText, vec2(0.5)) + texture(uVideo, vec2(0.5))"
        " + texture(uTex, vec2(0.5)) + texture(uColourImage, vec2(0.5)) + texture(uOther, vec2(0.5))"
        " + vec4(uCells[3]); }\n";
    // Runs the same checks after a blocking build and after a begin/finish pair, so both paths
    // must set the sampler units at the link.
    for (bool background : {false, true}) {
        if (background) program.begin(kVertex, fragment, "samplers");
        ASSERT_TRUE(background ? program.finish() : program.build(kVertex, fragment, "samplers"))
            << program.log;
        for (const SamplerUnit& s : kSamplerUnitTable) {
            GLint unit = -1;
            // Each sampler named in kSamplerUnitTable must read back the unit that the table gives
            // it.
            glGetUniformiv(program.id, program.uniform(s.name), &unit);
            EXPECT_EQ(unit, s.unit) << s.name;
        }
        GLint other = -1;
        glGetUniformiv(program.id, program.uniform("uOther"), &other);
        // uOther is not in the table, so it keeps the default of unit 0.
        EXPECT_EQ(other, 0);
        const GLint cells = program.uniform("uCells");
        EXPECT_GE(cells, 0);
        glUseProgram(program.id);
        program.setFloats("uCells", kCellValues, 4);
        float last = 0;
        // The location three past uCells is read back as the array's last element, which setFloats
        // filled from kCellValues[3].
        glGetUniformfv(program.id, cells + 3, &last);
        EXPECT_EQ(last, kCellValues[3]);
        glUseProgram(0);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlWrappers, MeshLayoutAndBufferGrowth) {
    // 5 vertices of 2 + 2 + 2 + 1 floats: stride 28 bytes.
    std::vector<float> five(35);
    for (size_t i = 0; i < five.size(); ++i) five[i] = (float)i;
    const std::vector<int> layout = {2, 2, 2, 1};
    mesh.upload(five, layout);
    EXPECT_EQ(mesh.vertexCount, 5);
    // 5 vertices × 28 bytes = 140 bytes, and the store is 140 × 3 / 2 + 1024 = 1234 bytes, the
    // capacity the smaller upload keeps later.
    EXPECT_EQ(mesh.capacity, 140u * 3 / 2 + 1024);
    EXPECT_NE(mesh.vao, 0u);
    EXPECT_NE(mesh.vbo, 0u);

    GLint binding = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &binding);
    // upload() leaves neither the vertex array nor the array buffer bound.
    EXPECT_EQ(binding, 0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(binding, 0);

    glBindVertexArray(mesh.vao);
    // Offsets are running sums of the layout in bytes: 0, 2×4 = 8, 16, 24.
    const int offsets[] = {0, 8, 16, 24};
    for (GLuint i = 0; i < 4; ++i) {
        GLint enabled = 0, size = 0, stride = 0, type = 0;
        void* offset = nullptr;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
        EXPECT_EQ(enabled, 1) << "attribute " << i;
        EXPECT_EQ(size, layout[i]);
        EXPECT_EQ(stride, 28);
        EXPECT_EQ(type, GL_FLOAT);
        EXPECT_EQ((uintptr_t)offset, (uintptr_t)offsets[i]);
    }
    glBindVertexArray(0);

    // Binds the mesh's buffer, reads its allocated size and its first count floats, then unbinds,
    // so the queries leave no binding behind.
    auto bufferBytes = [&](size_t count) {
        std::vector<float> out(count);
        GLint size = 0;
        glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(count * sizeof(float)), out.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return std::make_pair((uint64_t)size, out);
    };
    EXPECT_EQ(bufferBytes(35).first, mesh.capacity);

    // Fewer bytes: the store stays, the new vertices are at its start; the
    // vertex array keeps its layout, which is not specified again.
    std::vector<float> three(21, 7.5f);
    // Kept so the test can check that a smaller upload reuses the same buffer name.
    const GLuint vbo = mesh.vbo;
    const bool was = setGlCallCounting(true);
    takeGlCallTally();
    // 21 floats are 84 bytes, well inside 1234, so the store is neither reallocated nor regrown.
    mesh.upload(three, layout);
    const GlCallTally again = takeGlCallTally();
    setGlCallCounting(was);
    if (glCallCountingAvailable()) {
        // byName maps call names to counts; a count of 0 for the key means the layout calls were
        // never made.
        EXPECT_EQ(again.byName.count("glVertexAttribPointer"), 0u);
        EXPECT_EQ(again.byName.count("glBindVertexArray"), 0u);
    }
    EXPECT_EQ(mesh.vertexCount, 3);
    EXPECT_EQ(mesh.capacity, 1234u);
    EXPECT_EQ(mesh.vbo, vbo);
    auto [size, contents] = bufferBytes(21);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(contents, three);

    // More bytes than the store holds: it grows with headroom.
    std::vector<float> many(700, 1.f); // 2800 bytes, 100 vertices
    mesh.upload(many, layout);
    EXPECT_EQ(mesh.vertexCount, 100);
    // 2800 × 3 / 2 + 1024 = 5224 bytes, the same headroom rule as the first upload.
    EXPECT_EQ(mesh.capacity, 2800u * 3 / 2 + 1024);
    EXPECT_EQ(bufferBytes(700).first, mesh.capacity);

    // Another layout replaces the old one: attributes it lacks are off.
    mesh.upload(std::vector<float>(12, 0.f), {2, 2});
    glBindVertexArray(mesh.vao);
    GLint enabled[3] = {-1, -1, -1};
    for (GLuint i = 0; i < 3; ++i) glGetVertexAttribiv(i + 1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled[i]);
    GLint stride = 0;
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    glBindVertexArray(0);
    EXPECT_EQ(enabled[0], 1);
    EXPECT_EQ(enabled[1], 0);
    EXPECT_EQ(enabled[2], 0);
    EXPECT_EQ(stride, 16);
    EXPECT_EQ(mesh.vertexCount, 3);

    // A partial vertex is not drawn; empty data or an empty layout draw nothing.
    mesh.upload(std::vector<float>(15, 0.f), layout);
    EXPECT_EQ(mesh.vertexCount, 2);
    mesh.upload(std::vector<float>(), layout);
    EXPECT_EQ(mesh.vertexCount, 0);
    // An empty layout gives zero floats per vertex, so no vertices are counted even for 700
    // floats.
    mesh.upload(many, {});
    EXPECT_EQ(mesh.vertexCount, 0);

    // release() zeroes the names, the count and the capacity, so the mesh reads as empty
    // afterwards.
    mesh.release();
    EXPECT_EQ(mesh.vao, 0u);
    EXPECT_EQ(mesh.vbo, 0u);
    EXPECT_EQ(mesh.vertexCount, 0);
    EXPECT_EQ(mesh.capacity, 0u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlWrappers, TextureSamplingStateAndMipmapChain) {
    struct Case {
        // chainBuilt holds only where mipmaps were asked for and pixels were given; without pixels
        // there is nothing to reduce.
        bool linear, mipmaps, clamp, pixels;
        GLint minFilter, magFilter, wrap;
        bool chainBuilt;
    };
    const Case cases[] = {
        {true, true, true, true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, true},
        {true, true, true, false, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, false},
        {false, true, false, true, GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, GL_REPEAT, true},
        {true, false, false, true, GL_LINEAR, GL_LINEAR, GL_REPEAT, false},
        {false, false, true, true, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, false},
    };
    // 8 one-byte texels make each row 8 bytes, a multiple of the unpack alignment of 4 checked
    // below.
    const std::vector<uint8_t> pixels(8 * 4, 128); // 8x4, one byte a texel
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "linear " << c.linear << " mipmaps " << c.mipmaps << " clamp "
                                        << c.clamp << " pixels " << c.pixels);
        texture.create(8, 4, GL_R8, GL_RED, GL_UNSIGNED_BYTE, c.pixels ? pixels.data() : nullptr, c.linear,
                       c.mipmaps, c.clamp);
        EXPECT_EQ(texture.width, 8);
        EXPECT_EQ(texture.height, 4);
        EXPECT_EQ(texture.internalFormat, GL_R8);
        EXPECT_EQ(texture.mipmapped, c.mipmaps);

        GLint binding = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
        EXPECT_EQ(binding, 0);
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // create() must leave the unpack alignment at 4 after uploading.
        EXPECT_EQ(alignment, 4);

        glBindTexture(GL_TEXTURE_2D, texture.id);
        GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0, level1 = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        // Level 1 of an 8×4 chain is 4 texels wide; without a built chain, level 1 has no image
        // and reports width 0.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(minFilter, c.minFilter);
        EXPECT_EQ(magFilter, c.magFilter);
        EXPECT_EQ(wrapS, c.wrap);
        EXPECT_EQ(wrapT, c.wrap);
        EXPECT_EQ(level1, c.chainBuilt ? 4 : 0);
        // Recreating replaces the storage, so clear the chain between cases.
        texture.release();
    }
    EXPECT_EQ(texture.id, 0u);
    EXPECT_EQ(texture.width, 0);

    // Creating again on a live texture keeps its name and replaces its storage.
    texture.create(8, 4, GL_R8, GL_RED, GL_UNSIGNED_BYTE, pixels.data(), true, false, true);
    const GLuint name = texture.id;
    texture.create(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, true, false, true);
    EXPECT_EQ(texture.id, name);
    GLint width = 0, format = 0;
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(format, GL_RGBA8);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// createEmptyVertexArray makes a name only when the variable holds 0, so the second call keeps the
// first name.
TEST_F(GlWrappers, FullscreenVertexArrayIsCreatedOnceAndDeletedOnce) {
    GLuint vao = 0;
    createEmptyVertexArray(vao);
    const GLuint first = vao;
    EXPECT_NE(first, 0u);
    createEmptyVertexArray(vao);
    EXPECT_EQ(vao, first);
    glBindVertexArray(vao); // a generated name becomes an object when first bound
    glBindVertexArray(0);
    EXPECT_TRUE(glIsVertexArray(vao));
    // deleteVertexArray resets the variable to 0, which makes a second call a no-op.
    deleteVertexArray(vao);
    EXPECT_EQ(vao, 0u);
    EXPECT_FALSE(glIsVertexArray(first));
    deleteVertexArray(vao); // nothing left to delete
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlWrappers, ShaderPiecesAreAssembledBehindTheVersionLine) {
    // Pieces are joined in the order given, after one version line.
    const std::string text = assembleShader({"fullscreen_vert", "copy_frag"});
    EXPECT_EQ(text.rfind("#version 410 core\n", 0), 0u);
    EXPECT_NE(text.find("gl_VertexID"), std::string::npos);
    EXPECT_NE(text.find("uMaxUV"), std::string::npos);
    EXPECT_LT(text.find("gl_VertexID"), text.find("uMaxUV"));
    // Pieces carry no version line of their own.
    EXPECT_EQ(text.find("#version", 1), std::string::npos);
    // One unknown piece makes the whole result empty, not a partial shader.
    EXPECT_EQ(assembleShader({"fullscreen_vert", "no_such_piece"}), "");
}

} // namespace
} // namespace kt::test
