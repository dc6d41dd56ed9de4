#include "background/worker.h"

#include "support/library.h"

#include <thread>
#include <utility>

namespace kt {

Worker& Worker::instance() {
    // Deliberately leaked: detached threads keep using it until process exit.
    static Worker* worker = new Worker();
    return *worker;
}

Worker::Worker() {
    // From here on a thread runs this library's code until the process
    // ends, so a host that unloads the library must not unmap it.
    keepLibraryLoaded();
    std::thread([this] { serve(); }).detach();
}

void Worker::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void Worker::serve() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return !jobs.empty(); });
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        try {
            job(); // an empty job throws std::bad_function_call, discarded below
        } catch (...) {
        }
        job = nullptr; // release what the job captured before waiting again
    }
}

} // namespace kt
