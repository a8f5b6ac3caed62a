#pragma once
// The window's saves off the frame, as rules: which save starts when, and what the end of
// one leaves to do. The saves themselves run as the window's jobs, each on a copy of the
// data and with a share of its store, and report through a channel; the window starts
// them when the rules say so and hands their results in. One save per store runs at a
// time, so that a file never goes back to an older copy.
//
// The fields are the queues' state, to be read (the window's tests look at them); they
// change only through the operations.

#include <expected>
#include <functional>
#include <vector>

#include "sf/application/browser_core.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/visits.hpp"

namespace sf::application {

// The bookmarks: every save writes all of them (the store merges them with the file's).
// A change while a save runs is written by one more save of the newest copy when it ends,
// so a burst of changes costs two saves.
struct BookmarkSaveQueue {
    bool running = false;  // a save job has not reported yet
    bool again = false;    // the bookmarks changed after the running save took its copy

    // The bookmarks changed: whether to start a save of them now; else the running one is
    // followed by another.
    [[nodiscard]] bool changed() noexcept;
    // Tells how starting the save asked for went: `false` when the window's runner has
    // stopped (the window is closing), and its last save writes them.
    void started(bool job_started) noexcept;
    // The running save reported (the window shows a failure): whether to start another now.
    [[nodiscard]] bool ended() noexcept;
    // At close, the running save did not report in time: what it held is written again.
    void abandoned() noexcept;
    // At close, once nothing runs: whether the window's last save, on the frame, has
    // anything to write. It counts as written from here on.
    [[nodiscard]] bool take_last() noexcept;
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

}  // namespace sf::application
