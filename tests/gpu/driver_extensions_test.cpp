// Optional extensions come from the driver's own list. CTest runs these
// tests a second time with Mesa told to leave parallel shader compile out
// of the list (MESA_EXTENSION_OVERRIDE), where GLEW, loading the entry
// points all the same, would still report it.
#include "gpu/context_programs.h"
#include "gpu/gl.h"
#include "support/log.h"
#include "tests/common/common.h"
#include "tools/headless_gl.h"
#include "tools/hosted_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kt::test {
namespace {

bool listed(const char* extension) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, (GLuint)i));
        if (name && std::strcmp(name, extension) == 0) return true;
    }
    return false;
}

// Whether this process runs with Mesa told to drop the extension.
bool hiddenByTheEnvironment(const char* extension) {
    const char* o = std::getenv("MESA_EXTENSION_OVERRIDE");
    return o && std::strstr(o, (std::string("-") + extension).c_str());
}

TEST(DriverExtensions, ProgramsBuildInTheBackgroundOnlyWhereTheDriverListsIt) {
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    const bool khr = listed("GL_KHR_parallel_shader_compile");
    const bool arb = listed("GL_ARB_parallel_shader_compile");
    if (hiddenByTheEnvironment("GL_KHR_parallel_shader_compile")) {
        EXPECT_FALSE(khr);
    }
    if (hiddenByTheEnvironment("GL_ARB_parallel_shader_compile")) {
        EXPECT_FALSE(arb);
    }
    std::printf("driver lists KHR %d ARB %d; GLEW reports KHR %d ARB %d\n", khr, arb,
                (int)GLEW_KHR_parallel_shader_compile, (int)GLEW_ARB_parallel_shader_compile);

    const GlExtensions found = readGlExtensions();
    EXPECT_EQ(found.parallelCompileKHR, khr);
    EXPECT_EQ(found.parallelCompileARB, arb);

    // The context's program set builds the way the list allows, with no GL
    // error either way.
    while (glGetError() != GL_NO_ERROR) {
    }
    ContextPrograms* set = ContextPrograms::acquire();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->background, khr || arb);
    set->variants.setSources([](const ShaderDefines& d, ProgramSources& out) {
        out.name = "extensions-test";
        out.vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
        out.fragment = "#version 410 core\n" + d.text() + "out vec4 c;\nvoid main() { c = vec4(SHADE); }\n";
        return true;
    });
    const ShaderDefines variant = ShaderDefines().define("SHADE", "0.25");
    if (set->background) {
        set->variants.start(variant);
        for (int i = 0; i < 2000 && set->variants.state(variant) == ProgramState::Building; ++i) {
            set->variants.poll();
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        }
    } else {
        EXPECT_NE(set->variants.get(variant), nullptr);
    }
    EXPECT_EQ(set->variants.state(variant), ProgramState::Ready);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    ContextPrograms::release(set);

    // A plugin in such a context draws its text without a GL error.
    HostedPlugin p;
    ASSERT_TRUE(p.load(pluginPath("typography"))) << p.error();
    HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 32));
    ASSERT_TRUE(p.instantiate(64, 32)) << p.error();
    std::vector<unsigned char> pixels;
    bool appeared = false;
    ASSERT_TRUE(p.drawUntilText(steadySeconds(), target, nullptr, nullptr, 30.0, pixels, appeared));
    EXPECT_TRUE(appeared);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    p.close();
    target.release();
}

} // namespace
} // namespace kt::test
