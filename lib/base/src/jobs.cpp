#include "sf/base/jobs.hpp"

#include <pthread.h>

#include <algorithm>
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

std::string_view job_kind_name(JobKind kind) noexcept {
    switch (kind) {
        case JobKind::Save: return "save";
        case JobKind::Fetch: return "fetch";
        case JobKind::Download: return "download";
        case JobKind::Install: return "install";
        case JobKind::Sync: return "sync";
        case JobKind::Compute: return "compute";
    }
    return "job";
}

JobRunner::JobRunner(JobBounds bounds, std::string name) {
    for (std::size_t i = 0; i < kJobKinds; ++i) {
        Lane& lane = lanes_[i];
        lane.bound = bounds.running[i] == 0 ? 1 : bounds.running[i];
        // The kind's name is what tells threads apart in a debugger: the runner's name
        // gives way first.
        const std::string_view kind = job_kind_name(static_cast<JobKind>(i));
        const std::size_t room = 15 - std::min<std::size_t>(kind.size() + 1, 15);
        lane.thread_name = name.substr(0, room) + "-" + std::string(kind);
        lane.thread_name.resize(std::min<std::size_t>(lane.thread_name.size(), 15));
    }
}

JobRunner::~JobRunner() {
    request_stop();
    // Each thread ends once its job returns; joining them here is what lets nothing of a
    // job outlive the window that started it.
    for (Lane& lane : lanes_) lane.threads.clear();
}

bool JobRunner::start(JobKind kind, Job job) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= kJobKinds) return false;
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return false;
    Lane& lane = lanes_[index];
    lane.waiting.push_back(std::move(job));
    // An idle thread that was woken for an earlier job may not have taken it yet: it counts
    // for one waiting job only, and the jobs beyond the idle threads get threads of their own.
    if (lane.waiting.size() > lane.idle && lane.threads.size() < lane.bound) {
        lane.threads.emplace_back([this, &lane](std::stop_token) { work(lane); });
    } else {
        lane.ready.notify_one();
    }
    return true;
}

void JobRunner::request_stop() {
    std::array<std::deque<Job>, kJobKinds> dropped;
    {
        std::lock_guard lock(mutex_);
        stop_.request_stop();
        for (std::size_t i = 0; i < kJobKinds; ++i) dropped[i].swap(lanes_[i].waiting);
    }
    for (Lane& lane : lanes_) lane.ready.notify_all();
    // `dropped` goes here, outside the lock: a job's captures may take locks of their own.
}

std::size_t JobRunner::running() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Lane& lane : lanes_) n += lane.running;
    return n;
}

std::size_t JobRunner::waiting() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Lane& lane : lanes_) n += lane.waiting.size();
    return n;
}

std::size_t JobRunner::running(JobKind kind) const {
    std::lock_guard lock(mutex_);
    return lanes_.at(static_cast<std::size_t>(kind)).running;
}

std::size_t JobRunner::waiting(JobKind kind) const {
    std::lock_guard lock(mutex_);
    return lanes_.at(static_cast<std::size_t>(kind)).waiting.size();
}

void JobRunner::work(Lane& lane) {
    pthread_setname_np(pthread_self(), lane.thread_name.c_str());
    const std::stop_token stop = stop_.get_token();
    std::unique_lock lock(mutex_);
    while (true) {
        ++lane.idle;
        lane.ready.wait(lock, stop, [&lane] { return !lane.waiting.empty(); });
        --lane.idle;
        if (stop.stop_requested()) return;
        Job job = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        ++lane.running;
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
        --lane.running;
    }
}

}  // namespace sf::base
