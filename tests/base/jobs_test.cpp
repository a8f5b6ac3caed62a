#include "sf/base/jobs.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

using namespace sf::base;

namespace {

// A gate the test opens; jobs wait at it (or until their runner stops).
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // False when the stop came first.
    bool pass(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        return cv_.wait(lock, stop, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool open_ = false;
};

// Polls `done` until it holds, for at most ten seconds.
template <typename Predicate>
bool eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(JobRunner, RunsAtMostItsBoundAndTheRestInOrder) {
    Gate gate;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> now_running{0};
    std::atomic<int> most_running{0};
    {
        JobRunner runner(2);
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(runner.start(JobKind::Compute, [&, i](std::stop_token stop) {
                const int n = ++now_running;
                int seen = most_running.load();
                while (n > seen && !most_running.compare_exchange_weak(seen, n)) {
                }
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                gate.pass(stop);
                --now_running;
            }));
        }
        ASSERT_TRUE(eventually([&] { return runner.running() == 2 && runner.waiting() == 4; }));
        // Both running jobs have noted themselves before any can end.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return order.size() == 2;
        }));
        gate.open();
        ASSERT_TRUE(eventually([&] { return runner.running() == 0 && runner.waiting() == 0; }));
    }
    EXPECT_EQ(most_running.load(), 2);
    ASSERT_EQ(order.size(), 6u);
    // The first two start together. Two threads freed at once may start neighbouring
    // waiting jobs in either order, so the order of the waiting ones is seen below with
    // one thread.
    std::sort(order.begin(), order.begin() + 2);
    std::sort(order.begin() + 2, order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    order.clear();
    Gate single_gate;
    {
        JobRunner runner(1);
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(runner.start(JobKind::Compute, [&, i](std::stop_token stop) {
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                single_gate.pass(stop);
            }));
        }
        ASSERT_TRUE(eventually([&] { return runner.running() == 1 && runner.waiting() == 4; }));
        single_gate.open();
        ASSERT_TRUE(eventually([&] { return runner.running() == 0 && runner.waiting() == 0; }));
    }
    // The waiting ones start in the order they came.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(JobRunner, DestructionStopsRunningJobsDropsWaitingOnesAndJoins) {
    std::atomic<int> stopped{0};
    std::atomic<int> ran{0};
    Gate never;
    {
        JobRunner runner(1);
        runner.start(JobKind::Compute, [&](std::stop_token stop) {
            ++ran;
            if (!never.pass(stop)) ++stopped;
        });
        runner.start(JobKind::Compute, [&](std::stop_token) { ++ran; });  // waits behind the first
        ASSERT_TRUE(eventually([&] { return runner.running() == 1; }));
    }
    // The running job saw the stop and ended before the runner was gone; the waiting
    // one never ran.
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_EQ(ran.load(), 1);
}

TEST(JobRunner, AJobEndsBeforeTheRunnerIsGoneAndItsCapturesWithIt) {
    auto resource = std::make_shared<int>(7);
    std::atomic<bool> finished{false};
    std::promise<void> started;
    {
        JobRunner runner;
        runner.start(JobKind::Compute, [held = resource, &finished, &started](std::stop_token) {
            started.set_value();
            // Busy for a while without looking at the token: the runner still waits.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
            finished = true;
        });
        started.get_future().wait();
    }
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(resource.use_count(), 1);
}

TEST(JobRunner, NothingStartsAfterAStop) {
    JobRunner runner;
    runner.request_stop();
    bool ran = false;
    EXPECT_FALSE(runner.start(JobKind::Compute, [&](std::stop_token) { ran = true; }));
    EXPECT_EQ(runner.waiting(), 0u);
    EXPECT_FALSE(ran);
}

TEST(JobRunner, TheJobsTokenIsTheThreadsCurrentOneWhileItRuns) {
    EXPECT_FALSE(current_job_stop_token().stop_possible());
    std::promise<std::pair<bool, bool>> seen;
    Gate never;
    std::promise<bool> after_stop;
    {
        JobRunner runner;
        runner.start(JobKind::Compute, [&](std::stop_token stop) {
            seen.set_value({current_job_stop_token().stop_possible(), current_job_stop_token() == stop});
            never.pass(stop);
            after_stop.set_value(current_job_stop_token().stop_requested());
        });
        const auto [possible, same] = seen.get_future().get();
        EXPECT_TRUE(possible);
        EXPECT_TRUE(same);
    }
    EXPECT_TRUE(after_stop.get_future().get());
}

TEST(JobRunner, AJobThatThrowsLeavesTheRunnerWorking) {
    std::promise<void> second;
    JobRunner runner(1);
    runner.start(JobKind::Compute, [](std::stop_token) { throw std::runtime_error("boom"); });
    runner.start(JobKind::Compute, [&](std::stop_token) { second.set_value(); });
    EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(JobRunner, IdleThreadsTakeLaterJobs) {
    JobRunner runner(3);
    for (int round = 0; round < 3; ++round) {
        std::promise<void> done;
        runner.start(JobKind::Compute, [&](std::stop_token) { done.set_value(); });
        EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(eventually([&] { return runner.running() == 0; }));
    }
}

TEST(JobRunner, JobsStartedTogetherRunTogetherWhileThreadsAreFree) {
    // Whether the idle thread wakes between the two starts is up to the scheduler: the
    // case is tried often enough to meet the moment it does not.
    for (int round = 0; round < 50; ++round) {
        // Before the runner, so that they outlive a job still running when a check fails.
        std::promise<void> warm;
        Gate second_ran;
        std::promise<bool> first_passed;
        JobRunner runner(3);
        // One thread is made and left idle.
        runner.start(JobKind::Compute, [&](std::stop_token) { warm.set_value(); });
        ASSERT_EQ(warm.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(eventually([&] { return runner.running() == 0; }));

        // Two jobs in a row, the first waiting for the second: with room for three at once
        // the second must not wait behind the first for the one idle thread.
        runner.start(JobKind::Compute, [&](std::stop_token stop) { first_passed.set_value(second_ran.pass(stop)); });
        runner.start(JobKind::Compute, [&](std::stop_token) { second_ran.open(); });
        auto passed = first_passed.get_future();
        ASSERT_EQ(passed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
        EXPECT_TRUE(passed.get());
    }
}

// Every kind waits only for its own: with each other kind's lane full of jobs that never
// end on their own, a job of the kind still runs at once.
TEST(JobRunner, AJobNeverWaitsBehindJobsOfAnotherKind) {
    const JobKind kinds[] = {JobKind::Save, JobKind::Fetch, JobKind::Download,
                             JobKind::Install, JobKind::Sync, JobKind::Compute};
    for (JobKind kind : kinds) {
        Gate never;
        JobRunner runner;
        const JobBounds bounds = JobBounds::window();
        for (JobKind other : kinds) {
            if (other == kind) continue;
            // More than its bound: some of each wait too.
            for (std::size_t i = 0; i < bounds.of(other) + 2; ++i) {
                ASSERT_TRUE(runner.start(other, [&](std::stop_token stop) { never.pass(stop); }));
            }
        }
        ASSERT_TRUE(eventually([&] {
            for (JobKind other : kinds) {
                if (other != kind && runner.running(other) != bounds.of(other)) return false;
            }
            return true;
        })) << job_kind_name(kind);
        std::promise<void> ran;
        ASSERT_TRUE(runner.start(kind, [&](std::stop_token) { ran.set_value(); }));
        EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << job_kind_name(kind);
        EXPECT_EQ(runner.waiting(kind), 0u);
    }
}

// A kind runs at most its bound: the window's bounds leave every kind fewer threads than
// there are in all, and its waiting jobs start as its own end.
TEST(JobRunner, AKindRunsAtMostItsBound) {
    constexpr JobBounds bounds = JobBounds::window();
    std::size_t all = 0;
    for (std::size_t bound : bounds.running) {
        EXPECT_GE(bound, 1u);
        all += bound;
    }
    for (std::size_t bound : bounds.running) EXPECT_LT(bound, all);

    Gate gate;
    std::atomic<int> ran{0};
    JobRunner runner;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(runner.start(JobKind::Fetch, [&](std::stop_token stop) {
            gate.pass(stop);
            ++ran;
        }));
    }
    ASSERT_TRUE(eventually([&] { return runner.running(JobKind::Fetch) == bounds.of(JobKind::Fetch); }));
    EXPECT_EQ(runner.waiting(JobKind::Fetch), 10 - bounds.of(JobKind::Fetch));
    EXPECT_EQ(runner.running(), bounds.of(JobKind::Fetch));
    gate.open();
    ASSERT_TRUE(eventually([&] { return ran.load() == 10; }));
}

TEST(JobRunner, ThreadsAreNamedAfterTheirKind) {
    for (const auto& [name, kind, expected] :
         {std::tuple{std::string("sf-job"), JobKind::Download, std::string("sf-job-download")},
          std::tuple{std::string("sf-job"), JobKind::Save, std::string("sf-job-save")},
          std::tuple{std::string("sf-test-bundle"), JobKind::Compute, std::string("sf-test-compute")}}) {
        std::promise<std::string> seen;
        JobRunner runner(name);
        runner.start(kind, [&](std::stop_token) {
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            seen.set_value(buffer);
        });
        EXPECT_EQ(seen.get_future().get(), expected);
    }
}

}  // namespace
