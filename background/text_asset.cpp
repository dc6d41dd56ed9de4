#include "background/text_asset.h"

#include "background/worker.h"
#include "support/hash.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace kt {

namespace {

// Strips built ahead of any frame (TextAsset::prebuild), by request
// fingerprint; kept for the life of the process.
struct Prebuilt {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::shared_ptr<const TextAsset::Built>> strips;
};
Prebuilt& prebuilt() {
    static Prebuilt* p = new Prebuilt(); // used by detached worker jobs: never destroyed
    return *p;
}

int32_t readMaxTextureSize() {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    return limit > 0 ? (int32_t)limit : 4096;
}

std::shared_ptr<const TextAsset::Built> findPrebuilt(uint64_t key, int32_t maxTextureSize) {
    Prebuilt& p = prebuilt();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.strips.find(key);
    if (it == p.strips.end()) return nullptr;
    const fonts::Strip& s = *it->second->strip;
    // Built for a context that allows at least 4096 texels; this one must
    // hold the texture too.
    if (s.texW > maxTextureSize || s.texH > maxTextureSize) return nullptr;
    return it->second;
}

// The strip with its mip levels; a strip that is not good goes alone.
std::shared_ptr<const TextAsset::Built> withMips(std::shared_ptr<const fonts::Strip> strip) {
    auto built = std::make_shared<TextAsset::Built>();
    if (strip->ok && strip->texW > 0 && strip->texH > 0 &&
        strip->pixels.size() == (size_t)strip->texW * (size_t)strip->texH)
        built->mips = fonts::mipLevels(strip->pixels.data(), strip->texW, strip->texH);
    built->strip = std::move(strip);
    return built;
}

// Writes, next to a level's texels in a larger texture, a copy of its last
// column (to the right) and its last row (below, with the corner): filtering
// at the strip's edges then reads what clamping to the edge of a texture of
// the strip's own size would read, not the texels an earlier strip left there.
void uploadEdgeCopies(GlTexture& texture, int level, const uint8_t* texels, int w, int h) {
    const int levelW = std::max(1, texture.width >> level), levelH = std::max(1, texture.height >> level);
    if (w < levelW) {
        std::vector<uint8_t> column((size_t)h);
        for (int y = 0; y < h; ++y) column[(size_t)y] = texels[(size_t)y * (size_t)w + (size_t)(w - 1)];
        texture.uploadBlock(level, w, 0, 1, h, GL_RED, GL_UNSIGNED_BYTE, column.data());
    }
    if (h < levelH) {
        std::vector<uint8_t> row(texels + (size_t)(h - 1) * (size_t)w, texels + (size_t)h * (size_t)w);
        if (w < levelW) row.push_back(row.back());
        texture.uploadBlock(level, 0, h, (int)row.size(), 1, GL_RED, GL_UNSIGNED_BYTE, row.data());
    }
}

} // namespace

int32_t TextAsset::textureSide(int32_t side, int32_t maxTextureSize) {
    if (side <= 0) return side;
    // Sixteen sizes per octave, each a multiple of 32, so that mip levels 1
    // to 5 (the deepest the text is read from) halve it exactly.
    int32_t octave = 1;
    while (octave <= side / 2) octave *= 2;
    const int32_t step = std::max<int32_t>(32, octave / 16);
    int64_t capacity = ((int64_t)side + step - 1) / step * step;
    if ((capacity & (capacity - 1)) == 0) capacity += capacity == 32 ? 64 : 32;
    if (capacity <= maxTextureSize) return (int32_t)capacity;
    // Past the last step: the largest side that is no power of two, so that
    // the largest strips still share one size (its mip levels then halve it
    // only nearly, as those of a strip's own odd size would).
    const int32_t last = (maxTextureSize & (maxTextureSize - 1)) != 0 ? maxTextureSize : maxTextureSize - 1;
    return side <= last ? last : side;
}

TextAsset::TextAsset(Builder builder) : shared_(std::make_shared<Shared>()), builder_(std::move(builder)) {
    if (!builder_)
        builder_ = [](const StripRequest& r, int32_t maxTex) { return fonts::buildStrip(r, maxTex); };
}

uint64_t TextAsset::fingerprint(const StripRequest& r) {
    Fnv1a64 h;
    h.text(r.text);
    h.text(r.family);
    h.u32((uint32_t)r.fontStyle);
    h.f32(r.size);
    h.f32(r.letterSpacing);
    h.f32(r.spread);
    return h.value;
}

void TextAsset::prebuild(std::vector<StripRequest> requests) {
    Worker::instance().post([requests = std::move(requests)]() {
        for (const StripRequest& r : requests) {
            const uint64_t key = fingerprint(r);
            {
                std::lock_guard<std::mutex> lock(prebuilt().mutex);
                if (prebuilt().strips.count(key)) continue;
            }
            // 4096 texels fit every GL 4.1 context.
            std::shared_ptr<const Built> built = withMips(fonts::buildStrip(r, 4096));
            if (!built->strip->ok) continue;
            std::lock_guard<std::mutex> lock(prebuilt().mutex);
            prebuilt().strips.emplace(key, std::move(built));
        }
    });
}

void TextAsset::request(const StripRequest& request) {
    const uint64_t k = fingerprint(request);
    if (k == requestedKey_) return;
    requestedKey_ = k;
    pending_ = request;
    dirty_ = true;
    kick();
}

void TextAsset::kick() {
    if (busy_ || !dirty_) return;
    dirty_ = false;
    busy_ = true;
    // The job must not touch GL; the limit is read here, on the GL thread.
    if (maxTextureSize_ == 0) maxTextureSize_ = readMaxTextureSize();
    std::shared_ptr<Shared> shared = shared_;
    const int32_t maxTex = maxTextureSize_;
    // A strip built ahead is handed over at once, without a job.
    if (std::shared_ptr<const Built> ready = findPrebuilt(requestedKey_, maxTex)) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(ready);
        return;
    }
    Builder builder = builder_;
    const uint64_t key = requestedKey_;
    Worker::instance().post([shared, builder, request = pending_, maxTex, key]() {
        std::shared_ptr<const Built> built;
        try {
            // A prebuild posted earlier may have finished this very strip.
            built = findPrebuilt(key, maxTex);
            if (!built) built = withMips(builder(request, maxTex));
        } catch (...) {
            // A failed build (memory exhausted) still ends the job with a
            // result, so the asset leaves its busy state and builds the next
            // request instead of waiting forever.
        }
        if (!built || !built->strip) {
            try {
                auto failed = std::make_shared<Built>();
                failed->strip = std::make_shared<const fonts::Strip>();
                built = std::move(failed);
            } catch (const std::bad_alloc&) {
                static const std::shared_ptr<const Built> spare = [] {
                    auto b = std::make_shared<Built>();
                    b->strip = std::make_shared<const fonts::Strip>();
                    return b;
                }();
                built = spare;
            }
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(built);
    });
}

bool TextAsset::poll() {
    std::shared_ptr<const Built> built;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        built = std::move(shared_->result);
        shared_->result.reset();
    }
    if (built) {
        busy_ = false;
        const fonts::Strip& s = *built->strip;
        // A strip that is not good changes nothing: the current one (and one
        // still on its way) stays.
        if (s.ok && s.texW > 0 && s.texH > 0 && s.pixels.size() == (size_t)s.texW * (size_t)s.texH)
            beginUpload(std::move(built));
    }
    const bool changed = continueUpload();
    kick();
    return changed;
}

void TextAsset::beginUpload(std::shared_ptr<const Built> built) {
    const fonts::Strip& s = *built->strip;
    // Levels of the texture: the strip's own, and the mips computed with it
    // (a chain that does not match the strip's size is left out).
    int levels = 1;
    for (const fonts::MipLevel& m : built->mips) {
        if (m.width != std::max(1, s.texW >> levels) || m.height != std::max(1, s.texH >> levels)) break;
        ++levels;
    }
    if (maxTextureSize_ == 0) maxTextureSize_ = readMaxTextureSize();
    const int32_t width = textureSide(s.texW, maxTextureSize_), height = textureSide(s.texH, maxTextureSize_);
    // Allocating the storage is the costly part of a large strip's upload
    // (the driver clears it): a texture of the same size, the one the last
    // strip replaced, is written over instead. Texture sizes come in steps
    // (textureSide), so a text edited longer or shorter mostly keeps its
    // size.
    auto holds = [&](const GlTexture& t, int tLevels) {
        return t.id != 0 && t.width == width && t.height == height && tLevels == levels;
    };
    if (holds(incomingTexture_, incomingLevels_)) {
        // The strip still on its way gives up its texture.
    } else if (holds(spareTexture_, spareLevels_)) {
        incomingTexture_.release();
        incomingTexture_ = spareTexture_;
        spareTexture_ = GlTexture();
    } else {
        spareTexture_.release();
        incomingTexture_.allocateLevels(width, height, GL_R8, GL_RED, GL_UNSIGNED_BYTE, levels);
    }
    incomingLevels_ = levels;
    incoming_ = std::move(built);
    uploadLevels_ = levels;
    uploadLevel_ = 0;
    uploadRow_ = 0;
}

bool TextAsset::continueUpload() {
    if (!incoming_) return false;
    const fonts::Strip& s = *incoming_->strip;
    size_t budget = kUploadBytesPerFrame;
    while (uploadLevel_ < uploadLevels_ && budget > 0) {
        const int w = uploadLevel_ == 0 ? s.texW : incoming_->mips[(size_t)uploadLevel_ - 1].width;
        const int h = uploadLevel_ == 0 ? s.texH : incoming_->mips[(size_t)uploadLevel_ - 1].height;
        const uint8_t* texels =
            uploadLevel_ == 0 ? s.pixels.data() : incoming_->mips[(size_t)uploadLevel_ - 1].pixels.data();
        const int rows =
            (int)std::min<size_t>((size_t)(h - uploadRow_), std::max<size_t>(1, budget / (size_t)w));
        incomingTexture_.uploadRows(uploadLevel_, uploadRow_, w, rows, GL_RED, GL_UNSIGNED_BYTE,
                                    texels + (size_t)uploadRow_ * (size_t)w);
        budget -= std::min(budget, (size_t)rows * (size_t)w);
        uploadRow_ += rows;
        if (uploadRow_ >= h) {
            uploadEdgeCopies(incomingTexture_, uploadLevel_, texels, w, h);
            ++uploadLevel_;
            uploadRow_ = 0;
        }
    }
    if (uploadLevel_ < uploadLevels_) return false;

    // Complete: the new texture replaces the current one, with its layout;
    // the replaced one is kept for the next strip of its shape.
    spareTexture_.release();
    spareTexture_ = texture;
    spareLevels_ = textureLevels_;
    texture = incomingTexture_;
    textureLevels_ = incomingLevels_;
    incomingTexture_ = GlTexture();
    ok = s.ok;
    stripW = s.stripW;
    stripH = s.stripH;
    texW = s.texW;
    texH = s.texH;
    seg = s.seg;
    rows = s.rows;
    margin = s.margin;
    pad = s.pad;
    baseline = s.baseline;
    ascent = s.ascent;
    descent = s.descent;
    period = s.period;
    originX = s.originX;
    cells = s.cells;
    incoming_.reset(); // the texel bytes go now (unless a prebuilt strip keeps them)
    return true;
}

void TextAsset::bindStrip(GlProgram& program, int unit, const char* sampler, const char* info0,
                          const char* info1) {
    glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glUniform1i(program.uniform(sampler), unit);
    glUniform4f(program.uniform(info0), (float)stripW, (float)stripH, (float)seg, (float)rows);
    // The texture may be larger than the strip (textureSide): the shader
    // scales by the texture's size.
    glUniform4f(program.uniform(info1), (float)std::max(texture.width, 1), (float)std::max(texture.height, 1),
                (float)margin, std::max(pad, 1.f));
}

void TextAsset::releaseGl() {
    texture.release();
    incomingTexture_.release();
    spareTexture_.release();
    incoming_.reset();
    requestedKey_ = 0;
    maxTextureSize_ = 0; // the next context may allow another size
}

} // namespace kt
