// libFuzzer harness for font loading, glyph fields and strip builds: the
// input is a font file (the first byte picks the face index, the second the
// text); everything the strip builder does with a face runs on it, then a
// whole strip is set in it. Build with clang and -DKT_FUZZ=ON; `./run fuzz`
// seeds it with the project's fonts and the installed DejaVu and Noto faces.
#include "fonts/font_data.h"
#include "fonts/sdf.h"
#include "fonts/strip.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (4u << 20)) return 0;
    const int32_t index = data[0] % 4;
    const uint8_t textChoice = data[1];
    std::vector<uint8_t> bytes(data + 2, data + size);
    std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
    // A key of its own per input, so no glyph field of an earlier input is
    // taken for this one's.
    static uint64_t inputs = 0;
    kt::fonts::FontDataPtr font =
        kt::fonts::fontDataFromBytes("fuzz#" + std::to_string(++inputs), std::move(bytes), index);
    if (!font->ok) return 0;
    const float scale = font->scaleFor(16.f);
    for (uint32_t cp : {0x20u, 0x41u, 0x56u, 0xE9u, 0x6C38u}) {
        const int g = font->glyphFor(cp);
        int x0, y0, x1, y1;
        font->bitmapBox(g, scale, x0, y0, x1, y1);
        (void)font->advance(g);
        (void)font->kerning(g, font->glyphFor('V'));
        (void)kt::fonts::glyphField(*font, g, scale, 6);
    }

    static const char* const texts[] = {"AVAWAy To", "Hello, world",
                                        "e\xCC\x82\xCC\x81 \xE6\xB0\xB8\xE2\x82\xAC", "", "fi ffl 0123"};
    StripRequest request;
    request.text = texts[textChoice % 5];
    request.size = 12.f + (float)(textChoice % 4) * 4.f;
    request.letterSpacing = (textChoice & 0x80) ? -0.3f : 0.1f;
    request.spread = 0.22f;
    auto strip = kt::fonts::buildStripInFont(font, request, 1024);
    if (strip->ok) {
        if (strip->pixels.size() != (size_t)strip->texW * (size_t)strip->texH) std::abort();
        if (strip->cells.empty() || !std::isfinite(strip->period) || strip->period < 1.f) std::abort();
    }
    return 0;
}
