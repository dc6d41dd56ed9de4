// The text asset on a real headless GL context: one job per changed request,
// coalescing while a build runs, the upload, the uniforms, recovery from a
// failed build, releaseGl, and an asset destroyed while its job runs.
#include "background/text_asset.h"
#include "background/worker.h"
#include "gpu/shader_sources.h"
#include "tests/common/common.h"
#include "tests/fonts/test_fonts.h"
#include "tools/host_framebuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

using kt::TextAsset;
using namespace kt::fonts;

namespace {

StripRequest req(const std::string& text) {
    StripRequest r;
    r.text = text;
    r.family = kt::test::kDejaVuFamily;
    r.fontStyle = kStyleRegular;
    r.size = 32.f;
    return r;
}

// Waits until every job posted to the worker so far has run.
void drainWorker() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    kt::Worker::instance().post([done] { done->set_value(); });
    f.wait();
}

// Polls like a frame loop until a strip becomes current or the worker has
// nothing more for this asset (bounded, so a fault fails instead of hanging).
bool pollUntilNew(TextAsset& asset) {
    for (int i = 0; i < 2000; ++i) {
        if (asset.poll()) return true;
        if (!asset.busy()) return false;
        drainWorker();
    }
    return false;
}

class TextAssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        KT_NEED(kt::test::glAvailable(), "a headless OpenGL 4.1 context");
        KT_NEED(findFamily(kt::test::kDejaVuFamily) >= 0, "the DejaVu Sans font");
    }
};

// The top-left w × h texels of a level (the texture may be larger than the
// strip in it).
std::vector<uint8_t> readLevel(GLuint texture, int level, int w, int h) {
    GLint levelW = 0, levelH = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &levelW);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &levelH);
    if (levelW < w || levelH < h) {
        glBindTexture(GL_TEXTURE_2D, 0);
        ADD_FAILURE() << "level " << level << " is " << levelW << " x " << levelH << ", smaller than " << w
                      << " x " << h;
        return {};
    }
    std::vector<uint8_t> all((size_t)levelW * levelH), back;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RED, GL_UNSIGNED_BYTE, all.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int y = 0; y < h; ++y)
        back.insert(back.end(), all.begin() + (ptrdiff_t)y * levelW, all.begin() + (ptrdiff_t)y * levelW + w);
    return back;
}

TEST_F(TextAssetTest, SameRequestEveryFramePostsOneJobAndUploads) {
    TextAsset asset;
    const uint64_t before = stripBuildCount();
    for (int frame = 0; frame < 5; ++frame) {
        asset.request(req("Frame"));
        asset.poll();
    }
    drainWorker();
    asset.request(req("Frame"));
    const bool fresh = asset.poll();
    EXPECT_TRUE(fresh || asset.texture.id != 0);
    EXPECT_EQ(stripBuildCount() - before, 1u);
    ASSERT_NE(asset.texture.id, 0u);

    // The texture holds the strip: same size and bytes as a fresh build.
    auto s = buildStrip(req("Frame"), 16384);
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(asset.texW, s->texW);
    EXPECT_EQ(asset.texH, s->texH);
    EXPECT_EQ(asset.cells, s->cells);
    EXPECT_EQ(asset.pad, s->pad);
    glBindTexture(GL_TEXTURE_2D, asset.texture.id);
    GLint w = 0, h = 0, w1 = 0, minFilter = 0, wrap = 0, fmt = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &w1);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(w, TextAsset::textureSide(s->texW, 16384));
    EXPECT_EQ(h, TextAsset::textureSide(s->texH, 16384));
    EXPECT_EQ(w, asset.texture.width);
    EXPECT_EQ(h, asset.texture.height);
    EXPECT_EQ(fmt, GL_R8);
    EXPECT_EQ(w1, std::max(1, w / 2)) << "mip chain generated";
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(readLevel(asset.texture.id, 0, s->texW, s->texH), s->pixels);
    asset.releaseGl();
}

TEST_F(TextAssetTest, RequestsDuringABuildAreCoalesced) {
    TextAsset asset;
    const uint64_t before = stripBuildCount();
    {
        // Holding the builder lock keeps the first build from finishing.
        std::lock_guard<std::mutex> hold(stripBuilderMutex());
        asset.request(req("one"));
        asset.request(req("two!"));
        asset.request(req("three"));
        EXPECT_FALSE(asset.poll());
        EXPECT_TRUE(asset.busy());
        EXPECT_TRUE(asset.dirty());
    }
    ASSERT_TRUE(pollUntilNew(asset));
    EXPECT_EQ(asset.cells.size(), 4u) << "the first request is built first";
    ASSERT_TRUE(pollUntilNew(asset));
    EXPECT_EQ(asset.cells.size(), 6u) << "then only the latest one";
    drainWorker();
    EXPECT_FALSE(asset.poll());
    EXPECT_FALSE(asset.busy());
    EXPECT_EQ(stripBuildCount() - before, 2u) << "the middle request is never built";
    asset.releaseGl();
}

TEST_F(TextAssetTest, FailedBuildsKeepTheLastStripAndRecover) {
    int calls = 0;
    TextAsset asset([&calls](const StripRequest& r, int32_t maxTex) -> std::shared_ptr<const Strip> {
        ++calls;
        if (r.text == "throw") throw std::bad_alloc();
        if (r.text == "no font") return std::make_shared<const Strip>();
        return buildStrip(r, maxTex);
    });
    asset.request(req("good"));
    ASSERT_TRUE(pollUntilNew(asset));
    const GLuint texture = asset.texture.id;
    const std::vector<float> cells = asset.cells;
    for (const char* text : {"throw", "no font"}) {
        asset.request(req(text));
        EXPECT_FALSE(pollUntilNew(asset)) << text;
        EXPECT_FALSE(asset.busy()) << "a failed build ends the job: " << text;
        EXPECT_EQ(asset.texture.id, texture) << text;
        EXPECT_EQ(asset.cells, cells) << "the last good strip stays: " << text;
    }
    asset.request(req("better"));
    ASSERT_TRUE(pollUntilNew(asset)) << "the next request builds";
    EXPECT_EQ(asset.cells.size(), 7u);
    EXPECT_EQ(calls, 4);
    asset.releaseGl();
}

TEST_F(TextAssetTest, ReleaseGlForgetsTheRequestAndBindSetsUniforms) {
    TextAsset asset;
    asset.request(req("again"));
    ASSERT_TRUE(pollUntilNew(asset));
    asset.releaseGl();
    EXPECT_EQ(asset.texture.id, 0u);
    EXPECT_EQ(asset.requestedKey(), 0u);
    const uint64_t before = stripBuildCount();
    asset.request(req("again"));
    ASSERT_TRUE(pollUntilNew(asset)) << "an unchanged request builds again for the new context";
    EXPECT_EQ(stripBuildCount() - before, 1u);
    ASSERT_NE(asset.texture.id, 0u);

    // bindStrip on a real program: the strip on the unit its sampler reads
    // (set when the program linked) and the two info vectors.
    const char* vs = "#version 410 core\nvoid main(){gl_Position=vec4(0.0);}\n";
    const char* fs =
        "#version 410 core\nuniform sampler2D uText;uniform vec4 uTI0;uniform vec4 uTI1;out vec4 o;\n"
        "void main(){o=texture(uText,vec2(0.5))+uTI0+uTI1;}\n";
    kt::GlProgram program;
    ASSERT_TRUE(program.build(vs, fs, "strip-test")) << program.log;
    glUseProgram(program.id);
    asset.bindStrip(program, 0, "uTI0", "uTI1");
    GLint unit = -1, bound = 0;
    glGetUniformiv(program.id, program.uniform("uText"), &unit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    float ti0[4], ti1[4];
    glGetUniformfv(program.id, program.uniform("uTI0"), ti0);
    glGetUniformfv(program.id, program.uniform("uTI1"), ti1);
    EXPECT_EQ(unit, 0);
    EXPECT_EQ((GLuint)bound, asset.texture.id);
    EXPECT_EQ(ti0[0], (float)asset.stripW);
    EXPECT_EQ(ti0[1], (float)asset.stripH);
    EXPECT_EQ(ti0[2], (float)asset.seg);
    EXPECT_EQ(ti0[3], (float)asset.rows);
    EXPECT_EQ(ti1[0], (float)asset.texture.width) << "the texture's size, which may exceed the strip's";
    EXPECT_EQ(ti1[1], (float)asset.texture.height);
    EXPECT_EQ(ti1[2], (float)asset.margin);
    EXPECT_EQ(ti1[3], asset.pad);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    program.release();
    asset.releaseGl();
}

// A good strip of w × h texels with a recognisable pattern (no font needed).
std::shared_ptr<const Strip> patternStrip(int32_t w, int32_t h, uint8_t seed) {
    auto s = std::make_shared<Strip>();
    s->ok = true;
    s->stripW = s->texW = s->seg = w;
    s->stripH = s->texH = h;
    s->pad = 8;
    s->period = (float)w;
    s->cells = {0.f, (float)w};
    s->pixels.resize((size_t)w * h);
    for (size_t i = 0; i < s->pixels.size(); ++i) s->pixels[i] = (uint8_t)(i * 31 + i / 4093 + seed);
    return s;
}

TEST_F(TextAssetTest, LargeStripsArriveInPiecesWhileTheOldOneStays) {
    // 4096 × 1500 texels: level 0 alone is 1.5 upload budgets.
    const std::shared_ptr<const Strip> small = patternStrip(300, 40, 1), large = patternStrip(4096, 1500, 2);
    TextAsset asset([&](const StripRequest& r, int32_t) { return r.text == "large" ? large : small; });
    asset.request(req("small"));
    ASSERT_TRUE(pollUntilNew(asset)) << "a small strip is current in the poll that takes it";
    const GLuint oldTexture = asset.texture.id;
    EXPECT_EQ(readLevel(oldTexture, 0, 300, 40), small->pixels);

    asset.request(req("large"));
    drainWorker();
    const size_t total = large->pixels.size() + large->pixels.size() / 3; // all levels, at least
    int polls = 0;
    bool current = false;
    while (!current && polls < 100) {
        current = asset.poll();
        ++polls;
        if (!current) {
            EXPECT_TRUE(asset.uploading());
            EXPECT_EQ(asset.texture.id, oldTexture) << "the old strip stays until the new one is complete";
            EXPECT_EQ(asset.texW, 300);
        }
    }
    ASSERT_TRUE(current);
    EXPECT_FALSE(asset.uploading());
    EXPECT_GE(polls, (int)((total + TextAsset::kUploadBytesPerFrame - 1) / TextAsset::kUploadBytesPerFrame))
        << "at most one budget per poll";
    EXPECT_EQ(asset.texW, 4096);
    EXPECT_EQ(asset.texH, 1500);
    EXPECT_NE(asset.texture.id, oldTexture);
    EXPECT_EQ(asset.spareTexture().id, oldTexture) << "the old texture is kept for a strip of its shape";

    // Every level holds what the worker computed: level 0 the strip, the
    // others its mip chain, down to level 5, the deepest the text is read
    // from.
    EXPECT_EQ(readLevel(asset.texture.id, 0, 4096, 1500), large->pixels);
    const std::vector<MipLevel> mips = mipLevels(large->pixels.data(), 4096, 1500);
    ASSERT_EQ(mips.size(), 12u);
    for (size_t l = 0; l + 1 < TextAsset::kTextureLevels; ++l)
        EXPECT_EQ(readLevel(asset.texture.id, (int)l + 1, mips[l].width, mips[l].height), mips[l].pixels)
            << "level " << l + 1;
    GLint maxLevel = 0;
    glBindTexture(GL_TEXTURE_2D, asset.texture.id);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(maxLevel, TextAsset::kTextureLevels - 1);

    // A newer strip arriving during an upload replaces the one on its way.
    asset.request(req("small"));
    drainWorker();
    ASSERT_TRUE(asset.poll());
    asset.request(req("large"));
    drainWorker();
    EXPECT_FALSE(asset.poll());
    EXPECT_TRUE(asset.uploading());
    asset.request(req("small"));
    drainWorker();
    EXPECT_TRUE(asset.poll()) << "the newer, small strip is current at once";
    EXPECT_FALSE(asset.uploading());
    EXPECT_EQ(asset.texW, 300);
    asset.request(req("large"));
    drainWorker();
    EXPECT_FALSE(asset.poll());
    asset.releaseGl();
    EXPECT_FALSE(asset.uploading()) << "releaseGl drops the strip on its way";
}

// Premultiplied RGBA texels of a level's top-left w × h corner.
std::vector<uint8_t> readColourLevel(GLuint texture, int level, int w, int h) {
    GLint levelW = 0, levelH = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &levelW);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &levelH);
    std::vector<uint8_t> all((size_t)levelW * levelH * 4), back;
    if (levelW < w || levelH < h) {
        glBindTexture(GL_TEXTURE_2D, 0);
        ADD_FAILURE() << "level " << level << " is smaller than " << w << " x " << h;
        return back;
    }
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int y = 0; y < h; ++y)
        back.insert(back.end(), all.begin() + (ptrdiff_t)y * levelW * 4,
                    all.begin() + ((ptrdiff_t)y * levelW + w) * 4);
    return back;
}

// A strip with colour glyphs brings its colour image: uploaded (within the
// per-poll budget, after the strip's levels) into a texture of the strip
// texture's very size, with every level the worker computed, and current
// with its strip. A strip without one uploads none.
TEST_F(TextAssetTest, AColourImageArrivesWithItsStripAndOnlyWithIt) {
    auto withColour = std::make_shared<Strip>(*patternStrip(1500, 700, 3));
    withColour->colour.resize(withColour->pixels.size() * 4);
    for (size_t i = 0; i < withColour->colour.size(); i += 4) {
        const uint8_t a = (uint8_t)(i * 7 / 4);
        withColour->colour[i] = withColour->colour[i + 1] = withColour->colour[i + 2] = (uint8_t)(a / 2);
        withColour->colour[i + 3] = a;
    }
    const std::shared_ptr<const Strip> plain = patternStrip(300, 40, 1);
    TextAsset asset([&](const StripRequest& r, int32_t) -> std::shared_ptr<const Strip> {
        return r.text == "colour" ? withColour : plain;
    });
    for (const char* text : {"colour", "plain", "colour"}) {
        SCOPED_TRACE(text);
        const bool colour = std::string(text) == "colour";
        asset.request(req(text));
        drainWorker();
        int polls = 0;
        while (!asset.poll() && polls < 100) {
            ++polls;
            EXPECT_TRUE(asset.uploading());
        }
        ASSERT_FALSE(asset.uploading());
        EXPECT_EQ(asset.colour, colour);
        if (!colour) {
            EXPECT_EQ(asset.colourTexture.id, 0u) << "no colour image, no texture";
            continue;
        }
        // 1500 × 700: about 1 MiB of strip and 4 MiB of colour with their
        // levels, more than one poll's budget.
        EXPECT_GE(polls, 1) << "the colour image counts against the budget";
        ASSERT_NE(asset.colourTexture.id, 0u);
        EXPECT_EQ(asset.colourTexture.width, asset.texture.width);
        EXPECT_EQ(asset.colourTexture.height, asset.texture.height);
        EXPECT_EQ(readColourLevel(asset.colourTexture.id, 0, 1500, 700), withColour->colour);
        const std::vector<MipLevel> mips = mipLevelsRgba(withColour->colour.data(), 1500, 700);
        for (size_t l = 0; l + 1 < TextAsset::kTextureLevels; ++l)
            EXPECT_EQ(readColourLevel(asset.colourTexture.id, (int)l + 1, mips[l].width, mips[l].height),
                      mips[l].pixels)
                << "level " << l + 1;
    }
    asset.releaseGl();
    EXPECT_EQ(asset.colourTexture.id, 0u);
    EXPECT_FALSE(asset.colour);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Requests a strip and polls until it is current (true), as frames would.
bool showStrip(TextAsset& asset, const char* text) {
    asset.request(req(text));
    drainWorker();
    for (int i = 0; i < 100; ++i)
        if (asset.poll()) return true;
    return false;
}

TEST_F(TextAssetTest, AStripOfTheSameShapeIsWrittenOverTheReplacedTexture) {
    const std::shared_ptr<const Strip> small = patternStrip(300, 40, 1), other = patternStrip(500, 40, 4);
    const std::shared_ptr<const Strip> large = patternStrip(4096, 1500, 2),
                                       edited = patternStrip(4096, 1500, 3);
    TextAsset asset([&](const StripRequest& r, int32_t) {
        return r.text == "large" ? large : r.text == "edited" ? edited : r.text == "other" ? other : small;
    });
    auto show = [&](const char* text) { return showStrip(asset, text); };
    ASSERT_TRUE(show("large"));
    const GLuint largeTexture = asset.texture.id;
    ASSERT_TRUE(show("small"));
    const GLuint smallTexture = asset.texture.id;
    EXPECT_EQ(asset.spareTexture().id, largeTexture);
    // The edited text has the large one's shape: its levels go into the
    // large texture, each level whole and with the new texels.
    ASSERT_TRUE(show("edited"));
    EXPECT_EQ(asset.texture.id, largeTexture);
    EXPECT_EQ(asset.spareTexture().id, smallTexture);
    EXPECT_EQ(readLevel(asset.texture.id, 0, 4096, 1500), edited->pixels);
    const std::vector<MipLevel> mips = mipLevels(edited->pixels.data(), 4096, 1500);
    for (size_t l = 0; l + 1 < TextAsset::kTextureLevels; ++l)
        EXPECT_EQ(readLevel(asset.texture.id, (int)l + 1, mips[l].width, mips[l].height), mips[l].pixels)
            << "level " << l + 1;
    // A strip that fits in no held texture gets one of its own; of the
    // replaced texture and the spare, the smaller is freed.
    ASSERT_TRUE(show("other"));
    EXPECT_NE(asset.texture.id, smallTexture);
    EXPECT_FALSE(glIsTexture(smallTexture));
    EXPECT_EQ(asset.spareTexture().id, largeTexture);
    EXPECT_EQ(readLevel(asset.texture.id, 0, 500, 40), other->pixels);
    asset.releaseGl();
    EXPECT_EQ(asset.spareTexture().id, 0u);
    EXPECT_FALSE(glIsTexture(largeTexture));
}

TEST(TextureSide, StepsOfASixteenthOfAnOctaveNeverAPowerOfTwo) {
    const struct {
        int32_t side, maxTexture, expected;
    } cases[] = {
        {1, 16384, 96},        {40, 16384, 96},       {300, 16384, 320},   {500, 16384, 544},
        {4096, 16384, 4128},   {4097, 16384, 4352},   {1500, 16384, 1536}, {1530, 16384, 1536},
        {16362, 16384, 16383}, {16384, 16384, 16384}, {5000, 5000, 5000},  {0, 16384, 0},
        {16059, 16384, 16383},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextAsset::textureSide(c.side, c.maxTexture), c.expected)
            << c.side << " of " << c.maxTexture;
    for (int32_t side = 1; side <= 16384; side += side / 7 + 1) {
        const int32_t t = TextAsset::textureSide(side, 16384);
        EXPECT_GE(t, side);
        if (t == side) continue; // larger than the last step under the limit
        EXPECT_NE(t & (t - 1), 0) << side << " gets a power of two";
        EXPECT_TRUE(t % 32 == 0 || t == 16383) << side; // every step below the last
        EXPECT_LE(t, side + std::max(side / 16, 32) + 64) << side;
    }
}

// Draws the strip's field as the text shaders read it (ktTextRawLod) at
// positions all over the strip and just past its edges, at mip levels 0 to 5,
// one read per pixel of a 256 × 96 target; returns the red bytes.
std::vector<uint8_t> drawField(GLuint texture, const float info0[4], const float info1[4]) {
    kt::GlProgram program;
    {
        const std::string vertex = kt::assembleShader({"fullscreen_vert"});
        const std::string fragment = "#version 410 core\n" + std::string(kt::shaderSource("prelude")) + R"(
uniform sampler2D uText;
uniform vec4 uTI0;
uniform vec4 uTI1;
out vec4 fragColor;
void main() {
    vec2 cell = floor(gl_FragCoord.xy);
    // Columns sweep the strip's width and 8 texels past it; rows take six
    // levels, each sweeping the height and 8 texels past it.
    float level = floor(cell.y / 16.0);
    float x = (cell.x + fract(cell.y * 0.37)) / 255.0 * (uTI0.x + 8.0) - 4.0;
    float y = (mod(cell.y, 16.0) + 0.5) / 16.0 * (uTI0.y + 8.0) - 4.0;
    float lod = min(level + fract(cell.x * 0.61) * 0.9, 5.0);
    fragColor = vec4(ktTextRawLod(uText, uTI0, uTI1, vec2(x, y), lod), 0.0, 0.0, 1.0);
}
)";
        if (!program.build(vertex, fragment, "field")) {
            ADD_FAILURE() << program.log;
            return {};
        }
    }
    kt::HostFramebuffer target;
    target.create(256, 96);
    target.bind();
    GLuint vao = 0;
    kt::createEmptyVertexArray(vao);
    glUseProgram(program.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(program.uniform("uText"), 0);
    glUniform4fv(program.uniform("uTI0"), 1, info0);
    glUniform4fv(program.uniform("uTI1"), 1, info1);
    kt::drawFullscreenTriangle(vao);
    std::vector<unsigned char> rgba;
    target.read(rgba);
    glUseProgram(0);
    program.release();
    glBindTexture(GL_TEXTURE_2D, 0);
    kt::deleteVertexArray(vao);
    target.release();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<uint8_t> red;
    for (size_t i = 0; i < rgba.size(); i += 4) red.push_back(rgba[i]);
    return red;
}

// Draws a one-row strip of w × h texels (drawField) from `own`, a texture
// that holds it in its top-left corner with its levels, and from the asset's
// texture, and expects the same reads. Filter weights are rounded by the
// renderer; a neighbour of the pattern can differ by 255, so one rounding
// step moves a read by one level.
void expectSameField(const kt::GlTexture& own, const TextAsset& asset, int w, int h) {
    const float info0[4] = {(float)w, (float)h, (float)w, 1.f};
    const float ownInfo1[4] = {(float)own.width, (float)own.height, 0.f, 8.f};
    const float assetInfo1[4] = {(float)asset.texture.width, (float)asset.texture.height, 0.f, 8.f};
    const std::vector<uint8_t> expected = drawField(own.id, info0, ownInfo1);
    const std::vector<uint8_t> drawn = drawField(asset.texture.id, info0, assetInfo1);
    ASSERT_EQ(drawn.size(), expected.size());
    ASSERT_FALSE(drawn.empty());
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        const int d = std::abs((int)drawn[i] - (int)expected[i]);
        if (d > worst) worst = d, worstAt = i;
    }
    EXPECT_LE(worst, 2) << "pixel " << worstAt % 256 << ", " << worstAt / 256;
}

TEST_F(TextAssetTest, ALargeStripArrivesCompleteAndDrawsAsATextureOfItsOwnSize) {
    // The first strip fills more rows of the texture the third one is written
    // into: what it leaves below the third strip must not show.
    const std::shared_ptr<const Strip> first = patternStrip(4096, 1530, 5), small = patternStrip(300, 40, 1),
                                       large = patternStrip(4096, 1504, 6);
    TextAsset asset([&](const StripRequest& r, int32_t) {
        return r.text == "first" ? first : r.text == "large" ? large : small;
    });
    auto show = [&](const char* text) { return showStrip(asset, text); };
    ASSERT_TRUE(show("first"));
    const GLuint firstTexture = asset.texture.id;
    ASSERT_TRUE(show("small"));
    ASSERT_TRUE(show("large"));
    ASSERT_EQ(asset.texture.id, firstTexture) << "written over the first strip's texture";
    EXPECT_EQ(asset.texW, 4096);
    EXPECT_EQ(asset.texH, 1504);
    EXPECT_GT(asset.texture.width, 4096);

    // The reference: the same levels in a texture of the strip's own size.
    const std::vector<MipLevel> mips = mipLevels(large->pixels.data(), 4096, 1504);
    kt::GlTexture own;
    own.allocateLevels(4096, 1504, GL_R8, GL_RED, GL_UNSIGNED_BYTE, (int)mips.size() + 1);
    own.uploadRows(0, 0, 4096, 1504, GL_RED, GL_UNSIGNED_BYTE, large->pixels.data());
    for (size_t l = 0; l < mips.size(); ++l)
        own.uploadRows((int)l + 1, 0, mips[l].width, mips[l].height, GL_RED, GL_UNSIGNED_BYTE,
                       mips[l].pixels.data());

    expectSameField(own, asset, 4096, 1504);
    own.release();
    asset.releaseGl();
}

// A good strip of w × h texels, every texel `value`.
std::shared_ptr<const Strip> flatStrip(int32_t w, int32_t h, uint8_t value) {
    auto s = std::make_shared<Strip>(*patternStrip(w, h, 0));
    s->pixels.assign(s->pixels.size(), value);
    return s;
}

// What a strip's texture of `width` × `height` must read like: each of levels
// 0 to 5 the strip's level (its last one past its chain) extended over the
// whole level as clamping to the strip's own edges would read it.
std::vector<std::vector<uint8_t>> clampedLevels(const Strip& s, int width, int height) {
    std::vector<MipLevel> chain = mipLevels(s.pixels.data(), s.texW, s.texH);
    MipLevel top;
    top.width = s.texW;
    top.height = s.texH;
    top.pixels = s.pixels;
    chain.insert(chain.begin(), top);
    std::vector<std::vector<uint8_t>> levels;
    for (int l = 0; l < TextAsset::kTextureLevels; ++l) {
        const MipLevel& m = chain[(size_t)std::min(l, (int)chain.size() - 1)];
        const int w = std::max(1, width >> l), h = std::max(1, height >> l);
        std::vector<uint8_t> level((size_t)w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                level[(size_t)y * w + x] =
                    m.pixels[(size_t)std::min(y, m.height - 1) * m.width + std::min(x, m.width - 1)];
        levels.push_back(std::move(level));
    }
    return levels;
}

// The top-left w × h texels of a width-wide level.
std::vector<uint8_t> corner(const std::vector<uint8_t>& level, int width, int w, int h) {
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), level.begin() + (ptrdiff_t)y * width, level.begin() + (ptrdiff_t)y * width + w);
    return out;
}

TEST_F(TextAssetTest, AStripInALargerHeldTextureReadsAsInATextureOfItsOwnSize) {
    // A bright strip fills a large texture first; the strip under test is
    // then written into that texture, held as the spare.
    const struct {
        int32_t w, h;
        const char* why;
    } cases[] = {
        {250, 45, "sides whose levels round down: reads reach two texels past the strip"},
        {20, 12, "fewer levels than the texture: its deeper levels are read"},
        {999, 299, "nearly the bright strip's size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::shared_ptr<const Strip> bright = flatStrip(1000, 300, 255),
                                           small = patternStrip(8, 400, 9), strip = patternStrip(c.w, c.h, 7);
        TextAsset asset([&](const StripRequest& r, int32_t) {
            return r.text == "bright" ? bright : r.text == "strip" ? strip : small;
        });
        ASSERT_TRUE(showStrip(asset, "bright"));
        const GLuint brightTexture = asset.texture.id;
        ASSERT_TRUE(showStrip(asset, "small"));
        ASSERT_EQ(asset.spareTexture().id, brightTexture);
        ASSERT_TRUE(showStrip(asset, "strip"));
        ASSERT_EQ(asset.texture.id, brightTexture) << "written into the larger spare";
        const int width = asset.texture.width, height = asset.texture.height;
        ASSERT_GE(width, TextAsset::textureSide(c.w, 16384));

        // Each level's strip and the two texels beyond it that a read can
        // reach hold what clamping to the strip's edges reads, not the bright
        // strip.
        const std::vector<std::vector<uint8_t>> want = clampedLevels(*strip, width, height);
        for (int l = 0; l < TextAsset::kTextureLevels; ++l) {
            const int levelW = std::max(1, width >> l), levelH = std::max(1, height >> l);
            const int w = std::min(levelW, std::max(1, c.w >> l) + 2),
                      h = std::min(levelH, std::max(1, c.h >> l) + 2);
            EXPECT_EQ(readLevel(asset.texture.id, l, w, h), corner(want[(size_t)l], levelW, w, h))
                << "level " << l;
        }

        // Drawn as the text shaders read it, it matches a texture of the
        // strip's own size (textureSide) that holds the clamped levels.
        const int ownW = TextAsset::textureSide(c.w, 16384), ownH = TextAsset::textureSide(c.h, 16384);
        const std::vector<std::vector<uint8_t>> ownLevels = clampedLevels(*strip, ownW, ownH);
        kt::GlTexture own;
        own.allocateLevels(ownW, ownH, GL_R8, GL_RED, GL_UNSIGNED_BYTE, TextAsset::kTextureLevels);
        for (int l = 0; l < TextAsset::kTextureLevels; ++l)
            own.uploadRows(l, 0, std::max(1, ownW >> l), std::max(1, ownH >> l), GL_RED, GL_UNSIGNED_BYTE,
                           ownLevels[(size_t)l].data());
        expectSameField(own, asset, c.w, c.h);
        own.release();
        asset.releaseGl();
    }
}

TEST_F(TextAssetTest, AtMostThreeTexturesAreHeldAndTheLargerSpareStays) {
    // Strips of several sizes, some abandoned during their upload by a newer
    // one (arrive(text, false) polls once). After every poll: at most three
    // textures held, and every other texture the asset made is freed.
    std::map<std::string, std::shared_ptr<const Strip>> strips = {
        {"tiny", patternStrip(40, 20, 1)},     {"small", patternStrip(300, 40, 2)},
        {"wide", patternStrip(4096, 600, 3)},  {"large", patternStrip(4096, 1500, 4)},
        {"tall", patternStrip(4096, 3000, 5)}, {"other", patternStrip(4000, 1400, 6)},
        {"huge", patternStrip(4096, 2500, 7)},
    };
    TextAsset asset([&](const StripRequest& r, int32_t) { return strips.at(r.text); });
    std::set<GLuint> seen;
    auto held = [&] {
        std::set<GLuint> ids = {asset.texture.id, asset.spareTexture().id, asset.incomingTexture().id};
        ids.erase(0u);
        return ids;
    };
    auto check = [&](const std::string& after) {
        const std::set<GLuint> ids = held();
        seen.insert(ids.begin(), ids.end());
        EXPECT_LE(ids.size(), 3u) << after;
        for (GLuint id : seen)
            EXPECT_EQ(glIsTexture(id) == GL_TRUE, ids.count(id) == 1)
                << "texture " << id << " after " << after;
    };
    auto arrive = [&](const char* text, bool complete) {
        asset.request(req(text));
        drainWorker();
        bool current = asset.poll();
        check(text);
        for (int i = 0; complete && !current && i < 100; ++i) {
            current = asset.poll();
            check(text);
        }
        return current;
    };
    ASSERT_TRUE(arrive("tiny", true));
    ASSERT_TRUE(arrive("large", true));
    const GLuint large = asset.texture.id;
    ASSERT_TRUE(arrive("small", true));
    EXPECT_EQ(asset.spareTexture().id, large) << "the larger of the replaced texture and the spare stays";
    // "huge" fits in no held texture and is abandoned during its upload;
    // "wide" fits in both, and goes into the smaller, "large".
    EXPECT_FALSE(arrive("huge", false));
    EXPECT_TRUE(asset.uploading());
    const GLuint huge = asset.incomingTexture().id;
    EXPECT_EQ(asset.spareTexture().id, large);
    ASSERT_TRUE(arrive("wide", true));
    EXPECT_EQ(asset.texture.id, large);
    EXPECT_EQ(asset.spareTexture().id, huge) << "the abandoned strip's texture stays";
    // With "other" on its way into the huge texture, "tall" fits in none:
    // the larger of the two held, the huge one, stays, besides the current
    // one and tall's.
    EXPECT_FALSE(arrive("other", false));
    EXPECT_EQ(asset.incomingTexture().id, huge);
    EXPECT_FALSE(arrive("tall", false));
    EXPECT_EQ(asset.spareTexture().id, huge);
    EXPECT_EQ(asset.texture.id, large);
    for (int i = 0; i < 100 && !asset.poll(); ++i) check("tall");
    check("tall");
    EXPECT_FALSE(asset.uploading());
    EXPECT_EQ(asset.spareTexture().id, huge) << "larger than the replaced one";
    EXPECT_FALSE(glIsTexture(large));
    ASSERT_TRUE(arrive("other", true));
    EXPECT_EQ(asset.texture.id, huge);
    EXPECT_EQ(readLevel(asset.texture.id, 0, 4000, 1400), strips["other"]->pixels);

    asset.releaseGl();
    EXPECT_TRUE(held().empty());
    for (GLuint id : seen) EXPECT_FALSE(glIsTexture(id)) << "texture " << id << " left after releaseGl";
}

TEST_F(TextAssetTest, ReservedTexturesTakeTheStripsThatFitInThem) {
    std::map<std::string, std::shared_ptr<const Strip>> strips = {
        {"short", patternStrip(600, 300, 1)},
        {"typical", patternStrip(4096, 1860, 2)},
        {"edited", patternStrip(4096, 1550, 3)},
        {"long", patternStrip(4096, 2500, 4)},
    };
    TextAsset asset([&](const StripRequest& r, int32_t) { return strips.at(r.text); });
    asset.reserve(4096, 1860);
    const GLuint a = asset.spareTexture().id, b = asset.incomingTexture().id;
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(asset.spareTexture().width, TextAsset::textureSide(4096, 16384));
    EXPECT_EQ(asset.incomingTexture().height, TextAsset::textureSide(1860, 16384));
    EXPECT_FALSE(asset.uploading());
    asset.reserve(4096, 1860);
    EXPECT_EQ(asset.spareTexture().id, a) << "a second reserve keeps what is held";
    EXPECT_EQ(asset.incomingTexture().id, b);

    // One text after another, each written into the reserved texture the
    // current one does not use.
    const std::set<GLuint> reserved = {a, b};
    GLuint previous = 0;
    for (const char* text : {"short", "typical", "edited", "short"}) {
        ASSERT_TRUE(showStrip(asset, text)) << text;
        EXPECT_EQ(reserved.count(asset.texture.id), 1u) << text;
        EXPECT_NE(asset.texture.id, previous) << text;
        EXPECT_EQ(reserved.count(asset.spareTexture().id), 1u) << text;
        EXPECT_EQ(readLevel(asset.texture.id, 0, strips[text]->texW, strips[text]->texH),
                  strips[text]->pixels);
        previous = asset.texture.id;
    }
    // A longer one gets its own; the reserved one it replaced stays.
    ASSERT_TRUE(showStrip(asset, "long"));
    EXPECT_EQ(reserved.count(asset.texture.id), 0u);
    EXPECT_EQ(asset.spareTexture().id, previous);
    asset.releaseGl();
    EXPECT_FALSE(glIsTexture(a));
    EXPECT_FALSE(glIsTexture(b));
}

TEST_F(TextAssetTest, PrebuiltStripsAreCurrentInTheFirstPoll) {
    StripRequest r = req("Prebuilt");
    r.size = 40.f;
    TextAsset::prebuild({r});
    drainWorker();
    const uint64_t before = stripBuildCount();
    TextAsset asset;
    asset.request(r);
    EXPECT_TRUE(asset.poll()) << "no job, no wait: the first poll shows it";
    EXPECT_EQ(stripBuildCount(), before);
    auto s = buildStrip(r, 16384);
    EXPECT_EQ(asset.cells, s->cells);
    EXPECT_EQ(readLevel(asset.texture.id, 0, s->texW, s->texH), s->pixels);
    // A second asset gets the same strip, and a prebuild of it again builds
    // nothing.
    TextAsset other;
    other.request(r);
    EXPECT_TRUE(other.poll());
    TextAsset::prebuild({r});
    drainWorker();
    EXPECT_EQ(stripBuildCount(), before + 1);
    asset.releaseGl();
    other.releaseGl();
}

TEST(TextAssetLifetime, DestroyedWhileItsJobRuns) {
    // No GL needed: the asset is gone before its strip could be uploaded.
    std::weak_ptr<const Strip> built;
    std::mutex seen;
    {
        std::lock_guard<std::mutex> hold(stripBuilderMutex());
        auto asset = std::make_unique<TextAsset>([&](const StripRequest& r, int32_t maxTex) {
            auto s = buildStrip(r, maxTex);
            std::lock_guard<std::mutex> lock(seen);
            built = s;
            return s;
        });
        // The maximum texture size is read from GL only when a context is current.
        asset->request(req("gone"));
        asset.reset(); // destroyed while the job waits for the builder lock
    }
    drainWorker();
    std::lock_guard<std::mutex> lock(seen);
    EXPECT_TRUE(built.expired()) << "the strip nobody took is freed when the job ends";
}

} // namespace

// A weight going to and fro: a request that differs from the strip on screen
// in its weight alone and goes back to a strip held is uploaded again without
// a build, and a build finished for an older weight is not shown over the
// latest one; any other change builds as before.
TEST_F(TextAssetTest, AWeightGoingBackUsesAKeptStrip) {
    std::map<float, int> builds;
    TextAsset asset([&](const StripRequest& r, int32_t maxTex) {
        ++builds[r.weight];
        return buildStrip(r, maxTex);
    });
    auto weighted = [](float w) {
        StripRequest r = req("wave");
        r.weight = w;
        return r;
    };
    for (float w : {0.f, 0.5f, 1.f}) {
        asset.request(weighted(w));
        ASSERT_TRUE(pollUntilNew(asset)) << w;
    }
    // Back to 0.5, then 0: kept strips, no job, current at the next poll.
    for (float w : {0.5f, 0.f}) {
        asset.request(weighted(w));
        EXPECT_FALSE(asset.busy()) << w;
        EXPECT_TRUE(asset.poll()) << w;
        EXPECT_EQ(asset.currentRequest().weight, w);
    }
    EXPECT_EQ(asset.recentHits(), 2u);
    EXPECT_EQ(builds, (std::map<float, int>{{0.f, 1}, {0.5f, 1}, {1.f, 1}}));
    EXPECT_NE(asset.texture.id, 0u);

    // A new weight builds; going back to the strip on screen meanwhile keeps
    // it there, and the build that finishes later is kept, not shown.
    asset.request(weighted(-1.f));
    EXPECT_TRUE(asset.busy());
    asset.request(weighted(0.f));
    drainWorker();
    EXPECT_FALSE(asset.poll()) << "the strip for the latest weight is on screen already";
    EXPECT_EQ(asset.currentRequest().weight, 0.f);
    EXPECT_EQ(builds[-1.f], 1);
    asset.request(weighted(-1.f));
    EXPECT_TRUE(asset.poll()) << "the build for -1 was kept";
    EXPECT_EQ(builds[-1.f], 1);

    // Another text is built, even where a strip for it is held.
    asset.request(req("other"));
    EXPECT_TRUE(asset.busy());
    ASSERT_TRUE(pollUntilNew(asset));
    asset.request(weighted(-1.f));
    EXPECT_TRUE(asset.busy()) << "the text changed: built again";
    ASSERT_TRUE(pollUntilNew(asset));
    EXPECT_EQ(builds[-1.f], 2);
    EXPECT_EQ(asset.recentCount(), 1u) << "only strips of the text on screen are kept";
    asset.releaseGl();
    EXPECT_EQ(asset.recentCount(), 0u) << "the kept strips go with the context";
}

// A kept strip comes back with its colour image (the image it was built
// with, every level of it), and a kept strip without one brings none; the
// kept strips' bytes include their colour images, so a few large ones push
// the oldest out.
TEST_F(TextAssetTest, AKeptStripBringsItsColourImage) {
    // Weight 1 has no colour glyphs; the others have a 1500 × 700 image,
    // about 5.6 MB with its levels, beside 1.4 MB of strip: three such
    // strips and the plain one fit in kRecentBytes (24 MiB), four do not.
    std::map<float, std::shared_ptr<const Strip>> strips;
    for (float w : {0.f, 0.25f, 0.5f, 0.75f}) {
        auto s = std::make_shared<Strip>(*patternStrip(1500, 700, 3));
        s->colour.resize(s->pixels.size() * 4);
        for (size_t i = 0; i < s->colour.size(); i += 4) {
            const uint8_t a = (uint8_t)(i * 3 / 4 + (size_t)(w * 100));
            s->colour[i] = (uint8_t)(a / 2);
            s->colour[i + 1] = (uint8_t)(a / 3);
            s->colour[i + 2] = (uint8_t)(a / 4);
            s->colour[i + 3] = a;
        }
        strips[w] = s;
    }
    strips[1.f] = patternStrip(1500, 700, 4);
    std::map<float, int> builds;
    TextAsset asset([&](const StripRequest& r, int32_t) {
        ++builds[r.weight];
        return strips.at(r.weight);
    });
    auto weighted = [](float w) {
        StripRequest r = req("emoji");
        r.weight = w;
        return r;
    };
    // Polls until the strip asked for is current (its upload may take more
    // than one poll's budget).
    auto current = [&](float w) {
        for (int i = 0; i < 200; ++i) {
            asset.poll();
            if (!asset.busy() && !asset.uploading() && asset.currentRequest().weight == w) return true;
            drainWorker();
        }
        return false;
    };
    for (float w : {0.f, 1.f, 0.25f, 0.5f}) {
        asset.request(weighted(w));
        ASSERT_TRUE(current(w)) << w;
    }
    EXPECT_EQ(asset.recentCount(), 4u);
    // Back to 0 (with an image) and to 1 (without): no builds.
    for (float w : {0.f, 1.f, 0.f}) {
        SCOPED_TRACE(w);
        asset.request(weighted(w));
        EXPECT_FALSE(asset.busy()) << "served from the kept strips";
        ASSERT_TRUE(current(w));
        const Strip& s = *strips[w];
        EXPECT_EQ(asset.colour, !s.colour.empty());
        if (s.colour.empty()) {
            EXPECT_EQ(asset.colourTexture.id, 0u);
            continue;
        }
        ASSERT_NE(asset.colourTexture.id, 0u);
        EXPECT_EQ(readColourLevel(asset.colourTexture.id, 0, 1500, 700), s.colour);
        const std::vector<MipLevel> mips = mipLevelsRgba(s.colour.data(), 1500, 700);
        for (size_t l = 0; l + 1 < TextAsset::kTextureLevels; ++l)
            EXPECT_EQ(readColourLevel(asset.colourTexture.id, (int)l + 1, mips[l].width, mips[l].height),
                      mips[l].pixels)
                << "level " << l + 1;
    }
    EXPECT_EQ(builds, (std::map<float, int>{{0.f, 1}, {0.25f, 1}, {0.5f, 1}, {1.f, 1}}));
    // A fourth strip with an image: the oldest kept one (0) goes, where the
    // strips' own bytes alone would still fit.
    asset.request(weighted(0.75f));
    ASSERT_TRUE(current(0.75f));
    EXPECT_EQ(asset.recentCount(), 4u) << "the colour images count against the kept bytes";
    asset.request(weighted(0.f));
    EXPECT_TRUE(asset.busy()) << "the oldest strip was dropped: built again";
    ASSERT_TRUE(current(0.f));
    EXPECT_EQ(builds[0.f], 2);
    EXPECT_TRUE(asset.colour);
    asset.releaseGl();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
