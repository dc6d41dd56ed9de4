#include "background/worker.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kt {
namespace {

// What the jobs did, in order, from whichever thread ran them.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
};

// Blocks until every job posted so far has run.
void drain() {
    std::promise<void> done;
    Worker::instance().post([&done] { done.set_value(); });
    done.get_future().wait();
}

TEST(Worker, RunsJobsOneAtATimeInPostingOrder) {
    Journal journal;
    for (int i = 0; i < 50; ++i) {
        Worker::instance().post([&journal, i] {
            journal.add("start " + std::to_string(i));
            journal.add("end " + std::to_string(i));
        });
    }
    drain();
    ASSERT_EQ(journal.events.size(), 100u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(journal.events[2 * i], "start " + std::to_string(i));
        EXPECT_EQ(journal.events[2 * i + 1], "end " + std::to_string(i));
    }
}

TEST(Worker, AJobThatThrowsDoesNotStopTheQueue) {
    Journal journal;
    Worker::instance().post([] { throw std::runtime_error("job failed"); });
    Worker::instance().post([] { throw 42; });
    Worker::instance().post(Worker::Job()); // an empty job: bad call, discarded
    Worker::instance().post([&journal] { journal.add("after"); });
    drain();
    EXPECT_EQ(journal.events, (std::vector<std::string>{"after"}));
}

TEST(Worker, JobsPostedFromAJobRunAfterEverythingPostedBefore) {
    Journal journal;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // Hold the worker until A and B are both queued, so the order is fixed.
    Worker::instance().post([open] { open.wait(); });
    Worker::instance().post([&journal] {
        journal.add("A");
        Worker::instance().post([&journal] { journal.add("C"); });
        journal.add("A done");
    });
    Worker::instance().post([&journal] { journal.add("B"); });
    gate.set_value();
    drain(); // posted before C: runs before it
    drain();
    EXPECT_EQ(journal.events, (std::vector<std::string>{"A", "A done", "B", "C"}));
}

TEST(Worker, OnePerProcess) {
    EXPECT_EQ(&Worker::instance(), &Worker::instance());
    // A job releases what it captured once it has run.
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    Worker::instance().post([token = std::move(token)] {});
    drain();
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace kt
