// Video output of ktool render: ffmpeg, started without a shell, reading
// raw RGBA frames from a pipe.
#pragma once

#include "tools/platform.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ktool {

// ffmpeg reading raw RGBA frames (bottom row first, as GL reads them) from
// a pipe; started without a shell so that no file name is interpreted.
class VideoWriter {
public:
    // `straightAlpha` tells whether the frames must be given with straight
    // alpha (every format but H.264, which has no alpha channel).
    // ffmpeg's own messages go to a scratch file, for errorLines().
    bool start(const std::string& ffmpeg, const std::string& out, int w, int h, double fps,
               bool& straightAlpha);
    ~VideoWriter();

    bool write(const unsigned char* data, size_t bytes) { return child.write(data, bytes); }

    // Closes the pipe and waits; true when ffmpeg finished without error.
    bool finish() { return child.finish(); }

    // The last (at most `count`) lines ffmpeg printed, once it has finished.
    std::vector<std::string> errorLines(size_t count) const;

private:
    kt::platform::ChildInput child;
    std::string errorPath;
};

} // namespace ktool
