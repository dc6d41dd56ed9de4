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
    // destroyed; its thread is detached and runs until the process ends.
    static Worker& instance();

    // Appends a job to the queue and wakes the thread. Never runs the job
    // itself. A job that throws is discarded; the thread goes on with the
    // next one.
    void post(Job job);

private:
    Worker();
    void serve();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
};

} // namespace kt
