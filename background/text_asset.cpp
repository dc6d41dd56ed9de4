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

// Two requests that differ in their weight alone.
bool sameButWeight(const StripRequest& a, const StripRequest& b) {
    return a.text == b.text && a.family == b.family && a.fontStyle == b.fontStyle && a.size == b.size &&
           a.letterSpacing == b.letterSpacing && a.spread == b.spread;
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
std::shared_ptr<const TextAsset::Built> withMips(std::shared_ptr<const fonts::Strip> strip, uint64_t key,
                                                 const StripRequest& request) {
    auto built = std::make_shared<TextAsset::Built>();
    built->key = key;
    built->request = request;
    if (strip->ok && strip->texW > 0 && strip->texH > 0 &&
        strip->pixels.size() == (size_t)strip->texW * (size_t)strip->texH)
        built->mips = fonts::mipLevels(strip->pixels.data(), strip->texW, strip->texH);
    if (strip->ok && strip->texW > 0 && strip->texH > 0 &&
        strip->colour.size() == (size_t)strip->texW * (size_t)strip->texH * 4)
        built->colourMips = fonts::mipLevelsRgba(strip->colour.data(), strip->texW, strip->texH);
    built->strip = std::move(strip);
    return built;
}

// Writes, next to a level's texels in a larger texture, two copies of its last
// column (to the right) and of its last row (below, with the corner):
// filtering at the strip's edges then reads what clamping to the edge of a
// texture of the strip's own size would read, not the texels an earlier strip
// left there. Two, because a level's size is rounded down: a read near the
// strip's edge may reach one texel past the copy.
// `bpp` bytes per texel in `format` (1 for the strip, 4 for its colours).
void uploadEdgeCopies(GlTexture& texture, int level, const uint8_t* texels, int w, int h, int bpp = 1,
                      GLenum format = GL_RED) {
    const int levelW = std::max(1, texture.width >> level), levelH = std::max(1, texture.height >> level);
    const int columns = std::min(2, levelW - w), rows = std::min(2, levelH - h);
    const size_t b = (size_t)bpp;
    if (columns > 0) {
        std::vector<uint8_t> block((size_t)h * (size_t)columns * b);
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < columns; ++c)
                std::copy_n(texels + ((size_t)y * (size_t)w + (size_t)(w - 1)) * b, b,
                            block.data() + ((size_t)y * (size_t)columns + (size_t)c) * b);
        texture.uploadBlock(level, w, 0, columns, h, format, GL_UNSIGNED_BYTE, block.data());
    }
    if (rows > 0) {
        std::vector<uint8_t> row(texels + (size_t)(h - 1) * (size_t)w * b,
                                 texels + (size_t)h * (size_t)w * b);
        for (int c = 0; c < columns; ++c) row.insert(row.end(), row.end() - (std::ptrdiff_t)b, row.end());
        std::vector<uint8_t> block;
        for (int r = 0; r < rows; ++r) block.insert(block.end(), row.begin(), row.end());
        texture.uploadBlock(level, 0, h, (int)(row.size() / b), rows, format, GL_UNSIGNED_BYTE, block.data());
    }
}

// Uploads the levels of one image into `texture` (`levels` of them) from
// its level 0 (w × h texels of `bpp` bytes) and its mip chain, as far as
// `budget` bytes allow, going on from `level` and `row`; levels past the
// chain (`chain` levels, level 0 included) repeat its last level's one texel,
// what clamping to the image's own last level reads. True when complete.
bool uploadLevels(GlTexture& texture, int levels, const uint8_t* base, int w0, int h0,
                  const std::vector<fonts::MipLevel>& mips, int chain, int bpp, GLenum format, int& level,
                  int& row, size_t& budget) {
    const size_t b = (size_t)bpp;
    while (level < levels && budget > 0) {
        const int from = std::min(level, chain - 1);
        const int w = from == 0 ? w0 : mips[(size_t)from - 1].width;
        const int h = level == from ? (from == 0 ? h0 : mips[(size_t)from - 1].height) : 1;
        const uint8_t* texels = from == 0 ? base : mips[(size_t)from - 1].pixels.data();
        const int rowW = level == from ? w : 1;
        const int rows =
            (int)std::min<size_t>((size_t)(h - row), std::max<size_t>(1, budget / ((size_t)rowW * b)));
        texture.uploadRows(level, row, rowW, rows, format, GL_UNSIGNED_BYTE,
                           texels + (size_t)row * (size_t)w * b);
        budget -= std::min(budget, (size_t)rows * (size_t)rowW * b);
        row += rows;
        if (row >= h) {
            uploadEdgeCopies(texture, level, texels, rowW, h, bpp, format);
            ++level;
            row = 0;
        }
    }
    return level >= levels;
}

// Texels of a texture's levels together (what holding it costs).
uint64_t textureBytes(const GlTexture& t, int levels) {
    uint64_t bytes = 0;
    for (int l = 0; l < levels; ++l)
        bytes += (uint64_t)std::max(1, t.width >> l) * (uint64_t)std::max(1, t.height >> l);
    return t.id != 0 ? bytes : 0;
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
    // Only a weight other than the face's own adds to the fingerprint.
    if (r.weight != 0.f) h.f32(r.weight);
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
            std::shared_ptr<const Built> built = withMips(fonts::buildStrip(r, 4096), key, r);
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
    // A weight moving to and fro, back to a strip held: no build. A build
    // waiting for its turn is given up, a strip on its way is replaced. (Any
    // other change builds, as a change of text always did.)
    const bool weightOnly = texture.id != 0 && sameButWeight(request, currentRequest_) &&
                            sameButWeight(accepted_, currentRequest_);
    accepted_ = request;
    const bool onScreen = weightOnly && k == currentKey_;
    std::shared_ptr<const Built> kept = weightOnly && !onScreen ? recentStrip(k) : nullptr;
    if (onScreen || kept) {
        dirty_ = false;
        ++recentHits_;
        if (kept)
            beginUpload(std::move(kept));
        else
            incoming_.reset();
        return;
    }
    pending_ = request;
    dirty_ = true;
    kick();
}

void TextAsset::keepRecent(const std::shared_ptr<const Built>& built) {
    if (!built || !built->strip || !built->strip->ok) return;
    auto bytesOf = [](const Built& b) {
        size_t n = b.strip->pixels.size() + b.strip->colour.size();
        for (const fonts::MipLevel& m : b.mips) n += m.pixels.size();
        for (const fonts::MipLevel& m : b.colourMips) n += m.pixels.size();
        return n;
    };
    // Only strips of the same text, font and size at other weights can be
    // asked for again without a build: the rest go.
    recent_.erase(std::remove_if(recent_.begin(), recent_.end(),
                                 [&](const std::shared_ptr<const Built>& b) {
                                     return b->key == built->key ||
                                            !sameButWeight(b->request, built->request);
                                 }),
                  recent_.end());
    if (bytesOf(*built) > kRecentBytes) return;
    recent_.push_back(built);
    size_t total = 0;
    for (const auto& b : recent_) total += bytesOf(*b);
    while (recent_.size() > kRecentStrips || total > kRecentBytes) {
        total -= bytesOf(*recent_.front());
        recent_.erase(recent_.begin());
    }
}

std::shared_ptr<const TextAsset::Built> TextAsset::recentStrip(uint64_t key) const {
    for (const auto& b : recent_)
        if (b->key == key) return b;
    return nullptr;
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
            if (!built) built = withMips(builder(request, maxTex), key, request);
        } catch (...) {
            // A failed build (memory exhausted) still ends the job with a
            // result, so the asset leaves its busy state and builds the next
            // request instead of waiting forever.
        }
        if (!built || !built->strip) {
            try {
                auto failed = std::make_shared<Built>();
                failed->strip = std::make_shared<const fonts::Strip>();
                failed->key = key;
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
        const bool good =
            s.ok && s.texW > 0 && s.texH > 0 && s.pixels.size() == (size_t)s.texW * (size_t)s.texH;
        if (good) keepRecent(built);
        // A strip for an older request is shown while nothing better is at
        // hand; not over the latest request's strip, shown or on its way.
        const bool latestAtHand =
            built->key != requestedKey_ && ((currentKey_ == requestedKey_ && texture.id != 0) ||
                                            (incoming_ && incoming_->key == requestedKey_));
        if (good && !latestAtHand) beginUpload(std::move(built));
    }
    const bool changed = continueUpload();
    kick();
    return changed;
}

void TextAsset::beginUpload(std::shared_ptr<const Built> built) {
    const fonts::Strip& s = *built->strip;
    // Levels of the strip: its own, and the mips computed with it (a chain
    // that does not match the strip's size is left out).
    int levels = 1;
    for (const fonts::MipLevel& m : built->mips) {
        if (m.width != std::max(1, s.texW >> levels) || m.height != std::max(1, s.texH >> levels)) break;
        ++levels;
    }
    if (maxTextureSize_ == 0) maxTextureSize_ = readMaxTextureSize();
    const int32_t width = textureSide(s.texW, maxTextureSize_), height = textureSide(s.texH, maxTextureSize_);
    const int textureLevels = std::min(kTextureLevels, mipLevelCount(width, height));
    // Allocating the storage is the costly part of a large strip's upload
    // (the driver clears it): the smallest held texture that has room for
    // the strip is written over instead, the one still receiving a strip
    // (abandoned now) or the spare. Any larger texture will do: the strip
    // sits in its top-left corner with copies of its edges beside it, and
    // its levels 1 to 5 halve the texture's exactly (textureSide), so the
    // shader reads the same texels at the same places.
    auto fits = [&](const GlTexture& t, int tLevels) {
        return t.id != 0 && t.width >= width && t.height >= height && tLevels >= textureLevels;
    };
    const bool incomingFits = fits(incomingTexture_, incomingLevels_),
               spareFits = fits(spareTexture_, spareLevels_);
    if (spareFits && (!incomingFits || textureBytes(spareTexture_, spareLevels_) <
                                           textureBytes(incomingTexture_, incomingLevels_))) {
        std::swap(incomingTexture_, spareTexture_);
        std::swap(incomingLevels_, spareLevels_);
    } else if (!incomingFits) {
        // None has room: of the two held, the larger stays as the spare (it
        // has room for more of the strips to come).
        if (textureBytes(incomingTexture_, incomingLevels_) > textureBytes(spareTexture_, spareLevels_)) {
            std::swap(incomingTexture_, spareTexture_);
            std::swap(incomingLevels_, spareLevels_);
        }
        incomingTexture_.release();
        incomingTexture_.allocateLevels(width, height, GL_R8, GL_RED, GL_UNSIGNED_BYTE, textureLevels);
        incomingLevels_ = textureLevels;
    }
    // The colour image, when the strip has one: a texture of exactly the
    // strip texture's size (the shader scales both reads by that size), the
    // spare one when it has that size.
    colourChain_ = 0;
    if (s.colour.size() == (size_t)s.texW * (size_t)s.texH * 4) {
        colourChain_ = 1;
        for (const fonts::MipLevel& m : built->colourMips) {
            if (m.width != std::max(1, s.texW >> colourChain_) ||
                m.height != std::max(1, s.texH >> colourChain_))
                break;
            ++colourChain_;
        }
        if (spareColour_.id != 0 && spareColour_.width == incomingTexture_.width &&
            spareColour_.height == incomingTexture_.height && incomingColour_.id == 0)
            std::swap(incomingColour_, spareColour_);
        if (incomingColour_.id == 0 || incomingColour_.width != incomingTexture_.width ||
            incomingColour_.height != incomingTexture_.height) {
            incomingColour_.release();
            incomingColour_.allocateLevels(incomingTexture_.width, incomingTexture_.height, GL_RGBA8, GL_RGBA,
                                           GL_UNSIGNED_BYTE, incomingLevels_);
        }
    }
    colourLevel_ = 0;
    colourRow_ = 0;
    incoming_ = std::move(built);
    uploadLevels_ = levels;
    uploadLevel_ = 0;
    uploadRow_ = 0;
}

void TextAsset::reserve(int32_t stripW, int32_t stripH) {
    if (maxTextureSize_ == 0) maxTextureSize_ = readMaxTextureSize();
    const int32_t width = textureSide(stripW, maxTextureSize_), height = textureSide(stripH, maxTextureSize_);
    if (width <= 0 || height <= 0) return;
    const int levels = std::min(kTextureLevels, mipLevelCount(width, height));
    auto allocate = [&](GlTexture& t, int& tLevels) {
        if (t.id != 0 && t.width >= width && t.height >= height) return;
        t.release();
        t.allocateLevels(width, height, GL_R8, GL_RED, GL_UNSIGNED_BYTE, levels);
        tLevels = levels;
    };
    allocate(spareTexture_, spareLevels_);
    if (!incoming_) allocate(incomingTexture_, incomingLevels_);
}

bool TextAsset::continueUpload() {
    if (!incoming_) return false;
    const fonts::Strip& s = *incoming_->strip;
    size_t budget = kUploadBytesPerFrame;
    if (!uploadLevels(incomingTexture_, incomingLevels_, s.pixels.data(), s.texW, s.texH, incoming_->mips,
                      uploadLevels_, 1, GL_RED, uploadLevel_, uploadRow_, budget))
        return false;
    if (colourChain_ > 0 &&
        !uploadLevels(incomingColour_, incomingLevels_, s.colour.data(), s.texW, s.texH,
                      incoming_->colourMips, colourChain_, 4, GL_RGBA, colourLevel_, colourRow_, budget))
        return false;

    // Complete: the new texture replaces the current one, with its layout.
    // Of the replaced one and the spare, the larger is kept for the strips
    // to come: it has room for more of them.
    if (textureBytes(texture, textureLevels_) >= textureBytes(spareTexture_, spareLevels_)) {
        spareTexture_.release();
        spareTexture_ = texture;
        spareLevels_ = textureLevels_;
    } else {
        texture.release();
    }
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
    size = s.size;
    weightAxis = s.weightAxis;
    weightMin = s.weightMin;
    weightMax = s.weightMax;
    weightDefault = s.weightDefault;
    weightAt = s.weightAt;
    counterDepth = s.counterDepth;
    inkDepth = s.inkDepth;
    currentKey_ = incoming_->key;
    currentRequest_ = incoming_->request;
    // The colour image goes with its strip; the replaced one is kept for a
    // next image of the same size.
    if (colourTexture.id != 0) {
        spareColour_.release();
        spareColour_ = colourTexture;
    }
    colourTexture = GlTexture();
    colour = colourChain_ > 0;
    if (colour) {
        colourTexture = incomingColour_;
        incomingColour_ = GlTexture();
    }
    incoming_.reset(); // the texel bytes go now (unless a prebuilt strip keeps them)
    return true;
}

void TextAsset::bindStrip(GlProgram& program, int unit, const char* info0, const char* info1) {
    glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    program.set(info0, (float)stripW, (float)stripH, (float)seg, (float)rows);
    // The texture may be larger than the strip (textureSide): the shader
    // scales by the texture's size.
    program.set(info1, (float)std::max(texture.width, 1), (float)std::max(texture.height, 1), (float)margin,
                std::max(pad, 1.f));
}

void TextAsset::bindColour(int unit) {
    if (!colour && noColour_.id == 0) {
        const uint8_t clear[4] = {0, 0, 0, 0};
        noColour_.allocateLevels(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1);
        noColour_.uploadRows(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, clear);
    }
    glActiveTexture(GL_TEXTURE0 + (GLenum)unit);
    glBindTexture(GL_TEXTURE_2D, colour ? colourTexture.id : noColour_.id);
}

void TextAsset::releaseGl() {
    colourTexture.release();
    incomingColour_.release();
    spareColour_.release();
    noColour_.release();
    colour = false;
    texture.release();
    incomingTexture_.release();
    spareTexture_.release();
    incoming_.reset();
    requestedKey_ = 0;
    currentKey_ = 0;
    // The next context starts afresh; the kept strips' memory goes back.
    recent_.clear();
    maxTextureSize_ = 0; // the next context may allow another size
}

} // namespace kt
