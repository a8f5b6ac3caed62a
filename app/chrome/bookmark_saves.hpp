#pragma once
// Bookmark saves off the frame: a change of the window's bookmarks only queues a save, which
// runs as a job of the window's runner on a copy of the bookmarks (the store reads, merges
// and writes the file there), and reports through a channel. One save runs at a time; the
// changes made meanwhile are written by one more save of the newest copy when it ends, so
// the file never goes back to an older copy and a burst of changes costs two saves.

#include <expected>
#include <utility>

#include "chrome/job_channel.hpp"
#include "sf/base/errors.hpp"

namespace sf::app::chrome {

struct AppState;

struct BookmarkSaves {
    using Result = std::expected<void, base::RepositoryError>;

    JobChannel<Result> channel;
    bool running = false;  // a save job has not reported yet
    bool again = false;    // the bookmarks changed after the running save took its copy

    static BookmarkSaves make(base::RepaintHook hook) { return BookmarkSaves{JobChannel<Result>::make(std::move(hook))}; }
};

// The bookmarks changed (the browser's bookmark operation said so and has marked them for
// the next sync cycle): saves them in the background.
void queue_bookmark_save(AppState& state);
// Once per frame: the result of the running save (a failure becomes the notice) and, when
// the bookmarks changed meanwhile, the next save.
void take_bookmark_save_result(AppState& state);
// When the window closes: waits for the running save and writes what changed after it,
// so that no change is lost.
void finish_bookmark_saves(AppState& state);

}  // namespace sf::app::chrome
