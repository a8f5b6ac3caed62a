#pragma once
// Background work owned by a window: a job is a callable run off the main thread by the
// window's `JobRunner`, which runs at most a fixed number of jobs at once (the others
// wait in order), hands every job the runner's stop token, and when it is destroyed asks
// the running jobs to stop, drops those still waiting and joins its threads. A job owns
// copies of everything it uses and reports through a channel; it never touches the
// window's state.
//
// Lower layers never make threads of their own for such work: they are given a
// `JobStarter&` (the window's runner) and start their jobs on it.
//
// While a job runs, `current_job_stop_token()` on its thread is the runner's token, so
// that code deep inside a job (the HTTP client's transfers) can end early when the window
// closes without every caller passing the token down.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace sf::base {

// A job's body; the token is requested when the job's runner shuts down.
using Job = std::move_only_function<void(std::stop_token)>;

// What starts jobs. Main thread only.
class JobStarter {
public:
    virtual ~JobStarter() = default;
    // Runs the job now, or after the jobs before it when the runner is busy. A job started
    // after the runner stopped is dropped unrun (false).
    virtual bool start(Job job) = 0;
};

class JobRunner final : public JobStarter {
public:
    // The window's bound: the jobs of a window's start (filter lists, blocker rules,
    // extension rules, an update check) run side by side, with room for an install or a
    // sync cycle.
    static constexpr std::size_t kWindowBound = 6;

    // `max_running` at least 1; `name` names the threads (at most 15 bytes are kept).
    explicit JobRunner(std::size_t max_running = kWindowBound, std::string name = "sf-job");
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;
    // request_stop(), then waits for the running jobs to end.
    ~JobRunner() override;

    bool start(Job job) override;

    // Asks the running jobs to stop and drops the waiting ones; later starts are dropped.
    // Returns at once; the destructor joins.
    void request_stop();

    std::size_t running() const;
    std::size_t waiting() const;

private:
    void work(std::stop_token thread_stop);

    const std::size_t max_running_;
    const std::string name_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Job> waiting_;
    std::size_t running_ = 0;
    std::size_t idle_ = 0;
    // Made on demand, up to `max_running_`; an idle one waits for the next job.
    std::vector<std::jthread> threads_;
};

// The stop token of the job running on this thread; a token that is never requested
// on threads that run no job.
std::stop_token current_job_stop_token() noexcept;

}  // namespace sf::base
