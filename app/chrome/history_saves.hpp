#pragma once
// History saves off the frame: when a save falls due, the frame writes the session and only
// queues the visits, which a job of the window's runner writes from a copy (the store
// re-reads the file and merges, so that other windows' visits stay). When a job starts is
// the core's rule (application::HistorySaveQueue): one at a time, visits made meanwhile
// going with the next save that falls due.

#include <expected>
#include <utility>

#include "chrome/job_channel.hpp"
#include "sf/application/save_queues.hpp"
#include "sf/base/errors.hpp"

namespace sf::app::chrome {

struct AppState;

struct HistorySaves : application::HistorySaveQueue {
    using Result = std::expected<void, base::RepositoryError>;

    JobChannel<Result> channel;

    static HistorySaves make(base::RepaintHook hook) {
        HistorySaves saves;
        saves.channel = JobChannel<Result>::make(std::move(hook));
        return saves;
    }
};

// A save fell due: writes the session here and the changed visits in the background.
// Returns whether all of it is done already (else the job's result tells, through
// `take_history_save_result`); a failure of the session's part is returned.
std::expected<bool, base::AppError> start_due_save(AppState& state);
// Once per frame: the result of the running save (a failure becomes the notice, and the
// visits are written again by the next save). True when a save that `start_due_save`
// left running has ended well.
bool take_history_save_result(AppState& state);
// When the window closes: waits for the running save, so that the window's last save
// (which writes whatever is left) comes after it.
void finish_history_saves(AppState& state);

}  // namespace sf::app::chrome
