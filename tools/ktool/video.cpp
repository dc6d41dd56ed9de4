/*
 * Starts ffmpeg as a child process that reads raw RGBA frames from its standard input and encodes
 * them with settings chosen by the output file's extension. ffmpeg's own messages go to a scratch
 * log in the temp folder, named after this process. start() must succeed before write() and
 * finish() are used. errorLines() reads the tail of that log once ffmpeg has finished, and the
 * destructor waits for the child before it deletes the log.
 */
#include "tools/ktool/video.h"

#include "tools/ktool/picture.h"

#include "support/files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace ktool {

bool VideoWriter::start(const std::string& ffmpeg, const std::string& out, int w, int h, double fps,
                        bool& straightAlpha) {
    // Raw video carries no header, so ffmpeg needs the size and the rate on its command line, and
    // "-i -" makes it read the frames from standard input. For example, w=1280, h=720 and
    // fps=29.97 give "1280x720" and "29.97"; %g drops trailing zeros, so 30.0 gives "30".
    std::string ext = extensionOf(out);
    char size[32], rate[32];
    std::snprintf(size, sizeof size, "%dx%d", w, h);
    std::snprintf(rate, sizeof rate, "%g", fps);
    std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                                     "-f",   "rawvideo",     "-pix_fmt",  "rgba",  "-s",
                                     size,   "-r",           rate,        "-i",    "-"};
    // The result is false only for ".mp4", whose yuv420p output has no alpha; ".mov", ".mkv" and
    // every other extension (an empty one too) get straight alpha.
    straightAlpha = ext != ".mp4";
    // Each branch starts its filter with vflip, because the frames arrive bottom row first. The
    // pad rounds each side up to an even number, so 1279x719 becomes 1280x720. Any extension other
    // than ".mp4" and ".mov" takes the FFV1 branch.
    if (ext == ".mp4") {
        // H.264 in 4:2:0 needs even sides.
        argv.insert(argv.end(), {"-vf", "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset",
                                 "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
    } else if (ext == ".mov") {
        // ProRes 4444 keeps the alpha channel for compositing.
        argv.insert(argv.end(),
                    {"-vf", "vflip", "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
    } else {
        // Matroska: lossless FFV1 with alpha.
        argv.insert(argv.end(), {"-vf", "vflip", "-c:v", "ffv1", "-pix_fmt", "bgra"});
    }
    // The output path comes last, after all of ffmpeg's options. It is a single argv element, so
    // no shell ever parses it.
    argv.push_back(out);

    std::error_code error;
    // When the temp folder cannot be found, errorPath stays empty. The child then writes its
    // messages to our standard error, and errorLines() returns nothing.
    const std::filesystem::path scratch = std::filesystem::temp_directory_path(error);
    if (!error) {
        // The process id keeps the logs of concurrent ktool runs apart. The u8string is copied
        // byte by byte so the std::string holds the same UTF-8 text.
        const std::u8string name =
            (scratch / ("ktool-ffmpeg-" + std::to_string(kt::platform::processId()) + ".log")).u8string();
        errorPath.assign(reinterpret_cast<const char*>(name.data()), name.size());
    }
    return child.start(argv, errorPath);
}

// finish() comes first, so ffmpeg has exited and closed the log before it is removed. The
// error_code overload makes a failed removal silent instead of throwing.
VideoWriter::~VideoWriter() {
    child.finish();
    std::error_code error;
    if (!errorPath.empty())
        std::filesystem::remove(std::filesystem::path(std::u8string(errorPath.begin(), errorPath.end())),
                                error);
}

std::vector<std::string> VideoWriter::errorLines(size_t count) const {
    // Only the end of what ffmpeg printed is read.
    constexpr uint64_t kTail = 64 * 1024;
    int64_t mtime = 0;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;
    if (errorPath.empty() || !kt::fileInfo(errorPath, mtime, size) || size == 0) return {};
    // With a 100000-byte log, from is 100000-65536 = 34464 and exactly 65536 bytes are read. The
    // first line of that tail may be cut, but only the last lines are kept.
    const uint64_t from = size > kTail ? size - kTail : 0;
    if (!kt::readFileRange(errorPath, from, (uint32_t)(size - from), bytes)) return {};
    std::vector<std::string> lines;
    std::string tail(bytes.begin(), bytes.end());
    std::replace(tail.begin(), tail.end(), '\r', '\n'); // progress lines end in \r
    for (const std::string& line : kt::split(tail, '\n')) {
        const std::string text = kt::trim(line);
        if (!text.empty()) lines.push_back(text);
    }
    // This keeps the last `count` non-empty lines; a count of 0 leaves the result empty.
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - (ptrdiff_t)count);
    return lines;
}

} // namespace ktool
