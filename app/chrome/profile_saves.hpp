#pragma once
// The bookmark and history saves off the frame. A change of the bookmarks only queues a
// save of all of them; a due save of the history writes the session on the frame and
// queues the changed visits. Either runs as a job of the window's runner on a copy (the
// store reads, merges and writes the file there) and reports through its channel
// (application::SaveJobs). When saves start is the core's rule, one queue per store
// (application::BookmarkSaveQueue, HistorySaveQueue): one save at a time.

#include <expected>

#include "sf/application/save_queues.hpp"
#include "sf/base/errors.hpp"

namespace sf::app::chrome {

struct AppState;

using application::BookmarkSaves;
using application::HistorySaves;

// The bookmarks changed (the browser's bookmark operation said so and has marked them for
// the next sync cycle): saves them in the background.
void queue_bookmark_save(AppState& state);
// Once per frame: the result of the running save (a failure becomes the notice) and, when
// the bookmarks changed meanwhile, the next save.
void take_bookmark_save_result(AppState& state);
// When the window closes: waits for the running save and writes what changed after it,
// so that no change is lost.
void finish_bookmark_saves(AppState& state);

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
