#include "sf/application/save_queues.hpp"

#include <algorithm>
#include <utility>

namespace sf::application {

bool BookmarkSaveQueue::changed() noexcept {
    if (!running) return true;
    again = true;
    return false;
}

void BookmarkSaveQueue::started(bool job_started) noexcept {
    running = job_started;
    again = !job_started;
}

bool BookmarkSaveQueue::ended(bool saved) noexcept {
    running = false;
    // A save that landed wrote everything but what changed after it began (`again`).
    owed = !saved;
    return again;
}

void BookmarkSaveQueue::abandoned() noexcept {
    // A save waiting behind long jobs (a download) is not waited for: the last save writes
    // every change it holds, and the file merges either order the same way.
    running = false;
    again = true;
}

bool BookmarkSaveQueue::take_last() noexcept {
    // Both marks go, whichever was set.
    const bool changed = std::exchange(again, false);
    const bool was_owed = std::exchange(owed, false);
    return changed || was_owed;
}

void SaveRetry::failed(SteadyClock::time_point now) noexcept {
    // 1, 2, 4, then 5 seconds.
    SteadyClock::duration wait = kLongest;
    if (failures < 3) wait = std::min<SteadyClock::duration>(kFirst * (1 << failures), kLongest);
    due = now + wait;
    ++failures;
}

std::expected<bool, base::AppError> HistorySaveQueue::due(Browser& browser, const StartJob& start_job,
                                                          SteadyClock::time_point now) {
    if (auto saved = browser.save_all_but_visits(now); !saved) return std::unexpected(std::move(saved.error()));
    // While a save runs, the visits stay marked and wait for the next one.
    if (running) return true;
    std::optional<std::vector<domain::Visit>> visits = browser.take_visits_to_save();
    if (!visits) return true;
    if (!start_job(std::move(*visits))) {
        // The runner has stopped: the window is closing, and its last save writes them.
        browser.visits_not_saved();
        return true;
    }
    running = true;
    report_when_done = true;
    return false;
}

std::expected<bool, base::AppError> HistorySaveQueue::ended(Browser& browser,
                                                            const std::expected<void, base::RepositoryError>& result) {
    running = false;
    const bool report = std::exchange(report_when_done, false);
    if (!result) {
        // Marked again: the next save writes the visits, as one on the frame did after a failure.
        browser.visits_not_saved();
        return std::unexpected(base::AppError(result.error()));
    }
    return report;
}

void HistorySaveQueue::abandoned(Browser& browser) noexcept {
    // A save waiting behind long jobs is not waited for: the window's last save writes the
    // same visits and more, and the file merges either order the same way.
    running = false;
    browser.visits_not_saved();
}

}  // namespace sf::application
