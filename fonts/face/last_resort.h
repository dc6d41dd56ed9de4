// The face the plugins carry inside themselves: a subset of Noto Sans
// Regular (Latin with Latin-1 and Extended-A and -B, the combining marks,
// Greek, Cyrillic, common punctuation and symbols; SIL Open Font License
// 1.1, fonts/face/last_resort/OFL.txt). The catalogue lists it when no font
// is installed, and the fallback search takes it last, so a layer always
// shows its text.
#pragma once

#include "fonts/face/font_data.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kt::fonts {

// The path the face is known by: no file has it.
inline const std::string& lastResortPath() {
    static const std::string path = ":built-in:/NotoSans-LastResort.ttf";
    return path;
}
inline bool isLastResortPath(const std::string& path) {
    return path == lastResortPath();
}
constexpr const char* kLastResortFamily = "Noto Sans";

// The face's file bytes, followed by the loader's guard zone; built once.
FontBytesPtr lastResortBytes();

} // namespace kt::fonts
