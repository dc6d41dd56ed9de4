// Every program the plugin can build, assembled by its own code, checked
// with the Khronos reference compiler (glslangValidator) as GLSL 4.10 core:
// each distinct stage text compiled, and vertex and fragment stage linked.
// Drivers differ in what they let through; the reference compiler accepts
// only what the language allows. Its link step does not compare the stages'
// interfaces, so every fragment input is checked here against the vertex
// stage's outputs: name, type and interpolation.
#include "gpu/gl.h"
#include "gpu/program_variants.h"
#include "tests/common/common.h"
#include "typography/frame.h"
#include "typography/styles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Program {
    std::string name, vertex, fragment;
};

// The text program in every variant the code can ask for (every style and
// the background alone, every colour mode and fill, every video read,
// strip read and way of choosing the mip level, with and without the colour
// glyphs' image), the ribbon program in both its variants and the copy
// program.
std::vector<Program> everyProgram() {
    std::vector<Program> out;
    std::set<std::string> keys;
    for (int32_t style = -1; style < kt::kStyleCount; ++style)
        for (int colour = -1; colour <= 3; ++colour)
            for (bool outline : {true, false})
                for (bool glyphs : {false, true})
                    for (const kt::TextVariant& v :
                         kt::textVariantsOf(style, kt::isAffineStyle(style),
                                            {kt::kVideoNone, kt::kVideoSampled, kt::kVideoFetched}, colour,
                                            outline, glyphs)) {
                        const kt::ShaderDefines defines = kt::textProgramVariant(v);
                        if (!keys.insert(defines.text()).second) continue;
                        kt::ProgramSources s;
                        EXPECT_TRUE(kt::textProgramSources(defines, s));
                        out.push_back({defines.text(), s.vertex, s.fragment});
                    }
    for (bool glyphs : {false, true}) {
        kt::ProgramSources ribbon;
        const kt::ShaderDefines defines = kt::ribbonProgramVariant(glyphs);
        EXPECT_TRUE(kt::typographyProgramSources(defines, ribbon));
        out.push_back({"typography-ribbon " + defines.text(), ribbon.vertex, ribbon.fragment});
    }
    // kt::Base builds the copy program from these two pieces.
    out.push_back({"copy", kt::assembleShader({"fullscreen_vert"}), kt::assembleShader({"copy_frag"})});
    return out;
}

struct Varying {
    std::string type, interpolation;
};
using Interface = std::map<std::string, Varying>;

// The global `in` (or `out`) declarations of a preprocessed stage, without
// layout-qualified ones (vertex attributes) and without fragColor.
Interface stageInterface(const std::string& text, const std::string& direction) {
    Interface out;
    const std::regex declaration("^[ \\t]*(?:(flat|smooth|noperspective)[ \\t]+)?" + direction +
                                     "[ \\t]+(\\w+)[ \\t]+(\\w+)[ \\t]*;",
                                 std::regex::ECMAScript | std::regex::multiline);
    for (std::sregex_iterator it(text.begin(), text.end(), declaration, std::regex_constants::match_not_null),
         end;
         it != end; ++it) {
        const std::string interpolation = (*it)[1].matched ? (*it)[1].str() : "smooth";
        out[(*it)[3].str()] = {(*it)[2].str(), interpolation};
    }
    return out;
}

// What differs between the fragment stage's inputs and the vertex stage's
// outputs; empty when every input is matched.
std::string interfaceMismatch(const Interface& vertexOut, const Interface& fragmentIn) {
    std::string out;
    for (const auto& [name, in] : fragmentIn) {
        auto it = vertexOut.find(name);
        if (it == vertexOut.end())
            out += name + ": no vertex output; ";
        else if (it->second.type != in.type || it->second.interpolation != in.interpolation)
            out += name + ": " + in.interpolation + " " + in.type + " in, " + it->second.interpolation + " " +
                   it->second.type + " out; ";
    }
    return out;
}

std::string glslang() {
    const kt::test::CommandRun r = kt::test::runCommand("glslangValidator --version", true);
    return r.status == 0 ? "glslangValidator" : "";
}

// Runs command lines two at a time (the machine's cores), in order.
std::vector<kt::test::CommandRun> runAll(const std::vector<std::string>& commands) {
    std::vector<kt::test::CommandRun> results(commands.size());
    for (size_t i = 0; i < commands.size(); i += 2) {
        auto second =
            i + 1 < commands.size()
                ? std::async(std::launch::async, [&, i] { return kt::test::runCommand(commands[i + 1]); })
                : std::future<kt::test::CommandRun>();
        results[i] = kt::test::runCommand(commands[i]);
        if (second.valid()) results[i + 1] = second.get();
    }
    return results;
}

// The preprocessed text of each file, in order (glslangValidator -E prints
// them one after the other, each from its version line).
std::vector<std::string> preprocessed(const std::string& validator, const std::vector<std::string>& files) {
    std::vector<std::string> commands, texts;
    const size_t batch = 200;
    for (size_t i = 0; i < files.size(); i += batch) {
        std::string line = validator + " -E";
        for (size_t j = i; j < std::min(files.size(), i + batch); ++j) line += " " + files[j];
        commands.push_back(line);
    }
    for (const kt::test::CommandRun& r : runAll(commands)) {
        EXPECT_EQ(r.status, 0) << r.output.substr(0, 2000);
        const std::string marker = "#version 410 core";
        for (size_t at = r.output.find(marker); at != std::string::npos;) {
            const size_t next = r.output.find(marker, at + marker.size());
            texts.push_back(r.output.substr(at, next == std::string::npos ? std::string::npos : next - at));
            at = next;
        }
    }
    return texts;
}

TEST(ShaderInterface, TheCheckFindsAnInputWithoutItsOutput) {
    const Interface vertexOut = stageInterface("out vec2 vUV;\nflat out vec2 vSize;\n", "out");
    ASSERT_EQ(vertexOut.size(), 2u);
    EXPECT_EQ(interfaceMismatch(vertexOut, stageInterface("in vec2 vUV;\nflat in vec2 vSize;\n", "in")), "");
    EXPECT_NE(interfaceMismatch(vertexOut, stageInterface("flat in vec2 vUV;\n", "in")), "");
    EXPECT_NE(interfaceMismatch(vertexOut, stageInterface("flat in vec3 vSize;\n", "in")), "");
    EXPECT_NE(interfaceMismatch(vertexOut, stageInterface("in float vIdx;\n", "in")), "");
}

TEST(ShaderPortability, EveryProgramValidatesWithTheReferenceCompiler) {
    const std::string validator = glslang();
    KT_NEED(!validator.empty(), "glslangValidator (Debian glslang-tools)");
    const std::vector<Program> programs = everyProgram();
    ASSERT_GT(programs.size(), 2000u);

    // Each distinct stage text once, in files glslang names by extension.
    const std::string dir = kt::test::makeTempDir("glsl");
    std::map<std::string, std::string> vertexFiles, fragmentFiles; // text -> file
    std::vector<std::pair<std::string, std::string>> pairs;        // vertex file, fragment file
    std::vector<std::string> files;
    auto fileOf = [&](std::map<std::string, std::string>& known, const std::string& text, const char* ext) {
        auto it = known.find(text);
        if (it != known.end()) return it->second;
        const std::string path = dir + "/s" + std::to_string(files.size()) + ext;
        EXPECT_TRUE(kt::test::writeBytes(path, text));
        files.push_back(path);
        return known[text] = path;
    };
    for (const Program& p : programs) {
        ASSERT_FALSE(p.vertex.empty() || p.fragment.empty()) << p.name;
        pairs.emplace_back(fileOf(vertexFiles, p.vertex, ".vert"),
                           fileOf(fragmentFiles, p.fragment, ".frag"));
    }
    EXPECT_EQ(fragmentFiles.size(), programs.size()); // every variant is a text of its own

    // Compiled, in batches of files per run.
    std::vector<std::string> commands;
    const size_t batch = 150;
    for (size_t i = 0; i < files.size(); i += batch) {
        std::string line = validator;
        for (size_t j = i; j < std::min(files.size(), i + batch); ++j) line += " " + files[j];
        commands.push_back(line);
    }
    for (const kt::test::CommandRun& r : runAll(commands)) EXPECT_EQ(r.status, 0) << r.output.substr(0, 4000);

    // The interfaces, from the preprocessed stages.
    const std::vector<std::string> texts = preprocessed(validator, files);
    ASSERT_EQ(texts.size(), files.size());
    std::map<std::string, Interface> outputs, inputs; // by file
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].ends_with(".vert"))
            outputs[files[i]] = stageInterface(texts[i], "out");
        else
            inputs[files[i]] = stageInterface(texts[i], "in");
    }
    // Linked: one pair for each vertex stage and fragment interface (the
    // link step reads the two stages' interfaces and entry points; the
    // stages themselves were compiled above), every pair's interface
    // compared here.
    std::set<std::string> linkedKinds;
    std::vector<std::string> links;
    int checked = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [vert, frag] = pairs[i];
        const Interface& in = inputs[frag];
        ASSERT_FALSE(in.empty()) << programs[i].name;
        EXPECT_EQ(interfaceMismatch(outputs[vert], in), "") << programs[i].name;
        ++checked;
        std::string kind = vert;
        for (const auto& [name, v] : in) kind += " " + v.interpolation + " " + v.type + " " + name;
        if (linkedKinds.insert(kind).second) links.push_back(validator + " -l " + vert + " " + frag);
    }
    EXPECT_EQ(checked, (int)programs.size());
    EXPECT_GE(links.size(), 3u); // text, ribbon and copy programs at least
    for (const kt::test::CommandRun& r : runAll(links)) EXPECT_EQ(r.status, 0) << r.output.substr(0, 4000);
}

} // namespace
