// Picture output of ktool render (PNG files and numbered sequences, the
// pictures a frame becomes) and its input pictures (a test pattern or an
// image file).
#pragma once

#include <string>
#include <vector>

namespace ktool {

// The lower-cased extension with its dot ("" when none).
std::string extensionOf(const std::string& path);
// Whether an output name is a valid single picture or sequence name: at most
// one "%d" (or "%0Nd", N below 100), "%%" for "%".
bool sequencePattern(const std::string& path, bool& isSequence);
// The name of a sequence's frame (counted from 1).
std::string sequenceName(const std::string& path, int frame);
// Creates the folder an output file goes into.
bool ensureParentFolder(const std::string& path);
// Before any rendering: creates the output's folder and makes sure a file
// can be written at the path (an existing file is left as it is, a new one
// is removed again). False with the reason in `error`.
bool checkOutputFile(const std::string& path, std::string& error);

// Colour bars over a grey ramp with a grid, top row first, opaque.
std::vector<unsigned char> testPattern(int w, int h);
// An image file scaled to w x h (bilinear), premultiplied, top row first.
bool loadImage(const std::string& path, int w, int h, std::vector<unsigned char>& out, std::string& error);

// GL rows bottom-up, premultiplied -> rows top-first, straight alpha.
std::vector<unsigned char> toPicture(const std::vector<unsigned char>& gl, int w, int h);
// Premultiplied -> straight alpha, in place.
void unpremultiply(std::vector<unsigned char>& rgba);

} // namespace ktool
