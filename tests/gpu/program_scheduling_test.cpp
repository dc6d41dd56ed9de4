// Which program a frame draws with and which builds it begins, from the
// programs' build states alone (planDraw), and the variant set's background
// builds against the real driver: a build begun is not drawn with before
// the driver reports it complete, a failed link is logged once and never
// begun again.
#include "gpu/program_variants.h"
#include "tests/common/common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kt::test {
namespace {

using S = kt::ProgramState;
using D = kt::DrawChoice;

const char* name(S s) {
    switch (s) {
    case S::Absent:
        return "absent";
    case S::Building:
        return "building";
    case S::Ready:
        return "ready";
    case S::Failed:
        return "failed";
    }
    return "?";
}

TEST(PlanDraw, DrawsOnlyReadyProgramsAndBuildsWhatTheFrameDraws) {
    struct Case {
        S wanted, general, previous;
        bool background, mayBuild;
        D draw;
        bool buildWanted, buildGeneral;
    } cases[] = {
        // In the background: both absent programs begun at once; until one
        // is ready the previous picture goes on (or nothing before any).
        {S::Absent, S::Absent, S::Absent, true, true, D::Nothing, true, true},
        {S::Absent, S::Absent, S::Ready, true, true, D::Previous, true, true},
        {S::Building, S::Building, S::Ready, true, true, D::Previous, false, false},
        {S::Building, S::Ready, S::Ready, true, true, D::General, false, false},
        {S::Absent, S::Ready, S::Ready, true, true, D::General, true, false},
        {S::Ready, S::Building, S::Absent, true, true, D::Wanted, false, false},
        // A build that never completes, or fails: what was drawn goes on.
        {S::Building, S::Failed, S::Ready, true, true, D::Previous, false, false},
        {S::Failed, S::Ready, S::Ready, true, true, D::General, false, false},
        {S::Failed, S::Failed, S::Ready, true, true, D::Previous, false, false},
        {S::Failed, S::Failed, S::Failed, true, true, D::Nothing, false, false},
        // Without background builds: one program per frame, one the frame
        // draws; the general variant first.
        {S::Absent, S::Absent, S::Ready, false, true, D::Previous, false, true},
        {S::Absent, S::Ready, S::Ready, false, true, D::General, true, false},
        {S::Absent, S::Failed, S::Ready, false, true, D::Previous, true, false},
        {S::Ready, S::Ready, S::Ready, false, true, D::Wanted, false, false},
        {S::Failed, S::Ready, S::Absent, false, true, D::General, false, false},
        // A frame that built one already builds nothing more.
        {S::Absent, S::Ready, S::Ready, false, false, D::General, false, false},
        {S::Absent, S::Absent, S::Ready, true, false, D::Previous, false, false},
    };
    for (const Case& c : cases) {
        const kt::DrawPlan p = kt::planDraw(c.wanted, c.general, c.previous, c.background, c.mayBuild);
        const std::string what = std::string("wanted ") + name(c.wanted) + ", general " + name(c.general) +
                                 ", previous " + name(c.previous) + (c.background ? ", background" : "") +
                                 (c.mayBuild ? "" : ", built one");
        EXPECT_EQ(p.draw, c.draw) << what;
        EXPECT_EQ(p.buildWanted, c.buildWanted) << what;
        EXPECT_EQ(p.buildGeneral, c.buildGeneral) << what;
        // Never more than one build in a frame without background builds.
        if (!c.background) {
            EXPECT_LE((int)p.buildWanted + (int)p.buildGeneral, 1) << what;
        }
    }
}

const char* const kVertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";

// Variants of a tiny program: "OK" links, anything else names an undeclared
// function in the fragment stage.
bool tinySources(const kt::ShaderDefines& defines, kt::ProgramSources& out) {
    out.name = "tiny";
    out.vertex = kVertex;
    out.fragment =
        "#version 410 core\n" + defines.text() +
        "out vec4 fragColor;\n"
        "void main() {\n#ifdef OK\n fragColor = vec4(1.0);\n#else\n fragColor = missing();\n#endif\n}\n";
    return true;
}

TEST(ProgramVariantsInTheBackground, ABuildIsDrawnWithOnlyOnceCompleteAndAFailureIsLoggedOnce) {
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    kt::ProgramVariants variants(tinySources);
    const kt::ShaderDefines good = kt::ShaderDefines().define("OK", 1);
    const kt::ShaderDefines bad = kt::ShaderDefines().define("BROKEN", 1);
    LogCapture log;

    variants.start(good);
    variants.start(bad);
    EXPECT_EQ(variants.buildsBegun(), 2u);
    EXPECT_EQ(variants.state(good), kt::ProgramState::Building);
    EXPECT_EQ(variants.ready(good), nullptr); // begun, not yet taken into use
    EXPECT_TRUE(log.lines().empty());         // no status asked for yet
    for (int polls = 0; polls < 1000 && (variants.state(good) == kt::ProgramState::Building ||
                                         variants.state(bad) == kt::ProgramState::Building);
         ++polls)
        variants.poll();
    ASSERT_EQ(variants.state(good), kt::ProgramState::Ready);
    ASSERT_NE(variants.ready(good), nullptr);
    EXPECT_TRUE(glIsProgram(variants.ready(good)->id));
    EXPECT_EQ(variants.state(bad), kt::ProgramState::Failed);
    const std::vector<std::string> logged = log.lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Quarnix shader 'tiny' failed"), std::string::npos) << logged[0];

    // A failed variant is neither begun again nor logged again.
    variants.start(bad);
    variants.poll();
    EXPECT_EQ(variants.get(bad), nullptr);
    EXPECT_EQ(variants.buildsBegun(), 2u);
    EXPECT_EQ(log.lines().size(), 1u);
    // get() waits for a begun build.
    const kt::ShaderDefines other = kt::ShaderDefines().define("OK", 2);
    variants.start(other);
    ASSERT_NE(variants.get(other), nullptr);
    EXPECT_EQ(variants.builtCount(), 2u);
    variants.release();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
} // namespace kt::test
