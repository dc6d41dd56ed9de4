/*
 * Helpers for ktool render's pictures: output file names, a check that an output path can be
 * written, and 8-bit RGBA buffers of w*4 bytes a row with no padding. testPattern and loadImage
 * make top-row-first input pictures, the second premultiplied. toPicture flips a bottom-up
 * premultiplied GL read-back and converts it to straight alpha for PNG, while unpremultiply
 * converts in place without flipping. sequenceName expects a name that sequencePattern has
 * accepted.
 */
#include "tools/ktool/picture.h"

#include "support/files.h"
#include "tools/platform.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ktool {

std::string extensionOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    // A dot before the last slash or backslash belongs to a folder: "out.d/frame" gives "",
    // "a.tar.gz" gives ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return kt::asciiLower(path.substr(dot));
}

// A sequence name holds exactly one "%d" (or "%0Nd"); "%%" stands for "%".
// The name is expanded here rather than handed to printf.
bool sequencePattern(const std::string& path, bool& isSequence) {
    // Reset first, so a name without any conversion is valid and stays a single picture.
    isSequence = false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') continue;
        if (i + 1 < path.size() && path[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < path.size() && std::isdigit((unsigned char)path[j])) ++j;
        // Rejects a trailing '%', anything other than digits then 'd', more than two digits and a
        // second conversion: "f%04d.png" and "f%5d.png" pass, "f%100d.png" and "f%d%d.png" do not.
        if (j >= path.size() || path[j] != 'd' || j - i - 1 > 2 || isSequence) return false;
        isSequence = true;
        i = j;
    }
    return true;
}

std::string sequenceName(const std::string& path, int frame) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // Reads past each '%' without a length test, relying on sequencePattern having accepted
        // the name.
        if (path[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        while (std::isdigit((unsigned char)path[j])) width = width * 10 + (path[j++] - '0');
        std::string digits = std::to_string(frame);
        if ((int)digits.size() < width) digits.insert(0, (size_t)width - digits.size(), '0');
        out += digits;
        // Leaves i on the 'd', which the loop's ++i then skips.
        i = j;
    }
    return out;
}

bool ensureParentFolder(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    // A bare file name, or one directly under the root, needs no folder.
    if (slash == std::string::npos || slash == 0) return true;
    return kt::makeDirs(path.substr(0, slash));
}

bool checkOutputFile(const std::string& path, std::string& error) {
    if (!ensureParentFolder(path)) {
        error = "cannot create the folder for '" + path + "'";
        return false;
    }
    int64_t mtime = 0;
    uint64_t size = 0;
    const bool existed = kt::fileInfo(path, mtime, size);
    // Refuses an existing folder or other non-file before trying to open it.
    if (existed && !kt::platform::isRegularFile(path)) {
        error = "'" + path + "' is not a file (a folder?)";
        return false;
    }
    // Appending leaves an existing file as it is until it is replaced.
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    // Only a file created by this test is removed, so a render that fails later leaves no empty
    // file behind.
    if (!existed) std::remove(path.c_str());
    return true;
}

// Colour bars over a grey ramp with a grid: easy to recognise behind the text.
std::vector<unsigned char> testPattern(int w, int h) {
    static const unsigned char bars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                             {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
    std::vector<unsigned char> rgba((size_t)w * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* px = &rgba[((size_t)y * w + x) * 4];
            // Top two thirds: x * 7 / w maps the columns onto the seven bars, with min guarding
            // the last index (w 1280, x 1279 gives 6).
            if (y < h * 2 / 3) {
                const unsigned char* c = bars[std::min(6, x * 7 / w)];
                px[0] = c[0], px[1] = c[1], px[2] = c[2];
            } else {
                // The ramp runs from 0 at the first column to 255 at the last; max(1, w - 1)
                // avoids dividing by zero when w is 1 (w 1280, x 640 gives 127).
                unsigned char g = (unsigned char)(255 * x / std::max(1, w - 1));
                px[0] = px[1] = px[2] = g;
            }
            // Grid lines every h / 12 pixels but at least 8 apart (60 at a height of 720),
            // starting at row and column 0.
            int cell = std::max(8, h / 12);
            if (x % cell == 0 || y % cell == 0) px[0] = px[1] = px[2] = 32;
            px[3] = 255;
        }
    }
    return rgba;
}

// Reads an image file and scales it to w x h (bilinear), premultiplied.
bool loadImage(const std::string& path, int w, int h, std::vector<unsigned char>& out, std::string& error) {
    int iw = 0, ih = 0, channels = 0;
    // Asking for 4 channels gives RGBA whatever the file holds; the unique_ptr frees the pixels
    // with stbi_image_free on every return.
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(path.c_str(), &iw, &ih, &channels, 4),
                                                           stbi_image_free);
    if (!pixels) {
        error = "cannot read the input image '" + path + "': " + stbi_failure_reason();
        return false;
    }
    const unsigned char* src = pixels.get();
    out.assign((size_t)w * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        // Maps output pixel centres onto source pixel centres and clamps to the source, so the
        // edges repeat: ih 100, h 200, y 1 gives 0.25, i.e. row 0 with ty 0.25.
        double fy = std::clamp((y + 0.5) * ih / h - 0.5, 0.0, ih - 1.0);
        int y0 = (int)fy, y1 = std::min(y0 + 1, ih - 1);
        double ty = fy - y0;
        for (int x = 0; x < w; ++x) {
            double fx = std::clamp((x + 0.5) * iw / w - 0.5, 0.0, iw - 1.0);
            int x0 = (int)fx, x1 = std::min(x0 + 1, iw - 1);
            double tx = fx - x0;
            double c[4];
            // Interpolates all four channels in straight alpha, then premultiplies below.
            for (int k = 0; k < 4; ++k) {
                auto at = [&](int xx, int yy) { return src[((size_t)yy * iw + xx) * 4 + k]; };
                c[k] = (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
                       (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
            }
            unsigned char* px = &out[((size_t)y * w + x) * 4];
            // Colour times alpha / 255, rounded: colour 200 at alpha 128 gives 100.
            for (int k = 0; k < 3; ++k) px[k] = (unsigned char)std::lround(c[k] * c[3] / 255.0);
            px[3] = (unsigned char)std::lround(c[3]);
        }
    }
    return true;
}

// GL rows bottom-up, premultiplied -> rows top-first, straight alpha.
std::vector<unsigned char> toPicture(const std::vector<unsigned char>& gl, int w, int h) {
    std::vector<unsigned char> out(gl.size());
    for (int y = 0; y < h; ++y) {
        // Output row y comes from GL row h - 1 - y; gl must hold w * h * 4 bytes.
        const unsigned char* src = &gl[(size_t)(h - 1 - y) * w * 4];
        unsigned char* dst = &out[(size_t)y * w * 4];
        for (int x = 0; x < w; ++x, src += 4, dst += 4) {
            unsigned a = src[3];
            for (int k = 0; k < 3; ++k)
                dst[k] = a == 0 ? 0 : (unsigned char)std::min(255u, (src[k] * 255u + a / 2) / a);
            dst[3] = (unsigned char)a;
        }
    }
    return out;
}

void unpremultiply(std::vector<unsigned char>& rgba) {
    // Stops at the last whole pixel, leaving any trailing bytes as they are; same formula as
    // toPicture, rows not flipped.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        unsigned a = rgba[i + 3];
        for (int k = 0; k < 3; ++k)
            rgba[i + k] = a == 0 ? 0 : (unsigned char)std::min(255u, (rgba[i + k] * 255u + a / 2) / a);
    }
}

} // namespace ktool
