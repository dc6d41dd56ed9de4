// libFuzzer harness for font loading and glyph fields: the input is a font
// file (the first byte picks the face index); everything the strip builder
// does with a face runs on it. Build with clang and -DKT_FUZZ=ON.
#include "fonts/font_data.h"
#include "fonts/sdf.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (4u << 20)) return 0;
    const int32_t index = data[0] % 4;
    std::vector<uint8_t> bytes(data + 1, data + size);
    std::lock_guard<std::mutex> lock(kt::fonts::stripBuilderMutex());
    kt::fonts::FontDataPtr font = kt::fonts::fontDataFromBytes("fuzz", std::move(bytes), index);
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
    return 0;
}
