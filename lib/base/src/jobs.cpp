#include "sf/base/jobs.hpp"

#include <pthread.h>

#include <exception>
#include <utility>

#include "sf/base/log.hpp"

namespace sf::base {

namespace {

thread_local std::stop_token t_job_stop;

// Sets the thread's job token for the time of one job.
class CurrentJob {
public:
    explicit CurrentJob(std::stop_token token) { t_job_stop = std::move(token); }
    ~CurrentJob() { t_job_stop = std::stop_token(); }
    CurrentJob(const CurrentJob&) = delete;
    CurrentJob& operator=(const CurrentJob&) = delete;
};

}  // namespace

std::stop_token current_job_stop_token() noexcept { return t_job_stop; }

JobRunner::JobRunner(std::size_t max_running, std::string name)
    : max_running_(max_running == 0 ? 1 : max_running), name_(name.substr(0, 15)) {}

JobRunner::~JobRunner() {
    request_stop();
    // Each thread ends once its job returns; joining them here is what lets nothing of a
    // job outlive the window that started it.
    threads_.clear();
}

bool JobRunner::start(Job job) {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return false;
    waiting_.push_back(std::move(job));
    // An idle thread that was woken for an earlier job may not have taken it yet: it counts
    // for one waiting job only, and the jobs beyond the idle threads get threads of their own.
    if (waiting_.size() > idle_ && threads_.size() < max_running_) {
        threads_.emplace_back([this](std::stop_token thread_stop) { work(std::move(thread_stop)); });
    } else {
        ready_.notify_one();
    }
    return true;
}

void JobRunner::request_stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stop_.request_stop();
        dropped.swap(waiting_);
    }
    ready_.notify_all();
    // `dropped` goes here, outside the lock: a job's captures may take locks of their own.
}

std::size_t JobRunner::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t JobRunner::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void JobRunner::work(std::stop_token) {
    pthread_setname_np(pthread_self(), name_.c_str());
    const std::stop_token stop = stop_.get_token();
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        ready_.wait(lock, stop, [this] { return !waiting_.empty(); });
        --idle_;
        if (stop.stop_requested()) return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        lock.unlock();
        {
            CurrentJob current(stop);
            try {
                job(stop);
            } catch (const std::exception& e) {
                logger("sailingFireflies")->error("a background job failed: {}", e.what());
            } catch (...) {
                logger("sailingFireflies")->error("a background job failed");
            }
            // The job's captures go before the next job starts on this thread.
            job = nullptr;
        }
        lock.lock();
        --running_;
    }
}

}  // namespace sf::base
