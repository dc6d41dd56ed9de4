// A face index names one face of a font file: the face inside a collection
// in the low 16 bits (0 for a single font), and above them the named
// instance of a variable face plus one (0: the face's default instance), as
// FreeType and fontconfig count faces.
#pragma once

#include <cstdint>

namespace kt::fonts {

// The face in its file.
inline int32_t faceInFile(int32_t index) {
    return index & 0xFFFF;
}
// The named instance: 0 for the default instance, else the `fvar` instance + 1.
inline int32_t namedInstanceOf(int32_t index) {
    return int32_t(uint32_t(index) >> 16);
}

} // namespace kt::fonts
