// Calls of the programs that host the plugins here (ktool, the tests, the
// benchmarks) beyond FFGL: plugMain function codes that no FFGL version
// assigns, sent with an instance handle like the per-instance FFGL calls. A
// video host never sends them, and the plugin then behaves exactly as
// without them; any other unknown code is still refused with FF_FAIL.
#pragma once

#include "plugin/ffgl.h"

// Input ignored. From now on the instance's frame clock reads the time the
// host gives with FF_SET_TIME (a pointer to a double, in seconds) instead of
// the steady clock, under the same rules (first frame 1/60 s, at most
// kMaxFrameSeconds a frame, a time going backwards gives 0). A host that
// draws frame n at n / fps so gets exactly that animation time, however long
// the frames take to draw. Before this call FF_SET_TIME is not read at all:
// hosts pass milliseconds, or no pointer at all, in its place.
constexpr FFUInt32 KT_HOST_CLOCK = 0x4B540001u;
// Input ignored. FF_TRUE when the instance's last frame showed its final
// picture: every shader program it draws with was built (none was left to
// build or still building in the driver's threads) and its text strip was
// current (no newer one being built or uploaded); FF_FALSE otherwise, and
// before the first frame.
constexpr FFUInt32 KT_FRAME_SETTLED = 0x4B540002u;
