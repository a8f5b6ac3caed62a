#pragma once
// The window's saves off the frame, as rules: which save starts when, and what the end of
// one leaves to do. The saves themselves run as the window's jobs, each on a copy of the
// data and with a share of its store, and report through a channel; the window starts
// them when the rules say so and hands their results in. One save per store runs at a
// time, so that a file never goes back to an older copy.
//
// The fields are the queues' state, to be read (the window's tests look at them); they
// change only through the operations.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "sf/application/browser.hpp"
#include "sf/base/channel.hpp"
#include "sf/base/errors.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/repaint.hpp"
#include "sf/domain/visits.hpp"

namespace sf::application {

// The bookmarks: every save writes all of them (the store merges them with the file's).
// A change while a save runs is written by one more save of the newest copy when it ends,
// so a burst of changes costs two saves. A save that failed leaves the bookmarks owed to
// the file: they are written again when the window's retry falls due, and at the close,
// until a save lands.
struct BookmarkSaveQueue {
    bool running = false;  // a save job has not reported yet
    bool again = false;    // the bookmarks changed after the running save took its copy
    bool owed = false;     // the last save that ended failed, and none has landed since

    // The bookmarks changed: whether to start a save of them now; else the running one is
    // followed by another.
    [[nodiscard]] bool changed() noexcept;
    // Tells how starting the save asked for went: `false` when the window's runner has
    // stopped (the window is closing), and its last save writes them.
    void started(bool job_started) noexcept;
    // The running save reported (the window shows a failure): whether to start another now.
    [[nodiscard]] bool ended(bool saved) noexcept;
    // Whether a failed save waits for the window's retry (none runs, none is queued).
    bool owes() const noexcept { return owed && !running && !again; }
    // At close, the running save did not report in time: what it held is written again.
    void abandoned() noexcept;
    // At close, once nothing runs: whether the window's last save, on the frame, has
    // anything to write. It counts as written from here on.
    [[nodiscard]] bool take_last() noexcept;
};

// When the saves that failed are tried again: a second after a failure, twice as long
// after each further one, at most every 5 seconds, so that a full disk neither keeps the
// window busy nor keeps data waiting long once there is room again.
struct SaveRetry {
    static constexpr std::chrono::seconds kFirst{1};
    static constexpr std::chrono::seconds kLongest{5};

    std::optional<SteadyClock::time_point> due;  // none: nothing failed since the saves landed
    unsigned failures = 0;

    // A save failed at `now` (a first one or a retry).
    void failed(SteadyClock::time_point now) noexcept;
    // Everything owed has been written.
    void landed() noexcept { *this = {}; }
};

// The visits: a due save writes the session on the frame and hands the changed visits to
// one job (the store merges them with the file's, so other windows' visits stay). Visits
// made while it runs stay marked as changed and go with the next save that falls due.
struct HistorySaveQueue {
    bool running = false;  // a save job has not reported yet
    // The due save that started the running job waits for it before it counts as done.
    bool report_when_done = false;

    // Starts a job that writes the visits; false when the window's runner has stopped.
    using StartJob = std::function<bool(std::vector<domain::Visit>)>;

    // A save fell due: the browser's removals and session are written here, then the
    // changed visits go to `start_job`, unless a job runs already. Returns whether all of
    // it is done (else the job's end tells); a failure of the session's part is returned.
    std::expected<bool, base::AppError> due(Browser& browser, const StartJob& start_job, SteadyClock::time_point now);
    // The running job reported. A failure marks the visits for the next save and is
    // returned, to be shown; otherwise whether a due save has now ended well.
    std::expected<bool, base::AppError> ended(Browser& browser, const std::expected<void, base::RepositoryError>& result);
    // The window closes: no due save waits for the running job any more.
    void closing() noexcept { report_when_done = false; }
    // At close, the running job did not report in time: the window's last save writes its
    // visits again.
    void abandoned(Browser& browser) noexcept;
};

// One store's save jobs, whichever queue says when they start: each writes a copy of the
// data with a share of the store, as a job of the window's runner, and reports through a
// channel, waking the window with the hook. The jobs own what they write, so they never
// read the window's state.
class SaveJobs {
public:
    using Result = std::expected<void, base::RepositoryError>;

    // How long the window's close waits for the running save.
    static constexpr std::chrono::seconds kLastSaveWait{10};

    // Reports nowhere until the window makes its own.
    SaveJobs() = default;
    explicit SaveJobs(base::RepaintHook hook) : hook_(std::move(hook)) {
        auto [sender, receiver] = base::channel<Result>();
        sender_ = std::move(sender);
        receiver_ = std::move(receiver);
    }

    // Starts a job that writes `copy` with `store`; false when the runner has stopped.
    template <typename Store, typename Data>
    bool start(base::JobStarter& jobs, std::shared_ptr<Store> store, Data copy) {
        return jobs.start(base::JobKind::Save, [store = std::move(store), copy = std::move(copy), sender = sender_,
                                                hook = hook_](std::stop_token) mutable {
            // A save that has begun is finished even when the window closes: the file is
            // replaced whole or not at all, and the change would be lost otherwise.
            sender.send(store->save(copy));
            if (hook) hook();
        });
    }
    // The result of a job that reported, if one did.
    std::optional<Result> take() { return receiver_.try_recv(); }
    // At close: the running job's result, or none when it did not come in time.
    std::optional<Result> wait_last() { return receiver_.recv_for(kLastSaveWait); }

private:
    base::Sender<Result> sender_;
    base::Receiver<Result> receiver_;
    base::RepaintHook hook_;
};

// A store's queue with the jobs it starts.
template <typename Queue>
struct QueuedSaves : Queue {
    SaveJobs jobs;

    static QueuedSaves make(base::RepaintHook hook) {
        QueuedSaves saves;
        saves.jobs = SaveJobs(std::move(hook));
        return saves;
    }
};

using BookmarkSaves = QueuedSaves<BookmarkSaveQueue>;
using HistorySaves = QueuedSaves<HistorySaveQueue>;

}  // namespace sf::application
