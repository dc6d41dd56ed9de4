// PNG output for the command-line host.
#pragma once

#include <string>

namespace ktool {

// Writes an 8-bit image of `channels` (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA)
// per pixel, rows `stride` bytes apart, top row first. False when the file
// cannot be written or the arguments make no image.
bool writePng(const std::string& path, int width, int height, int channels, const void* data, int stride);

} // namespace ktool

using ktool::writePng;
