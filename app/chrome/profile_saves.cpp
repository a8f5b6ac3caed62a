/*
 * Drives the bookmark and history save queues from the frame loop. A bookmark save starts only
 * when the queue reports a change, and it starts again when its result arrives and more changes
 * came in meanwhile. A history save starts when it falls due and reports through
 * `take_history_save_result`. At closing, the finish functions wait for a running job, and the
 * bookmark one then writes any remaining change on this thread.
 */
#include "chrome/profile_saves.hpp"

#include <utility>
#include <vector>

#include "chrome/app_state.hpp"

namespace sf::app::chrome {

namespace {

using Result = application::SaveJobs::Result;

void start_bookmark_save(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    saves.started(saves.jobs.start(state.jobs, state.browser->stores().bookmarks, state.browser->bookmarks()));
}

void show_bookmark_result(AppState& state, const Result& result) {
    // Only a failure is shown; a success leaves the notice as it is.
    if (!result) state.show_not_saved("Bookmarks", base::AppError(result.error()));
}

bool take_history_result(AppState& state, const Result& result) {
    auto ended = state.history_saves.ended(*state.browser, result);
    // A failure reported by the queue becomes the notice and counts as not done.
    if (!ended) {
        state.show_not_saved("History", ended.error());
        return false;
    }
    return *ended;
}

}  // namespace

void queue_bookmark_save(AppState& state) {
    if (state.bookmark_saves.changed()) start_bookmark_save(state);
}

void take_bookmark_save_result(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    // With no running job, or a job that has no result yet, everything waits for a later frame.
    if (!saves.running) return;
    auto result = saves.jobs.take();
    if (!result) return;
    // Whether another save is needed is read before the result is shown, and that next save starts
    // after it.
    const bool again = saves.ended();
    show_bookmark_result(state, *result);
    if (again) start_bookmark_save(state);
}

void finish_bookmark_saves(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    if (saves.running) {
        if (auto result = saves.jobs.wait_last()) {
            (void)saves.ended();
            show_bookmark_result(state, *result);
        } else {
            // The wait gave no result, and the queue is told the job is gone.
            saves.abandoned();
        }
    }
    if (!saves.take_last()) return;
    show_bookmark_result(state, state.browser->stores().bookmarks->save(state.browser->bookmarks()));
}

std::expected<bool, base::AppError> start_due_save(AppState& state) {
    HistorySaves& saves = state.history_saves;
    auto start_job = [&state, &saves](std::vector<domain::Visit> visits) {
        return saves.jobs.start(state.jobs, state.browser->stores().history, std::move(visits));
    };
    return saves.due(*state.browser, start_job, application::SteadyClock::now());
}

bool take_history_save_result(AppState& state) {
    HistorySaves& saves = state.history_saves;
    if (!saves.running) return false;
    auto result = saves.jobs.take();
    if (!result) return false;
    return take_history_result(state, *result);
}

void finish_history_saves(AppState& state) {
    HistorySaves& saves = state.history_saves;
    // `closing()` is called first, even when no job is running.
    saves.closing();
    if (!saves.running) return;
    if (auto result = saves.jobs.wait_last()) {
        take_history_result(state, *result);
    } else {
        saves.abandoned(*state.browser);
    }
}

}  // namespace sf::app::chrome
