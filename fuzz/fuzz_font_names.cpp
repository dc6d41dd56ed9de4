// Fuzz target for the font name reader: any bytes, read as a font file or
// collection, give a list of faces, each with a family and a style, and never
// a read outside the input.
#include "fonts/catalogue/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader looks at most at 1 MiB of name table per face; larger inputs
    // only slow the fuzzer down.
    if (size > (2u << 20)) return 0;
    for (const kt::fonts::FontFace& face : kt::fonts::readFontBytes(data, size, "fuzz.ttf")) {
        // The face in the low 16 bits (at most 64 in a collection), a named
        // instance + 1 above them.
        const int32_t faceInFile = face.index & 0xFFFF, instance = face.index >> 16;
        if (face.family.empty() || face.style.empty() || face.index < 0 || faceInFile >= 64 ||
            instance > int32_t(kt::fonts::kMaxNamedInstances))
            std::abort();
        if (face.weight < 100 || face.weight > 1000) std::abort();
    }
    return 0;
}
