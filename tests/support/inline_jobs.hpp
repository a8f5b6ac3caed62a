#pragma once
// A job starter for tests that runs every job at once on the caller's thread: the job's
// outcome is there when the call that started it returns, so the test takes it without
// waiting for a thread. Not for a test about what happens while a job runs.

#include <stop_token>
#include <utility>

#include "sf/base/jobs.hpp"

namespace sf::test {

class InlineJobs final : public base::JobStarter {
public:
    bool start(base::JobKind, base::Job job) override {
        job(stop_.get_token());
        return true;
    }

private:
    std::stop_source stop_;
};

}  // namespace sf::test
