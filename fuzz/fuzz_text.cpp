// libFuzzer target: the text a strip is set from. UTF-8 decoding gives only
// Unicode scalar values, never more than one per byte, and encoding them
// again and decoding gives them back; mark composition never lengthens the
// text; the strip's letters are 1 to 2000 code points without controls.
#include "fonts/line/compose.h"
#include "fonts/line/strip.h"
#include "support/files.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<uint32_t> cps = kt::decodeUtf8(text);
    if (cps.size() > size) std::abort();
    std::string again;
    for (uint32_t c : cps) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
        kt::appendUtf8(again, c);
    }
    if (kt::decodeUtf8(again) != cps) std::abort();

    const std::vector<uint32_t> composed = kt::fonts::composeMarks(cps);
    if (composed.size() > cps.size()) std::abort();
    // Composing what is already composed changes nothing more than once:
    // a second pass may only join pairs the first pass produced.
    if (kt::fonts::composeMarks(composed).size() > composed.size()) std::abort();

    const std::vector<uint32_t> letters = kt::fonts::stripCodePoints(text);
    if (letters.empty() || letters.size() > kt::fonts::kMaxStripLetters) std::abort();
    for (uint32_t c : letters)
        if (c <= 0x1F || c == 0x7F) std::abort();
    return 0;
}
