// The two shipped libraries, loaded with dlopen and driven only through
// their exported plugMain, as a host sees them.
#include "fonts/catalogue/catalogue.h"
#include "tests/common/common.h"
#include "tests/plugin/gl_target.h"
#include "tests/plugin/host.h"
#include "tools/plugin_library.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kt::test {
namespace {

struct Library {
    std::string path;
    PluginLibrary loader;
    void* handle = nullptr;
    Host host;
};

// Loaded once per process and kept, as a host keeps its plugins (the list
// too, so the leak checker sees the libraries as still held at exit).
const Library& library(const std::string& name) {
    static std::vector<Library*>& loaded = *new std::vector<Library*>();
    for (Library* l : loaded)
        if (l->path == pluginPath(name)) return *l;
    auto* l = new Library();
    l->path = pluginPath(name);
    l->loader.open(l->path);
    l->handle = l->loader.handle();
    l->host.plugMain = l->loader.plugMain();
    loaded.push_back(l);
    return *l;
}

const char* const kDescription = "Zelto Typography - kinetic typography: 29 styles (tunnels, ribbons, cube, "
                                 "sphere, floor...), any font, audio react, whole output or every slice.";

// The effect build's parameter list: name, type, group. The source build
// is the same list without "Video".
struct Param {
    const char* name;
    FFUInt32 type;
    const char* group;
};
const std::vector<Param>& effectParams() {
    static const std::vector<Param> list = {
        {"Text", FF_TYPE_TEXT, "Text"},
        {"Font", FF_TYPE_OPTION, "Text"},
        {"Font Style", FF_TYPE_OPTION, "Text"},
        {"Letter Space", FF_TYPE_STANDARD, "Text"},
        {"Style", FF_TYPE_OPTION, "Style"},
        {"Speed", FF_TYPE_STANDARD, "Style"},
        {"Rows", FF_TYPE_STANDARD, "Style"},
        {"Text Width", FF_TYPE_STANDARD, "Style"},
        {"Gap", FF_TYPE_STANDARD, "Style"},
        {"Warp", FF_TYPE_STANDARD, "Style"},
        {"Twist", FF_TYPE_STANDARD, "Style"},
        {"Angle", FF_TYPE_STANDARD, "Style"},
        {"Time Rate", FF_TYPE_STANDARD, "Style"},
        {"Restart", FF_TYPE_EVENT, "Style"},
        {"Row Gap", FF_TYPE_STANDARD, "Layout"},
        {"Text Span", FF_TYPE_STANDARD, "Layout"},
        {"Text Fill", FF_TYPE_STANDARD, "Layout"},
        {"Alternate", FF_TYPE_BOOLEAN, "Layout"},
        {"Color Mode", FF_TYPE_OPTION, "Color"},
        {"Foreground", FF_TYPE_RED, "Color"},
        {"Foreground G", FF_TYPE_GREEN, "Color"},
        {"Foreground B", FF_TYPE_BLUE, "Color"},
        {"Foreground A", FF_TYPE_ALPHA, "Color"},
        {"Background", FF_TYPE_RED, "Color"},
        {"Background G", FF_TYPE_GREEN, "Color"},
        {"Background B", FF_TYPE_BLUE, "Color"},
        {"Background A", FF_TYPE_ALPHA, "Color"},
        {"Color 2", FF_TYPE_RED, "Color"},
        {"Color 2 G", FF_TYPE_GREEN, "Color"},
        {"Color 2 B", FF_TYPE_BLUE, "Color"},
        {"Color 2 A", FF_TYPE_ALPHA, "Color"},
        {"Invert", FF_TYPE_BOOLEAN, "Color"},
        {"Video", FF_TYPE_OPTION, "Color"},
        {"Audio React", FF_TYPE_STANDARD, "Audio"},
        {"Audio", FF_TYPE_BUFFER, "Audio"},
        {"Area", FF_TYPE_OPTION, "Slices"},
        {"Fit Direction", FF_TYPE_BOOLEAN, "Slices"},
        {"Slices", FF_TYPE_TEXT, "Slices"},
        {"Setup", FF_TYPE_TEXT, "Slices"},
        {"Emoji", FF_TYPE_OPTION, "Emoji"},
        {"Weight", FF_TYPE_STANDARD, "Weight"},
        {"Weight React", FF_TYPE_STANDARD, "Weight"},
    };
    return list;
}

std::vector<Param> expectedParams(bool effect) {
    std::vector<Param> list = effectParams();
    if (!effect)
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const Param& p) { return std::string(p.name) == "Video"; }),
                   list.end());
    return list;
}

// Index of a parameter by name, through the host calls.
FFUInt32 indexOf(const Host& host, const std::string& name) {
    for (FFUInt32 i = 0; i < host.paramCount(); ++i)
        if (host.name(i) == name) return i;
    ADD_FAILURE() << "no parameter " << name;
    return 0xFFFFFFFFu;
}

// Defined symbols the library exports, read from its dynamic symbol table.
std::set<std::string> exportedSymbols(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff);
    for (int s = 0; s < eh->e_shnum; ++s) {
        if (sections[s].sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr& strtab = sections[sections[s].sh_link];
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[s].sh_offset);
        const size_t count = sections[s].sh_size / sizeof(Elf64_Sym);
        for (size_t i = 0; i < count; ++i) {
            const Elf64_Sym& sym = syms[i];
            const int bind = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            names.insert(bytes.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return names;
}

class PluginLibrary : public ::testing::TestWithParam<bool> {
protected:
    bool effect() const { return GetParam(); }
    const Host& host() const {
        const Library& lib = library(effect() ? "glyphwave" : "typography");
        EXPECT_NE(lib.handle, nullptr) << lib.loader.loaderError();
        EXPECT_NE(lib.host.plugMain, nullptr);
        return lib.host;
    }
};

TEST_P(PluginLibrary, ExportsExactlyTheTwoEntryPoints) {
    host();
    EXPECT_EQ(exportedSymbols(pluginPath(effect() ? "glyphwave" : "typography")),
              (std::set<std::string>{"plugMain", "SetLogCallback"}));
}

TEST_P(PluginLibrary, ReportsItsIdentity) {
    const Host& h = host();
    if (!h.plugMain) return;
    auto* info = static_cast<const PluginInfoStruct*>(h.num(FF_GET_INFO).PointerValue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->PluginUniqueID, 4), effect() ? "KTY2" : "KTY1");
    EXPECT_EQ(std::string(info->PluginName, 16), "Zelto Typography");
    EXPECT_EQ(info->PluginType, effect() ? FF_EFFECT : FF_SOURCE);
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    auto* ext = static_cast<const PluginExtendedInfoStruct*>(h.num(FF_GET_EXTENDED_INFO).PointerValue);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->PluginMajorVersion, 1u);
    EXPECT_EQ(ext->PluginMinorVersion, 0u);
    EXPECT_STREQ(ext->Description, kDescription);
    ASSERT_NE(ext->About, nullptr);
    EXPECT_GT(std::string(ext->About).size(), 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(h.num(FF_INITIALISE).UIntValue, FF_FAIL);
    EXPECT_EQ(h.num(FF_INITIALISE_V2).UIntValue, FF_SUCCESS);
}

TEST_P(PluginLibrary, ListsEveryParameterInGroupOrder) {
    const Host& h = host();
    if (!h.plugMain) return;
    const std::vector<Param> expected = expectedParams(effect());
    ASSERT_EQ(h.paramCount(), effect() ? 42u : 41u);
    ASSERT_EQ(expected.size(), h.paramCount());
    for (FFUInt32 i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(h.name(i), expected[i].name);
        EXPECT_EQ(h.type(i), expected[i].type);
        EXPECT_EQ(h.group(i), expected[i].group);
    }
    // Groups come in one run each, in this order, and none is empty.
    std::vector<std::string> runs;
    for (FFUInt32 i = 0; i < h.paramCount(); ++i)
        if (runs.empty() || runs.back() != h.group(i)) runs.push_back(h.group(i));
    EXPECT_EQ(runs, (std::vector<std::string>{"Text", "Style", "Layout", "Color", "Audio", "Slices", "Emoji",
                                              "Weight"}));
}

TEST_P(PluginLibrary, ReportsRealDefaultsRangesAndOptions) {
    const Host& h = host();
    if (!h.plugMain) return;
    struct Numeric {
        const char* name;
        float def, min, max;
    };
    const Numeric numbers[] = {
        {"Letter Space", 0.f, -0.3f, 2.f}, {"Speed", 1.f, -10.f, 10.f},
        {"Rows", 13.f, 1.f, 60.f},         {"Text Width", 1.5f, 0.2f, 5.f},
        {"Gap", 0.15f, 0.f, 4.f},          {"Warp", 0.5f, 0.f, 2.f},
        {"Twist", 0.3f, 0.f, 1.f},         {"Angle", 0.f, -180.f, 180.f},
        {"Time Rate", 1.f, 0.f, 8.f},      {"Row Gap", 0.15f, 0.f, 2.f},
        {"Text Span", 1.f, 0.05f, 1.f},    {"Text Fill", 1.f, 0.f, 1.f},
        {"Alternate", 1.f, 0.f, 1.f},      {"Foreground", 1.f, 0.f, 1.f},
        {"Foreground G", 0.92f, 0.f, 1.f}, {"Foreground B", 0.f, 0.f, 1.f},
        {"Foreground A", 1.f, 0.f, 1.f},   {"Background A", effect() ? 0.f : 1.f, 0.f, 1.f},
        {"Color 2 A", 1.f, 0.f, 1.f},      {"Invert", 0.f, 0.f, 1.f},
        {"Audio React", 0.f, 0.f, 1.f},    {"Fit Direction", 1.f, 0.f, 1.f},
        {"Weight", 0.f, -1.f, 1.f},        {"Weight React", 0.f, 0.f, 1.f},
    };
    for (const Numeric& n : numbers) {
        SCOPED_TRACE(n.name);
        FFUInt32 i = indexOf(h, n.name);
        EXPECT_EQ(h.defaultValue(i), n.def);
        RangeStruct r = h.range(i);
        EXPECT_EQ(r.min, n.min);
        EXPECT_EQ(r.max, n.max);
    }

    struct Option {
        const char* name;
        std::vector<std::string> labels; // empty: checked separately
        float def;
    };
    std::vector<Option> options = {
        {"Font Style", {"Regular", "Bold", "Italic", "Bold Italic"}, 1.f},
        {"Color Mode", {"Solid", "Alternate Rows", "Rainbow", "Gradient"}, 0.f},
        {"Area", {"Full Output", "Each Slice"}, 0.f},
        {"Emoji", {"Own Colours", "Text Colour"}, 0.f},
        {"Style",
         {"Rows Wave", "Tunnel",     "Ribbons", "Cylinder",        "Square Tunnel", "Cube",
          "Bulge",     "Diagonal",   "Rings",   "Tangled Ribbons", "Sphere",        "Swirl",
          "Floor",     "Tilt Plane", "Kaleido", "Frames",          "Spiral",        "Ring Ribbon",
          "Vertical",  "Rows",       "Zoom",    "Twist",           "Bounce",        "Flip",
          "Spin",      "Stretch",    "Ripple",  "Glitch",          "Checker"},
         0.f},
    };
    if (effect()) options.push_back({"Video", {"Off", "Background", "Text Fill", "Cut Out"}, 1.f});
    for (const Option& o : options) {
        SCOPED_TRACE(o.name);
        FFUInt32 i = indexOf(h, o.name);
        EXPECT_EQ(h.defaultValue(i), o.def);
        ASSERT_EQ(h.elementCount(i), o.labels.size());
        for (FFUInt32 e = 0; e < o.labels.size(); ++e) {
            EXPECT_EQ(h.elementName(i, e), o.labels[e]);
            EXPECT_EQ(h.elementValue(i, e), (float)e);
        }
        EXPECT_EQ(h.range(i).max, (float)(o.labels.size() - 1));
    }

    // "Font" lists the catalogue's families (or one placeholder at value 0)
    // with the families' identifiers as values, and defaults to the first
    // preferred family found.
    const FFUInt32 font = indexOf(h, "Font");
    const std::vector<fonts::FontFamily>& families = fonts::families();
    std::vector<std::string> names;
    for (const fonts::FontFamily& f : families) names.push_back(f.name);
    const std::vector<float> values = fonts::familyValuesOfCatalogue().values;
    const FFUInt32 labels = h.elementCount(font);
    ASSERT_EQ(labels, families.empty() ? 1u : families.size());
    for (FFUInt32 e = 0; e < labels; ++e) {
        EXPECT_EQ(h.elementName(font, e), families.empty() ? "(no fonts found)" : families[e].name);
        EXPECT_EQ(h.elementValue(font, e), families.empty() ? 0.f : values[e]);
    }
    // Its range holds every identifier and every position, so a host that
    // keeps values within the declared range keeps every family.
    const RangeStruct fontRange = h.range(font);
    EXPECT_EQ(fontRange.min, 0.f);
    EXPECT_EQ(fontRange.max,
              std::max((float)(labels - 1),
                       values.empty() ? 0.f : *std::max_element(values.begin(), values.end())));
    // Identifiers saved by earlier versions (2^23 .. 2^24) lie inside it too.
    EXPECT_GE(fontRange.max, families.empty() ? 0.f : 16777216.f);
    const int32_t preferred =
        fonts::findFirstFamily({"Arial Black", "Impact", "Helvetica Neue", "Arial", "DejaVu Sans"});
    EXPECT_EQ(h.defaultValue(font), families.empty() ? 0.f : values[(size_t)std::max(0, preferred)]);

    const FFUInt32 audio = indexOf(h, "Audio");
    EXPECT_EQ(h.num(FF_GET_PARAMETER_USAGE, audio).UIntValue, FF_USAGE_FFT);
    EXPECT_EQ(h.elementCount(audio), 32u);
    EXPECT_EQ(h.defaultText(indexOf(h, "Text")), "Morvo");
    EXPECT_EQ(h.defaultText(indexOf(h, "Slices")), "all");
    EXPECT_EQ(h.defaultText(indexOf(h, "Setup")), "");
    // The effect asks the host for its one video input; the source for none.
    const FFUInt32 inputs = effect() ? 1u : 0u;
    EXPECT_EQ(h.num(FF_GET_PLUGIN_CAPS, FF_CAP_MINIMUM_INPUT_FRAMES).UIntValue, inputs);
    EXPECT_EQ(h.num(FF_GET_PLUGIN_CAPS, FF_CAP_MAXIMUM_INPUT_FRAMES).UIntValue, inputs);
}

TEST_P(PluginLibrary, DrawsTheFirstPassAndHandsTheContextBack) {
    const Host& h = host();
    if (!h.plugMain) return;
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    FFInstanceID id = h.instantiate(3, 2);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(h.display(id, indexOf(h, "Rows")), "13.000");
    EXPECT_EQ(h.display(id, indexOf(h, "Font Style")), "Bold");
    EXPECT_EQ(h.display(id, indexOf(h, "Style")), "Rows Wave");
    EXPECT_EQ(h.display(id, indexOf(h, "Text")), "Morvo");
    EXPECT_EQ(h.display(id, indexOf(h, "Alternate")), "1.000");
    EXPECT_EQ(h.num(FF_GET_INPUT_STATUS, 0, id).UIntValue, effect() ? FF_INPUT_INUSE : FF_FAIL);

    // A text without ink over a transparent background: what stays visible
    // is the first pass alone.
    ASSERT_EQ(h.setText(id, indexOf(h, "Text"), ""), FF_SUCCESS);
    ASSERT_EQ(h.setFloat(id, indexOf(h, "Background A"), 0.f), FF_SUCCESS);

    GlTarget target(3, 2);
    target.fill(Rgba{9, 9, 9, 9});
    HostTexture input(3, 2, 4, 4, Rgba{255, 0, 0, 255});
    FFGLTextureStruct* inputs[1] = {&input.desc};
    ProcessOpenGLStruct withInput{1, inputs, target.fbo};
    ProcessOpenGLStruct withoutInput{0, nullptr, target.fbo};

    // Only the effect needs its input.
    EXPECT_EQ(h.ptr(FF_PROCESS_OPENGL, &withoutInput, id).UIntValue, effect() ? FF_FAIL : FF_SUCCESS);
    target.fill(Rgba{9, 9, 9, 9});
    ASSERT_EQ(h.ptr(FF_PROCESS_OPENGL, &withInput, id).UIntValue, FF_SUCCESS);
    const std::vector<Rgba> pixels = target.read();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const Rgba want = effect() ? HostTexture::usedColour(x, y) : Rgba{0, 0, 0, 0};
            EXPECT_EQ(pixels[(size_t)(y * 3 + x)], want) << "pixel " << x << "," << y;
        }

    GLint program = -1, fbo = -1, vao = -1, unit = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(fbo, (GLint)target.fbo);
    EXPECT_EQ(vao, 0);
    EXPECT_EQ(unit, GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    EXPECT_EQ(h.num(FF_DEINSTANTIATE_GL, 0, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(h.ptr(FF_PROCESS_OPENGL, &withInput, id).UIntValue, FF_FAIL);
}

// --- host call orders ------------------------------------------------------------
//
// Real hosts call in other orders than the reference one. Each order below
// runs through plugMain with real GL, and every instance must keep drawing
// its text: the default yellow letters, made large with "Rows" at 3.

// One drawing instance with its own output (and input video for the effect).
struct Drawing {
    const Host& host;
    bool effect;
    int width, height;
    FFInstanceID id = nullptr;
    GlTarget target;
    HostTexture input;

    Drawing(const Host& h, bool isEffect, int w, int ht)
        : host(h), effect(isEffect), width(w), height(ht), target(w, ht),
          input(w, ht, w + 32, ht + 32, Rgba{}) {
        id = host.instantiate((FFUInt32)w, (FFUInt32)ht);
        if (id) host.setFloat(id, indexOf(host, "Rows"), 3.f);
    }
    ~Drawing() {
        if (id) host.num(FF_DEINSTANTIATE_GL, 0, id);
    }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    FFUInt32 frame() {
        FFGLTextureStruct* inputs[1] = {&input.desc};
        ProcessOpenGLStruct s{effect ? 1u : 0u, effect ? inputs : nullptr, target.fbo};
        return host.ptr(FF_PROCESS_OPENGL, &s, id).UIntValue;
    }
    // Pixels of the default text colour (yellow, over blue-ish video or black).
    int textPixels() const {
        int n = 0;
        for (const Rgba& p : target.read())
            if (p.r > 240 && p.g > 220 && p.b < 15 && p.a == 255) ++n;
        return n;
    }
    bool showsText() const { return textPixels() > width * height / 50; }
    // Frames until the text is on screen (the strip is built in the
    // background); false on a failed frame or after a minute.
    bool drawUntilText() {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (frame() != FF_SUCCESS) return false;
            if (showsText()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void release() {
        if (id) {
            EXPECT_EQ(host.num(FF_DEINSTANTIATE_GL, 0, id).UIntValue, FF_SUCCESS);
        }
        id = nullptr;
    }
};

// FF_SET_TIME as hosts send it: a pointer to seconds, a pointer to
// milliseconds, the raw bits of a float where the pointer belongs, nothing.
void sendTimes(const Host& h, FFInstanceID id, double seconds) {
    double ms = seconds * 1000.0;
    const uint64_t rawFloat = kUpperGarbage | bitsOf((float)seconds + 1.f);
    FFMixed raw;
    std::memcpy(&raw, &rawFloat, sizeof raw);
    EXPECT_EQ(h.ptr(FF_SET_TIME, &seconds, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(h.ptr(FF_SET_TIME, &ms, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(h.call(FF_SET_TIME, raw, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(h.ptr(FF_SET_TIME, nullptr, id).UIntValue, FF_SUCCESS);
}

// Initialise only after instantiating, draw before any time is set, then
// pass the time as raw float bits: the argument is never read.
TEST_P(PluginLibrary, DrawsWhenInitialisedLateAndGivenTimeAsRawBits) {
    const Host& h = host();
    if (!h.plugMain) return;
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    EXPECT_EQ(h.num(FF_GET_PLUGIN_CAPS, FF_CAP_SET_TIME).UIntValue, FF_FALSE)
        << "the host's time is not wanted";
    Drawing d(h, effect(), 160, 90);
    ASSERT_NE(d.id, nullptr);
    ASSERT_TRUE(d.drawUntilText()) << "no time was ever set";
    EXPECT_EQ(h.num(FF_INITIALISE_V2).UIntValue, FF_SUCCESS);
    for (int i = 0; i < 5; ++i) {
        sendTimes(h, d.id, 1000.0 + i / 60.0);
        ASSERT_EQ(d.frame(), FF_SUCCESS);
    }
    EXPECT_TRUE(d.showsText());
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A host that deinitialises the library at every instance's teardown while
// other instances still live, and keeps the default-text pointers it read at
// load; one instance is created and never drawn.
TEST_P(PluginLibrary, KeepsDrawingWhenDeinitialisedAtEveryTeardown) {
    const Host& h = host();
    if (!h.plugMain) return;
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    EXPECT_EQ(h.num(FF_INITIALISE_V2).UIntValue, FF_SUCCESS);
    const char* textDefault =
        static_cast<const char*>(h.num(FF_GET_PARAMETER_DEFAULT, indexOf(h, "Text")).PointerValue);
    const char* rowsName =
        static_cast<const char*>(h.num(FF_GET_PARAMETER_NAME, indexOf(h, "Rows")).PointerValue);
    ASSERT_NE(textDefault, nullptr);
    ASSERT_NE(rowsName, nullptr);

    auto first = std::make_unique<Drawing>(h, effect(), 128, 72);
    Drawing second(h, effect(), 96, 96);
    auto neverDrawn = std::make_unique<Drawing>(h, effect(), 64, 48);
    ASSERT_NE(first->id, nullptr);
    ASSERT_NE(second.id, nullptr);
    ASSERT_NE(neverDrawn->id, nullptr);
    ASSERT_TRUE(first->drawUntilText());
    ASSERT_TRUE(second.drawUntilText());

    for (std::unique_ptr<Drawing>* gone : {&first, &neverDrawn}) {
        (*gone)->release();
        EXPECT_EQ(h.num(FF_DEINITIALISE).UIntValue, FF_SUCCESS);
        gone->reset();
        // The texts the host kept are still there (a use after free under
        // the sanitizers otherwise) and the survivor draws on.
        EXPECT_STREQ(textDefault, "Morvo");
        EXPECT_STREQ(rowsName, "Rows");
        for (int i = 0; i < 3; ++i) ASSERT_EQ(second.frame(), FF_SUCCESS);
        EXPECT_TRUE(second.showsText());
    }
    // Descriptions and new instances work after the deinitialisations.
    EXPECT_EQ(h.paramCount(), expectedParams(effect()).size());
    Drawing third(h, effect(), 80, 60);
    ASSERT_NE(third.id, nullptr);
    EXPECT_TRUE(third.drawUntilText());
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A host instantiates some time after loading the library: the default text
// was built ahead at every strip size when the library was initialised, so a
// new instance's very first frame shows it, whatever its output size.
TEST_P(PluginLibrary, NewInstancesShowTheDefaultTextInTheirFirstFrame) {
    const Host& h = host();
    if (!h.plugMain) return;
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    EXPECT_EQ(h.num(FF_INITIALISE_V2).UIntValue, FF_SUCCESS);
    {
        // The worker serves its jobs in order, the build ahead first: once
        // this instance's text has arrived, every size is ready.
        Drawing probe(h, effect(), 64, 48);
        ASSERT_TRUE(probe.drawUntilText());
    }
    for (const auto& [w, ht] : {std::pair{160, 90}, std::pair{640, 360}, std::pair{1280, 720}}) {
        Drawing d(h, effect(), w, ht);
        ASSERT_NE(d.id, nullptr);
        ASSERT_EQ(d.frame(), FF_SUCCESS);
        EXPECT_TRUE(d.showsText()) << w << "x" << ht << ": " << d.textPixels() << " text pixels";
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Several instances of both builds at different output sizes share one GL
// context, their frames interleaved; one is resized on the way.
TEST(HostCallOrders, InstancesOfBothBuildsAtDifferentSizesInOneContext) {
    const Host& effect = library("glyphwave").host;
    const Host& source = library("typography").host;
    ASSERT_NE(effect.plugMain, nullptr);
    ASSERT_NE(source.plugMain, nullptr);
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    std::vector<std::unique_ptr<Drawing>> all;
    all.push_back(std::make_unique<Drawing>(effect, true, 160, 90));
    all.push_back(std::make_unique<Drawing>(source, false, 200, 120));
    all.push_back(std::make_unique<Drawing>(effect, true, 90, 160));
    all.push_back(std::make_unique<Drawing>(source, false, 64, 64));
    for (auto& d : all) ASSERT_NE(d->id, nullptr);
    // Round robin until every instance shows its text.
    const auto start = std::chrono::steady_clock::now();
    auto allShowText = [&] {
        bool every = true;
        for (auto& d : all) {
            EXPECT_EQ(d->frame(), FF_SUCCESS);
            every = d->showsText() && every;
        }
        return every;
    };
    while (!allShowText() && std::chrono::steady_clock::now() - start < std::chrono::seconds(90))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& d : all) EXPECT_TRUE(d->showsText()) << d->width << "x" << d->height;

    // The host changes one output's size: that instance follows, the others
    // keep theirs.
    Drawing& resized = *all[1];
    resized.target.release();
    resized.target.create(150, 150);
    resized.width = resized.height = 150;
    FFGLViewportStruct vp{0, 0, 150, 150};
    ASSERT_EQ(source.ptr(FF_RESIZE, &vp, resized.id).UIntValue, FF_SUCCESS);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const auto again = std::chrono::steady_clock::now();
    while (!allShowText() && std::chrono::steady_clock::now() - again < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& d : all) EXPECT_TRUE(d->showsText()) << d->width << "x" << d->height;
    all.clear();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A host that unloads a library and loads it again in the same process. The
// library's worker threads run inside it, so it stays mapped after the
// unload and the second load finds it as it was. A copy of the file is used,
// so that the loads here are the only references to it.
TEST(HostCallOrders, UnloadAndReloadInOneProcess) {
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    const std::string copy = makeTempDir("unload") + "/glyphwave-copy" + KT_PLUGIN_SUFFIX;
    std::filesystem::copy_file(pluginPath("glyphwave"), copy);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first load" : "second load");
        std::string error;
        void* lib = kt::platform::loadLibrary(copy, error);
        ASSERT_NE(lib, nullptr) << error;
        Host h{reinterpret_cast<FFPlugMainFunc>(kt::platform::librarySymbol(lib, "plugMain"))};
        ASSERT_NE(h.plugMain, nullptr);
        ASSERT_EQ(h.num(FF_INITIALISE_V2).UIntValue, FF_SUCCESS);
        {
            Drawing d(h, true, 120, 68);
            ASSERT_NE(d.id, nullptr);
            EXPECT_TRUE(d.drawUntilText());
            // A new text leaves a strip build running in the background
            // while the host tears everything down and unloads.
            h.setText(d.id, indexOf(h, "Text"), "unloaded while building");
            ASSERT_EQ(d.frame(), FF_SUCCESS);
        }
        EXPECT_EQ(h.num(FF_DEINITIALISE).UIntValue, FF_SUCCESS);
        ASSERT_TRUE(kt::platform::unloadLibrary(lib));
        EXPECT_TRUE(kt::platform::libraryIsMapped(copy))
            << "the library was unmapped although its worker threads live in it";
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, PluginLibrary, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Effect" : "Source";
                         });

} // namespace
} // namespace kt::test
