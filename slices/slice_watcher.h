// Keeps the host's advanced-output configurations current: rescans on the
// worker at most once a second while frames are drawn, and hands the GL
// thread the set that a "Setup" text selects.
#pragma once

#include "slices/slice_set.h"

#include <string>

namespace kt {

class SliceWatcher {
public:
    static SliceWatcher& instance();
    // GL thread, every frame: posts a rescan when one is due; returns at once.
    void tick();
    // GL thread: the set that `selector` names ("", "live", "auto", a preset
    // name), or null when there is none.
    SliceSetPtr current(const std::string& selector);
};

} // namespace kt
