/*
 * Writes PNG files through stb_image_write after rejecting arguments that make no image.
 */
#include "tools/ktool/png.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace ktool {

bool writePng(const std::string& path, int width, int height, int channels, const void* data, int stride) {
    // The stride must cover at least one row's bytes, width * channels.
    if (path.empty() || !data || width <= 0 || height <= 0 || channels < 1 || channels > 4 ||
        stride < width * channels)
        return false;
    return stbi_write_png(path.c_str(), width, height, channels, data, stride) != 0;
}

} // namespace ktool
