// The process-wide worker: a first-in, first-out queue of jobs served by a
// thread of its own, so nothing slow runs on the host's GL thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kt {

class Worker {
public:
    using Job = std::function<void()>;

    // The single worker of this library, created on first use and never
    // destroyed; its threads are detached and run until the process ends.
    static Worker& instance();

    // Appends a job to lane 0 and wakes its thread. Never runs the job itself.
    // A job that throws is discarded; the lane goes on with the next one.
    void post(Job job);

private:
    struct Lane {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
    };

    Worker();
    static void serve(Lane& lane);

    // Lane 1 is served like lane 0 but nothing posts to it; it is kept so a
    // second class of work can be separated later without a new thread model.
    Lane lanes[2];
};

} // namespace kt
