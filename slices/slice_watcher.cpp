#include "slices/slice_watcher.h"

#include "background/worker.h"
#include "support/files.h"
#include "support/log.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace kt {

namespace {

// Scans start at most this often, measured from the start of the previous one.
constexpr double kScanInterval = 1.0;

SliceWatcher::Hooks withDefaults(SliceWatcher::Hooks hooks) {
    if (!hooks.clock) hooks.clock = [] { return steadySeconds(); };
    if (!hooks.post) hooks.post = [](std::function<void()> job) { Worker::instance().post(std::move(job)); };
    if (!hooks.find) hooks.find = [] { return findConfigFiles(); };
    return hooks;
}

// An unchanged file keeps its set. A live set that took its slices from the
// active preset also needs that preset unchanged.
bool stillCurrent(const SliceSet& set, const ConfigFile& file) {
    if (set.mtime != file.mtime) return false;
    if (set.presetPath.empty()) return true;
    int64_t mtime = 0;
    uint64_t size = 0;
    return fileInfo(set.presetPath, mtime, size) && mtime == set.presetMtime;
}

} // namespace

SliceWatcher::SliceWatcher() : hooks(withDefaults({})) {}

SliceWatcher::SliceWatcher(Hooks h) : hooks(withDefaults(std::move(h))) {}

SliceWatcher& SliceWatcher::instance() {
    // Never destroyed: a queued scan job may still point at it at exit.
    static SliceWatcher* watcher = new SliceWatcher();
    return *watcher;
}

void SliceWatcher::tick() {
    double now = hooks.clock();
    if (!pending.load() && now - lastScan.load(std::memory_order_relaxed) < kScanInterval) return;
    if (busy.exchange(true)) return; // a scan is still queued or running
    lastScan.store(now, std::memory_order_relaxed);
    pending.store(false);
    hooks.post([this] {
        // Clear `busy` however the scan ends; a scan that threw must not stop
        // every later one.
        struct Done {
            std::atomic<bool>& busy;
            ~Done() { busy.store(false); }
        } done{busy};
        scan();
    });
}

void SliceWatcher::scan() {
    std::vector<ConfigFile> newFound = hooks.find();
    if (newFound == found) return; // only this job writes `found`, and scans never overlap

    std::unordered_map<std::string, SliceSetPtr> previous;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const SliceSetPtr& set : sets) previous.emplace(set->path, set);
    }

    std::vector<SliceSetPtr> fresh;
    for (const ConfigFile& file : newFound) {
        auto old = previous.find(file.path);
        if (old != previous.end() && stillCurrent(*old->second, file)) {
            fresh.push_back(old->second);
            continue;
        }
        if (SliceSetPtr set = loadSliceSet(file)) fresh.push_back(std::move(set));
    }
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const SliceSetPtr& a, const SliceSetPtr& b) { return a->mtime > b->mtime; });

    std::lock_guard<std::mutex> lock(mutex);
    sets.swap(fresh);
    found.swap(newFound);
    // The old sets are released outside the lock when `fresh` goes out of
    // scope, or later by the last frame that still holds one.
}

SliceSetPtr SliceWatcher::current(const std::string& selector) {
    std::lock_guard<std::mutex> lock(mutex);
    if (sets.empty()) return nullptr;
    std::string sel = trim(asciiLower(selector));
    if (sel.empty() || sel == "auto") return sets.front();
    bool wantLive = sel == "live";
    for (const SliceSetPtr& set : sets) {
        if ((wantLive && set->isLive) || asciiLower(set->name) == sel) return set;
    }
    return sets.front();
}

std::vector<SliceSetPtr> SliceWatcher::publishedSets() {
    std::lock_guard<std::mutex> lock(mutex);
    return sets;
}

std::vector<ConfigFile> SliceWatcher::foundFiles() {
    std::lock_guard<std::mutex> lock(mutex);
    return found;
}

} // namespace kt
