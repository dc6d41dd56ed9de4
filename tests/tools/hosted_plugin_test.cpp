// The hosted-plugin helper that ktool, the benchmarks and the tests drive the
// plugins with: describing, setting by name as a user types it, drawing
// until the first text.
#include "fonts/catalogue/catalogue.h"
#include "support/log.h"
#include "tests/common/common.h"
#include "tools/headless_gl.h"
#include "tools/hosted_plugin.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

float valueOf(const kt::HostedPlugin& p, const std::string& name) {
    const kt::HostedParam* q = p.find(name);
    if (!q) return -1000.f;
    return p.getFloat(q->index);
}

TEST(HostedPlugin, LoadFailuresSayWhy) {
    kt::HostedPlugin p;
    EXPECT_FALSE(p.load(kt::test::makeTempDir("hosted") + "/missing.so"));
    EXPECT_NE(p.error().find("no plugin library"), std::string::npos) << p.error();
    kt::HostedPlugin q;
    EXPECT_FALSE(q.load(kt::test::sourceDir() + "/CMakeLists.txt"));
    EXPECT_NE(q.error().find("cannot load"), std::string::npos) << q.error();
}

TEST(HostedPlugin, DescribesBothBuilds) {
    for (bool effect : {true, false}) {
        kt::HostedPlugin p;
        ASSERT_TRUE(p.load(kt::test::pluginPath(effect ? "glyphwave" : "typography"))) << p.error();
        EXPECT_EQ(p.isEffect(), effect);
        EXPECT_EQ(p.minInputs(), effect ? 1u : 0u);
        EXPECT_EQ(p.params().size(), effect ? 42u : 41u);
        ASSERT_GE(p.params().size(), 3u);
        // Later parameters are appended, in the order they came.
        const std::vector<std::string> last = {p.params()[p.params().size() - 3].name,
                                               p.params()[p.params().size() - 2].name,
                                               p.params().back().name};
        EXPECT_EQ(last, (std::vector<std::string>{"Emoji", "Weight", "Weight React"}));
        EXPECT_EQ(p.find("Video") != nullptr, effect);
        const kt::HostedParam* style = p.find("  font STYLE ");
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->name, "Font Style");
        EXPECT_EQ(style->group, "Text");
        EXPECT_EQ(style->labels, (std::vector<std::string>{"Regular", "Bold", "Italic", "Bold Italic"}));
        const kt::HostedParam* rows = p.find("Rows");
        ASSERT_NE(rows, nullptr);
        EXPECT_TRUE(rows->hasRange);
        EXPECT_EQ(rows->range.min, 1.f);
        EXPECT_EQ(rows->range.max, 60.f);
        const kt::HostedParam* audio = p.find("Audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->usage, (FFUInt32)FF_USAGE_FFT);
        EXPECT_GT(audio->elements, 0u);
        // Colours are named by their first component only.
        EXPECT_NE(p.parameterNames().find("Foreground,"), std::string::npos);
        EXPECT_EQ(p.parameterNames().find("Foreground G"), std::string::npos);
    }
}

TEST(HostedPlugin, SetsByNameAndDrawsTheFirstText) {
    KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
    kt::HostedPlugin p;
    ASSERT_TRUE(p.load(kt::test::pluginPath("typography"))) << p.error();
    kt::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 32));
    ASSERT_TRUE(p.instantiate(64, 32)) << p.error();

    struct Case {
        const char* name;
        const char* value;
        bool asText;
        bool ok;
        const char* errorPart; // when refused
        const char* check;     // parameter read back when set
        float expected;
        bool noted; // the value reaches the plugin changed, and set() says so
    } cases[] = {
        {"style", "  TUNNEL ", false, true, "", "Style", 1.f, false},
        {"Style", "3", false, true, "", "Style", 3.f, false},
        {"Style", "Nonsense", false, false,
         "has no option 'Nonsense'; the 10 closest of its 29 options: ", "", 0, false},
        {"Alternate", "off", false, true, "", "Alternate", 0.f, false},
        {"Alternate", "maybe", false, false, "expects on/off", "", 0, false},
        {"Foreground", "#FF000080", false, true, "", "Foreground A", 128.f / 255.f, false},
        {"Foreground", "0.5,0.25,1", false, true, "", "Foreground G", 0.25f, false},
        {"Foreground", "1,2", false, false, "expects a colour, got '1,2'; colours are r,g,b[,a]", "", 0,
         false},
        {"Foreground", "2.5,0,0", false, false, "component above 1", "", 0, false},
        // Whole numbers up to 255 are a 0..255 colour; values past a range
        // reach the plugin clamped, as from a host.
        {"Foreground", "128,64,0", false, true, "", "Foreground G", 64.f / 255.f, true},
        {"Foreground", "0,-1,0.5", false, true, "", "Foreground G", 0.f, true},
        {"Rows", "500", false, true, "", "Rows", 60.f, true},
        {"Color Mode", "9", false, true, "", "Color Mode", 3.f, true},
        {"Rows", "7", false, true, "", "Rows", 7.f, false},
        {"Rows", "many", false, false, "expects a number", "", 0, false},
        {"Rows", "7", true, false, "not a text parameter", "", 0, false},
        {"Nonsense", "1", false, false, "no parameter 'Nonsense'; it has: Text, Font", "", 0, false},
        {"Speed", "0", false, true, "", "Speed", 0.f, false},
        {"Audio", "loud", false, false, "expects a level 0..1 for every band", "", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.set(c.name, c.value, c.asText), c.ok) << c.name << "=" << c.value;
        // A value changed on the way is said, once.
        EXPECT_EQ(p.notes().size(), c.noted ? 1u : 0u) << c.name << "=" << c.value;
        if (c.ok)
            EXPECT_FLOAT_EQ(valueOf(p, c.check), c.expected) << c.name << "=" << c.value;
        else
            EXPECT_NE(p.error().find(c.errorPart), std::string::npos) << p.error();
    }
    // A number on "Font" is an element value, set as a host restoring a
    // saved set sends it: a family's identifier, unclamped, or a position.
    const auto& families = kt::fonts::families();
    if (!families.empty()) {
        const float last = kt::fonts::familyValuesOfCatalogue().values.back();
        char number[32];
        std::snprintf(number, sizeof number, "%.0f", (double)last);
        ASSERT_TRUE(p.set("Font", number)) << p.error();
        EXPECT_TRUE(p.notes().empty());
        EXPECT_EQ(valueOf(p, "Font"), last);
        ASSERT_TRUE(p.set("Font", "0")) << p.error();
        EXPECT_EQ(valueOf(p, "Font"), 0.f);
    }
    ASSERT_TRUE(p.set("Text", "HI", true)) << p.error();
    ASSERT_TRUE(p.set("Style", "Rows Wave"));

    std::vector<unsigned char> pixels;
    bool appeared = false;
    ASSERT_TRUE(p.drawUntilText(kt::steadySeconds(), target, nullptr, nullptr, 20.0, pixels, appeared))
        << p.error();
    EXPECT_TRUE(appeared) << "the text appears over the transparent first pass";
    ASSERT_EQ(pixels.size(), 64u * 32u * 4u);
    EXPECT_TRUE(p.drawFrame(1.0, target, nullptr));

    // A spectrum level reaches the plugin in every frame: with "Audio React"
    // the text pulses larger while the bands are loud.
    ASSERT_TRUE(p.set("Audio React", "1"));
    ASSERT_TRUE(p.set("Time Rate", "0"));
    auto settled = [&](int frames) {
        for (int i = 0; i < frames; ++i) EXPECT_TRUE(p.drawFrame(1.0, target, nullptr));
        std::vector<unsigned char> picture;
        target.read(picture);
        return picture;
    };
    const std::vector<unsigned char> quiet = settled(10);
    ASSERT_TRUE(p.set("Audio", "1"));
    EXPECT_TRUE(p.notes().empty());
    EXPECT_NE(settled(10), quiet) << "the loud spectrum pulses the text";
    ASSERT_TRUE(p.set("Audio", "3"));
    EXPECT_EQ(p.notes().size(), 1u) << "a level past 1 is used as 1, and said";
    ASSERT_TRUE(p.set("Audio", "0"));
    // The level falls by 8 % a frame.
    EXPECT_EQ(settled(200), quiet) << "silence again";
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    p.close();
    EXPECT_EQ(p.instance(), nullptr);
    target.release();
}

} // namespace
