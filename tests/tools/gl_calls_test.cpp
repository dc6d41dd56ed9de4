// The plugin's GL calls as the host's counter sees them: steady frames ask
// the driver nothing and make a bounded number of calls, and the counter
// itself counts every entry point the plugin libraries import.
#include "fonts/catalogue/catalogue.h"
#include "support/log.h"
#include "tests/common/common.h"
#include "tools/gl_calls.h"
#include "tools/headless_gl.h"
#include "tools/hosted_plugin.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// The symbols a shared library imports (undefined in its dynamic symbol
// table), read from the ELF file; empty when it is no 64-bit ELF file.
std::vector<std::string> importedSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return out;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](size_t i) {
        Elf64_Shdr s{};
        const size_t at = header.e_shoff + i * header.e_shentsize;
        if (at + sizeof s <= bytes.size()) std::memcpy(&s, bytes.data() + at, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr names = section(symbols.sh_link);
        for (size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size &&
                                            at + sizeof(Elf64_Sym) <= bytes.size();
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, bytes.data() + at, sizeof sym);
            const size_t name = names.sh_offset + sym.st_name;
            if (sym.st_shndx == SHN_UNDEF && sym.st_name != 0 && name < bytes.size())
                out.emplace_back(bytes.data() + name);
        }
    }
    return out;
}

TEST(GlCallCounter, CountsEveryGlEntryPointThePluginsImport) {
    if (!kt::glCallCountingAvailable()) GTEST_SKIP() << "GL calls are counted on Linux only";
    const std::vector<std::string> counted = kt::countedGlEntryPoints();
    const std::set<std::string> known(counted.begin(), counted.end());
    for (const char* plugin : {"glyphwave", "typography"}) {
        const std::vector<std::string> imports = importedSymbols(kt::test::pluginPath(plugin));
        ASSERT_FALSE(imports.empty()) << plugin;
        int glImports = 0;
        for (const std::string& symbol : imports) {
            std::string entry;
            if (symbol.rfind("__glew", 0) == 0) // a GLEW function pointer
                entry = "gl" + symbol.substr(6);
            else if (symbol.rfind("gl", 0) == 0 && symbol.rfind("glew", 0) != 0) // libGL itself
                entry = symbol;
            if (entry.empty()) continue;
            ++glImports;
            EXPECT_EQ(known.count(entry), 1u) << plugin << " calls " << entry << ", which is not counted";
        }
        EXPECT_GT(glImports, 20) << plugin;
    }
}

TEST(GlCallCounter, QueriesAreTheCallsThatWaitForTheDriver) {
    const struct {
        const char* name;
        bool query;
    } cases[] = {
        {"glGetIntegerv", true},  {"glGetError", true},    {"glIsTexture", true},
        {"glIsSampler", true},    {"glGetStringi", true},  {"glCheckFramebufferStatus", true},
        {"glFinish", true},       {"glReadPixels", true},  {"glClientWaitSync", true},
        {"glBindTexture", false}, {"glUniform4fv", false}, {"glDrawArrays", false},
        {"glFlush", false},       {"glInvalidate", false}, {"glBindSampler", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kt::isGlQuery(c.name), c.query) << c.name;
}

// One plugin hosted at a small output with the animation frozen, so that
// every steady frame draws the same picture.
struct SteadyCase {
    const char* name;
    const char* plugin;
    std::vector<std::pair<const char*, const char*>> settings;
    // Calls per steady frame at most: half of what a frame made when it still
    // read the host's state back (83, 121 and 71 calls).
    uint64_t maxCalls;
    // The text has colour glyphs (emoji): its frames may make
    // kColourFrameCalls more.
    bool colourGlyphs = false;
};

// What drawing colour glyphs adds to a frame: the colour image's sampler
// bound (1 call) and its texture (2: the unit, the texture), "Emoji" sent
// (1), and that unit handed back (3: the unit, no texture, no sampler). A
// frame without them touches no third unit.
constexpr uint64_t kColourFrameCalls = 7;

void PrintTo(const SteadyCase& c, std::ostream* out) {
    *out << c.name;
}

// A tally as "name count" pairs, for messages.
std::string describe(const kt::GlCallTally& t) {
    std::string calls;
    for (const auto& [name, n] : t.byName) calls += " " + name + " " + std::to_string(n);
    return calls;
}

class SteadyFrames : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(SteadyFrames, AskTheDriverNothingAndMakeFewCalls) {
    KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
    if (!kt::glCallCountingAvailable()) GTEST_SKIP() << "GL calls are counted on Linux only";
    const SteadyCase& c = GetParam();
    if (c.colourGlyphs) {
        KT_NEED(kt::fonts::findFamily("Noto Color Emoji") >= 0, "Noto Color Emoji (fonts-noto-color-emoji)");
    }
    const uint64_t maxCalls = c.maxCalls + (c.colourGlyphs ? kColourFrameCalls : 0);
    constexpr int W = 96, H = 54;
    kt::HostedPlugin p;
    ASSERT_TRUE(p.load(kt::test::pluginPath(c.plugin))) << p.error();
    kt::HostFramebuffer target;
    ASSERT_TRUE(target.create(W, H));
    kt::HostInputTexture input;
    FFGLTextureStruct* video = nullptr;
    if (p.isEffect()) {
        std::vector<unsigned char> texels(128 * 64 * 4);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = (unsigned char)(i * 37 / 5);
        input.create(W, H, 128, 64, texels.data(), GL_LINEAR, GL_CLAMP_TO_EDGE);
        video = &input.desc;
    }
    ASSERT_TRUE(p.instantiate(W, H)) << p.error();
    ASSERT_TRUE(p.set("Speed", "0") && p.set("Time Rate", "0")) << p.error();
    for (const auto& [name, value] : c.settings) ASSERT_TRUE(p.set(name, value)) << p.error();

    std::vector<unsigned char> pixels;
    bool appeared = false;
    ASSERT_TRUE(p.drawUntilText(kt::steadySeconds(), target, video, nullptr, 30.0, pixels, appeared));
    ASSERT_TRUE(appeared);
    // The final picture: the programs that read colour glyphs built too.
    bool settled = false;
    ASSERT_TRUE(p.drawUntilSettled(1.0, target, video, nullptr, 60.0, pixels, settled)) << p.error();
    ASSERT_TRUE(settled);

    // Frames until the programs the frame wants are built (in the background
    // where the driver can) and the calls settle.
    p.countGlCalls = true;
    kt::takeGlCallTally();
    kt::GlCallTally last;
    int same = 0;
    for (int i = 0; i < 600 && same < 5; ++i) {
        ASSERT_TRUE(p.drawFrame(1.0, target, video));
        kt::GlCallTally t = kt::takeGlCallTally();
        same = t.calls == last.calls && t.queries == 0 ? same + 1 : 0;
        last = std::move(t);
    }
    ASSERT_EQ(same, 5) << "no five frames in a row without queries; the last one:" << describe(last);

    std::vector<unsigned char> first;
    target.read(first);
    for (int frame = 0; frame < 100; ++frame) {
        ASSERT_TRUE(p.drawFrame(1.0 + frame / 60.0, target, video));
        const kt::GlCallTally t = kt::takeGlCallTally();
        const std::string calls = describe(t);
        ASSERT_EQ(t.queries, 0u) << "frame " << frame << ":" << calls;
        ASSERT_LE(t.calls, maxCalls) << "frame " << frame << ":" << calls;
        // The colour image's unit is bound exactly in the frames that draw
        // colour glyphs (and handed back there).
        const auto samplers = t.byName.find("glBindSampler");
        ASSERT_NE(samplers, t.byName.end());
        ASSERT_EQ(samplers->second, c.colourGlyphs ? 6u : 4u) << "frame " << frame << ":" << calls;
        ASSERT_GT(t.calls, 10u) << "the counter sees the frame";
        target.read(pixels);
        ASSERT_EQ(pixels, first) << "frame " << frame << " differs from the first steady frame";
    }
    // The host's own reading back: no error, and the same picture drawn
    // without counting.
    p.countGlCalls = false;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    ASSERT_TRUE(p.drawFrame(3.0, target, video));
    target.read(pixels);
    EXPECT_EQ(pixels, first);
    p.close();
    input.release();
    target.release();
}

INSTANTIATE_TEST_SUITE_P(Builds, SteadyFrames,
                         ::testing::Values(SteadyCase{"EffectRowsWave", "glyphwave", {}, 41},
                                           SteadyCase{"EffectTangledRibbonsCutOut",
                                                      "glyphwave",
                                                      {{"Style", "Tangled Ribbons"}, {"Video", "Cut Out"}},
                                                      60},
                                           SteadyCase{"SourceDefault", "typography", {}, 35},
                                           SteadyCase{"SourceRingRibbonEachSlice",
                                                      "typography",
                                                      {{"Style", "Ring Ribbon"}, {"Area", "Each Slice"}},
                                                      60},
                                           SteadyCase{"EffectRowsWaveEmoji",
                                                      "glyphwave",
                                                      {{"Text", "PARTY \xF0\x9F\x94\xA5\xF0\x9F\x8E\x89"}},
                                                      41,
                                                      true},
                                           SteadyCase{"EffectTangledRibbonsCutOutEmoji",
                                                      "glyphwave",
                                                      {{"Style", "Tangled Ribbons"},
                                                       {"Video", "Cut Out"},
                                                       {"Text", "PARTY \xF0\x9F\x94\xA5\xF0\x9F\x8E\x89"}},
                                                      60,
                                                      true},
                                           SteadyCase{"SourceDefaultEmoji",
                                                      "typography",
                                                      {{"Text", "PARTY \xF0\x9F\x94\xA5\xF0\x9F\x8E\x89"}},
                                                      35,
                                                      true}),
                         [](const ::testing::TestParamInfo<SteadyCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
