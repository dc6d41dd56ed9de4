#include "background/worker.h"

#include <thread>
#include <utility>

namespace kt {

Worker& Worker::instance() {
    // Deliberately leaked: detached threads keep using it until process exit.
    static Worker* worker = new Worker();
    return *worker;
}

Worker::Worker() {
    for (Lane& lane : lanes) std::thread([&lane] { serve(lane); }).detach();
}

void Worker::post(Job job) {
    Lane& lane = lanes[0];
    {
        std::lock_guard<std::mutex> lock(lane.mutex);
        lane.jobs.push_back(std::move(job));
    }
    lane.wake.notify_one();
}

void Worker::serve(Lane& lane) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(lane.mutex);
            lane.wake.wait(lock, [&lane] { return !lane.jobs.empty(); });
            job = std::move(lane.jobs.front());
            lane.jobs.pop_front();
        }
        try {
            job(); // an empty job throws std::bad_function_call, discarded below
        } catch (...) {
        }
        job = nullptr; // release what the job captured before waiting again
    }
}

} // namespace kt
