// Keeps the host's advanced-output configurations current: rescans on the
// worker at most once a second while frames are drawn, and hands the GL
// thread the set that a "Setup" text selects.
//
// The GL thread never touches the disk here: `tick` costs a clock read and a
// comparison (and, once a second, posting one job), `current` one short
// lock. Scans re-read only files whose time changed and publish a new list
// of immutable sets under the lock.
#pragma once

#include "slices/config_files.h"
#include "slices/slice_set.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kt {

class SliceWatcher {
public:
    // What a watcher depends on; the process-wide one uses the monotonic
    // clock, the background worker and the user's Documents folders. Tools
    // and tests hand in their own (a fake clock, a job queue they run
    // themselves, other folders). An empty hook keeps the default.
    struct Hooks {
        std::function<double()> clock;                   // seconds, monotonic
        std::function<void(std::function<void()>)> post; // runs a job off the GL thread
        std::function<std::vector<ConfigFile>()> find;   // the found list
    };

    SliceWatcher();
    explicit SliceWatcher(Hooks hooks);
    SliceWatcher(const SliceWatcher&) = delete;
    SliceWatcher& operator=(const SliceWatcher&) = delete;

    // The watcher of this library, created on first use and never destroyed.
    static SliceWatcher& instance();

    // GL thread, every frame: posts a rescan when one is due; returns at once.
    void tick();

    // GL thread: the set that `selector` names ("", "auto": the newest file;
    // "live": the live configuration; otherwise a set name, any letter case),
    // the newest set when it names nothing, or null when there is none.
    SliceSetPtr current(const std::string& selector);

    // One scan: find the files and, when the list changed, re-read what is
    // new or touched and publish the sets newest first. Runs on the worker,
    // posted by tick, which never lets two scans overlap; call it directly
    // only on a watcher that nothing ticks.
    void scan();

    // Copies of the published sets (newest first) and of the found list of
    // the last scan that saw a change.
    std::vector<SliceSetPtr> publishedSets();
    std::vector<ConfigFile> foundFiles();

private:
    Hooks hooks;

    std::mutex mutex;
    std::vector<SliceSetPtr> sets;   // guarded by mutex
    std::atomic<bool> busy{false};   // a scan is queued or running
    std::atomic<bool> pending{true}; // scan at the next tick without waiting
    // Start time of the last scan; written by the tick that won `busy` only,
    // atomic so that ticks from several GL threads never race on it.
    std::atomic<double> lastScan{-1e9};
    std::vector<ConfigFile> found; // written under mutex by the scan job only
};

} // namespace kt
