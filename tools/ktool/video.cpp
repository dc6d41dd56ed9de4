#include "tools/ktool/video.h"

#include "tools/ktool/picture.h"

#include <cstdio>
#include <vector>

namespace ktool {

bool VideoWriter::start(const std::string& ffmpeg, const std::string& out, int w, int h, double fps,
                        bool& straightAlpha) {
    std::string ext = extensionOf(out);
    char size[32], rate[32];
    std::snprintf(size, sizeof size, "%dx%d", w, h);
    std::snprintf(rate, sizeof rate, "%g", fps);
    std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                                     "-f",   "rawvideo",     "-pix_fmt",  "rgba",  "-s",
                                     size,   "-r",           rate,        "-i",    "-"};
    straightAlpha = ext != ".mp4";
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
    argv.push_back(out);

    return child.start(argv);
}

} // namespace ktool
