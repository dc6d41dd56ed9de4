// The text asset: turns the strip each frame asks for into a strip texture,
// building strips on the worker thread so the GL thread never waits.
//
// Each frame the owner calls `request` with what it wants and `poll` for
// news. A job is posted only when the request changed, at most one job is in
// flight, requests arriving meanwhile are coalesced (only the latest one is
// built next), and the last uploaded strip stays in use until a new one
// arrives. All calls are made on the GL thread; the job shares nothing with
// the asset but the `Shared` slot, so the asset may be destroyed while its job
// still runs.
//
// The job also computes the texture's mip levels, so the GL thread only
// copies texels. A large strip is uploaded in pieces of at most
// `kUploadBytesPerFrame` per `poll` into a texture of its own, which replaces
// the current one once complete: the old text stays on screen meanwhile, and
// no frame pays for a whole large upload.
//
// Textures are sized in steps (textureSide), larger than their strip by a few
// per cent, and the replaced texture is kept: a new strip that fits in a held
// texture (the spare, or one whose upload a newer strip abandoned) is written
// into its top-left corner instead of allocating anew, which drivers pay for
// in full (Mesa's software renderer clears a new texture, about 5 ms per MB
// on a small virtual machine). At most three textures are held: the current
// one, the spare and the one receiving a strip; of two candidates for the
// spare the larger stays, as it has room for more strips, even while the
// texts are short: freeing it would cost a frame too (that renderer unmaps
// the memory, about 20 ms for the 86 MiB of a 2000-letter strip), and the
// next long text would wait for it again. `reserve` allocates two ahead of
// the frames (the host's InitGL), so that texts of a usual length never wait
// for one.
//
// The asset keeps the few strips it was given last (kRecentStrips, within
// kRecentBytes, until releaseGl), on the CPU with their mip levels and their
// colour images: while only the weight changes, a request that goes back to
// one of them (a weight moving to and fro with the music) uploads it again at
// once, without a build. A build finished for an older request is then not
// shown over the strip already on screen for the latest one.
//
// A strip with colour glyphs brings a second image in the same layout
// (premultiplied RGBA, with its own mip levels computed on the worker): it
// is uploaded after the strip's levels, within the same budget, into a
// texture of exactly the strip texture's size, and becomes current with it.
// A strip without colour glyphs uploads none, and its programs read none.
//
// Every strip texture has the same sampling state: levels 0 to 5 (the
// deepest the text is read from), trilinear, clamped, and no side a power of
// two: that renderer compiles a program again for each new combination of
// power-of-two sides at its first draw (about 300 ms for the text program).
#pragma once

#include "fonts/line/strip.h"
#include "gpu/gl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kt {

class TextAsset {
public:
    // Builds one strip on the worker; `maxTextureSize` is the GL limit read
    // on the GL thread. Must not throw for ordinary failures (a strip with
    // `ok` false); an exception is caught by the job.
    using Builder =
        std::function<std::shared_ptr<const fonts::Strip>(const StripRequest&, int32_t maxTextureSize)>;

    // With no builder, strips come from fonts::buildStrip.
    explicit TextAsset(Builder builder = {});
    TextAsset(const TextAsset&) = delete;
    TextAsset& operator=(const TextAsset&) = delete;

    // Accepts the request when its fingerprint differs from the last one
    // accepted, and starts a build when none is in flight.
    void request(const StripRequest& request);
    // Takes a finished strip, if any, and goes on uploading the strip that
    // is on its way (at most kUploadBytesPerFrame per call). True when a new
    // strip became current.
    bool poll();
    // Binds the strip texture to `unit` (the unit the program's strip
    // sampler reads, set when it linked: kSamplerUnitTable) and sets, in the
    // program in use, `info0` to (stripW, stripH, seg, rows) and `info1` to
    // the texture's width and height, margin and pad, with the width, height
    // and pad sent as at least 1.
    void bindStrip(GlProgram& program, int unit, const char* info0, const char* info1);
    // Binds the colour texture to `unit` (the unit the program's colour
    // sampler reads, set when it linked); without a colour image, a
    // transparent texture of one texel (so a program that reads one, drawn
    // until its successor is built, shows no colour glyphs rather than
    // black).
    void bindColour(int unit);
    // Frees the texture (GL thread, context current) and forgets the accepted
    // request, so the next request builds a fresh strip.
    void releaseGl();

    // Fingerprint of a request: FNV-1a over text, family, fontStyle (32-bit
    // little-endian) and the IEEE bytes of size, letterSpacing and spread.
    static uint64_t fingerprint(const StripRequest& request);

    // Builds these strips on the worker ahead of any frame and keeps them for
    // the process, so that an asset asked for one of them shows it in its
    // first frame (the default text at the usual sizes). Any thread.
    static void prebuild(std::vector<StripRequest> requests);

    // Side of the texture that holds a strip side of `side` texels: rounded up
    // to one of sixteen steps per octave (each a multiple of 32), then past
    // a power of two to the next multiple of 32 that is none. Where that
    // exceeds `maxTextureSize`: the largest side up to the limit that is no
    // power of two (the side itself, when it is the limit). The strip's
    // texels fill the texture's top-left corner.
    static int32_t textureSide(int32_t side, int32_t maxTextureSize);

    // Texel bytes uploaded per poll at most, all mip levels together.
    static constexpr size_t kUploadBytesPerFrame = size_t(4) << 20;
    // Mip levels of a strip texture: 0 to 5, the deepest the text shaders
    // read (ktTextLod), whatever the strip's size.
    static constexpr int kTextureLevels = 6;

    // Allocates, unless held already, two textures that each have room for
    // any strip of up to stripW × stripH texels: the spare and the next
    // strip's, so that texts up to that size, one after the other, never
    // wait for an allocation. GL thread; meant for the host's InitGL, where
    // a cost is expected.
    void reserve(int32_t stripW, int32_t stripH);

    // A built strip with its texture's mip levels 1, 2 … and those of its
    // colour image (computed with it, on the worker).
    struct Built {
        std::shared_ptr<const fonts::Strip> strip;
        std::vector<fonts::MipLevel> mips;
        std::vector<fonts::MipLevel> colourMips; // of the strip's colour image, when it has one
        uint64_t key = 0;                        // fingerprint of the request it was built for
        StripRequest request;                    // that request
    };

    // Strips kept for requests that come back, and their bytes at most.
    static constexpr size_t kRecentStrips = 8;
    static constexpr size_t kRecentBytes = size_t(24) << 20;

    // Shared between the asset and its job.
    struct Shared {
        std::mutex mutex;
        std::shared_ptr<const Built> result; // a finished strip nobody took yet
    };

    // The current strip's layout (copied from the last uploaded strip; texW
    // and texH are the strip's, `texture` may be larger).
    bool ok = false;
    int32_t stripW = 0, stripH = 0, texW = 0, texH = 0, seg = 0, rows = 1, margin = 0;
    float pad = 0, baseline = 0, ascent = 0, descent = 0, period = 0, originX = 0;
    std::vector<float> cells;
    // The rest of the current strip's description (see fonts::Strip): its em
    // size, the weight axis of its face, its narrowest counter and thinnest
    // letter.
    float size = 0;
    bool weightAxis = false;
    float weightMin = 0, weightMax = 0, weightDefault = 0, weightAt = 0;
    float counterDepth = 0, inkDepth = 0;
    // The request the current strip was built for.
    const StripRequest& currentRequest() const { return currentRequest_; }
    // The current strip has colour glyphs, in `colourTexture`.
    bool colour = false;

    GlTexture texture;
    // The colour image of the current strip (id 0 when it has none), of the
    // same size as `texture`.
    GlTexture colourTexture;

    // State, readable for diagnostics and tests.
    uint64_t requestedKey() const { return requestedKey_; }
    // Requests served from the kept strips, without a build.
    uint64_t recentHits() const { return recentHits_; }
    size_t recentCount() const { return recent_.size(); }
    bool busy() const { return busy_; }
    bool dirty() const { return dirty_; }
    // A strip is being uploaded in pieces and is not current yet.
    bool uploading() const { return incoming_ != nullptr; }
    // The texture that the current one replaced, kept for reuse (id 0 when
    // none).
    const GlTexture& spareTexture() const { return spareTexture_; }
    // The texture receiving the strip on its way, or held for the next one
    // (id 0 when none).
    const GlTexture& incomingTexture() const { return incomingTexture_; }

private:
    void kick();
    // Keeps a good strip among the recent ones (the oldest make room, and
    // strips of another text, font or size go).
    void keepRecent(const std::shared_ptr<const Built>& built);
    // The kept strip of a request, or null.
    std::shared_ptr<const Built> recentStrip(uint64_t key) const;
    // Starts uploading a good strip (replacing one still on its way).
    void beginUpload(std::shared_ptr<const Built> built);
    // Uploads up to the frame's budget; true when the strip became current.
    bool continueUpload();

    std::shared_ptr<Shared> shared_;
    uint64_t requestedKey_ = 0;
    bool busy_ = false;
    StripRequest pending_;
    bool dirty_ = false;
    int32_t maxTextureSize_ = 0; // read from the context on first use; 0 = not yet
    Builder builder_;

    // The strip on its way: its texture, the levels of the strip's own chain,
    // and how far the upload got (level, then row within the level). The
    // texture stays held when the strip is abandoned, or is reserved ahead.
    std::shared_ptr<const Built> incoming_;
    GlTexture incomingTexture_;
    int uploadLevels_ = 0, uploadLevel_ = 0, uploadRow_ = 0;
    // Mip levels of the current and the incoming texture, and the texture the
    // current one replaced (or a larger one), kept to be written over by a
    // strip that fits in it (its storage is not allocated again).
    int textureLevels_ = 0, incomingLevels_ = 0;
    GlTexture spareTexture_;
    int spareLevels_ = 0;

    // Strips given last, oldest first; the key of the current strip.
    std::vector<std::shared_ptr<const Built>> recent_;
    uint64_t recentHits_ = 0;
    uint64_t currentKey_ = 0;
    StripRequest currentRequest_;
    StripRequest accepted_; // the request accepted last
    // The colour image on its way (after the strip's levels), and how far
    // its upload got; the replaced colour texture, kept for a next one of
    // the same size; the texel a program reads when there is no image.
    GlTexture incomingColour_, spareColour_, noColour_;
    int colourChain_ = 0, colourLevel_ = 0, colourRow_ = 0;
};

} // namespace kt
