// A small RGBA8 render target that stands in for the host's framebuffer,
// and a host-style input texture, for tests that draw in the headless
// context.
#pragma once

#include "plugin/ffgl.h"
#include "tools/host_framebuffer.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace kt::test {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

class GlTarget : public kt::HostFramebuffer {
public:
    GlTarget(int width, int height);
    ~GlTarget();
    GlTarget(const GlTarget&) = delete;
    GlTarget& operator=(const GlTarget&) = delete;

    void fill(Rgba colour);         // clears the whole target
    std::vector<Rgba> read() const; // rows bottom first
    Rgba at(int x, int y) const;    // y from the bottom
};

// A texture as a host hands it over: `used` pixels inside a larger
// allocation. Texel (x, y) of the used area gets usedColour(x, y); the
// padding is `padding`.
class HostTexture : public kt::HostInputTexture {
public:
    HostTexture(int width, int height, int hardwareWidth, int hardwareHeight, Rgba padding);
    ~HostTexture();
    HostTexture(const HostTexture&) = delete;
    HostTexture& operator=(const HostTexture&) = delete;

    static Rgba usedColour(int x, int y) {
        return Rgba{(uint8_t)(40 * x + 10), (uint8_t)(60 * y + 20), 200, 255};
    }
};

} // namespace kt::test
