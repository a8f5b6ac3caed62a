#pragma once
// Background work owned by a window: a job is a callable run off the main thread by the
// window's `JobRunner`, which hands every job the runner's stop token, and when it is
// destroyed asks the running jobs to stop, drops those still waiting and joins its threads.
// A job owns copies of everything it uses and reports through a channel; it never touches
// the window's state.
//
// Every job has a kind, named where it is started. Each kind has a lane of its own: at most
// the kind's bound of its jobs run at once and the others wait in order, but they never
// wait for the jobs of another kind. So six stalled requests of an extension page keep
// neither a bookmark save nor a sync cycle waiting, and no kind can take every thread.
//
//   jobs.start(base::JobKind::Save, [store, copy, sender](std::stop_token) { ... });
//
// Lower layers never make threads of their own for such work: they are given a
// `JobStarter&` (the window's runner) and start their jobs on it.
//
// While a job runs, `current_job_stop_token()` on its thread is the runner's token, so
// that code deep inside a job (the HTTP client's transfers) can end early when the window
// closes without every caller passing the token down.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sf::base {

// A job's body; the token is requested when the job's runner shuts down.
using Job = std::move_only_function<void(std::stop_token)>;

// What a job is, which decides whose turn it waits for.
enum class JobKind : std::uint8_t {
    Save,      // writes the user's data to the profile (bookmarks, history): short disk work
    Fetch,     // requests made for pages (extension pages' cross-origin requests)
    Download,  // the browser's own downloads: filter lists, update checks and updates
    Install,   // extension and user-script installs (a download, then unpacking)
    Sync,      // sync cycles and leaving a sync group (requests to the relay)
    Compute,   // work of the processor or of this computer alone: rule compiles, probes
};
inline constexpr std::size_t kJobKinds = 6;

// Its name in thread names and logs.
std::string_view job_kind_name(JobKind kind) noexcept;

// How many jobs of each kind may run at once.
struct JobBounds {
    std::array<std::size_t, kJobKinds> running{};

    std::size_t of(JobKind kind) const noexcept { return running[static_cast<std::size_t>(kind)]; }

    // A window's: room for a bookmark and a history save side by side, a few page requests,
    // a list download beside an update, an extension beside a user-script install, a sync
    // cycle beside a leave, and the start's compiles.
    static constexpr JobBounds window() noexcept { return JobBounds{{2, 4, 2, 2, 2, 3}}; }
    // The same bound for every kind (at least 1).
    static constexpr JobBounds each(std::size_t bound) noexcept {
        JobBounds bounds;
        bounds.running.fill(bound == 0 ? 1 : bound);
        return bounds;
    }
};

// What starts jobs. Main thread only.
class JobStarter {
public:
    virtual ~JobStarter() = default;
    // Runs the job now, or after the jobs of its kind before it when its kind is at its
    // bound. A job started after the runner stopped is dropped unrun (false).
    virtual bool start(JobKind kind, Job job) = 0;
};

class JobRunner final : public JobStarter {
public:
    // `name` names the threads, with the kind after it (at most 15 bytes are kept).
    explicit JobRunner(std::string name = "sf-job") : JobRunner(JobBounds::window(), std::move(name)) {}
    // Every kind bounded to `bound_per_kind`.
    explicit JobRunner(std::size_t bound_per_kind, std::string name = "sf-job")
        : JobRunner(JobBounds::each(bound_per_kind), std::move(name)) {}
    JobRunner(JobBounds bounds, std::string name);
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;
    // request_stop(), then waits for the running jobs to end.
    ~JobRunner() override;

    bool start(JobKind kind, Job job) override;

    // Asks the running jobs to stop and drops the waiting ones; later starts are dropped.
    // Returns at once; the destructor joins.
    void request_stop();

    // Of every kind.
    std::size_t running() const;
    std::size_t waiting() const;
    std::size_t running(JobKind kind) const;
    std::size_t waiting(JobKind kind) const;

private:
    struct Lane {
        std::size_t bound = 1;
        std::string thread_name;
        std::deque<Job> waiting;
        std::size_t running = 0;
        std::size_t idle = 0;
        std::condition_variable_any ready;
        // Made on demand, up to `bound`; an idle one waits for the next job of its kind.
        std::vector<std::jthread> threads;
    };

    void work(Lane& lane);

    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::array<Lane, kJobKinds> lanes_;
};

// The stop token of the job running on this thread; a token that is never requested
// on threads that run no job.
std::stop_token current_job_stop_token() noexcept;

}  // namespace sf::base
