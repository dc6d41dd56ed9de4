#include "background/text_asset.h"

#include "background/worker.h"
#include "support/hash.h"

#include <algorithm>
#include <new>

namespace kt {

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
    if (maxTextureSize_ == 0) {
        // The job must not touch GL; the limit is read here, on the GL thread.
        GLint limit = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        maxTextureSize_ = limit > 0 ? (int32_t)limit : 4096;
    }
    std::shared_ptr<Shared> shared = shared_;
    Builder builder = builder_;
    const int32_t maxTex = maxTextureSize_;
    Worker::instance().post([shared, builder, request = pending_, maxTex]() {
        std::shared_ptr<const fonts::Strip> strip;
        try {
            strip = builder(request, maxTex);
        } catch (...) {
            // A failed build (memory exhausted) still ends the job with a
            // result, so the asset leaves its busy state and builds the next
            // request instead of waiting forever.
        }
        if (!strip) {
            try {
                strip = std::make_shared<const fonts::Strip>();
            } catch (const std::bad_alloc&) {
                static const std::shared_ptr<const fonts::Strip> spare =
                    std::make_shared<const fonts::Strip>();
                strip = spare;
            }
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(strip);
    });
}

bool TextAsset::poll() {
    std::shared_ptr<const fonts::Strip> strip;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        strip = std::move(shared_->result);
        shared_->result.reset();
    }
    if (!strip) return false;
    busy_ = false;
    bool changed = false;
    if (strip->ok && strip->texW > 0 && strip->texH > 0) {
        texture.create(strip->texW, strip->texH, GL_R8, GL_RED, GL_UNSIGNED_BYTE, strip->pixels.data(), true,
                       true, true);
        ok = strip->ok;
        stripW = strip->stripW;
        stripH = strip->stripH;
        texW = strip->texW;
        texH = strip->texH;
        seg = strip->seg;
        rows = strip->rows;
        margin = strip->margin;
        pad = strip->pad;
        baseline = strip->baseline;
        ascent = strip->ascent;
        descent = strip->descent;
        period = strip->period;
        originX = strip->originX;
        cells = strip->cells;
        strip.reset(); // the texel bytes go now
        changed = true;
    }
    kick();
    return changed;
}

void TextAsset::bindStrip(GlProgram& program, int unit, const char* sampler, const char* info0,
                          const char* info1) {
    glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glUniform1i(program.uniform(sampler), unit);
    glUniform4f(program.uniform(info0), (float)stripW, (float)stripH, (float)seg, (float)rows);
    glUniform4f(program.uniform(info1), (float)std::max(texW, 1), (float)std::max(texH, 1), (float)margin,
                std::max(pad, 1.f));
}

void TextAsset::releaseGl() {
    texture.release();
    requestedKey_ = 0;
    maxTextureSize_ = 0; // the next context may allow another size
}

} // namespace kt
