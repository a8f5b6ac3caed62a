#pragma once
// Bookmark saves off the frame: a change of the window's bookmarks only queues a save, which
// runs as a job of the window's runner on a copy of the bookmarks (the store reads, merges
// and writes the file there), and reports through a channel. When saves start is the
// core's rule (application::BookmarkSaveQueue): one at a time, the changes made meanwhile
// written by one more save of the newest copy when it ends.

#include <expected>
#include <utility>

#include "chrome/job_channel.hpp"
#include "sf/application/save_queues.hpp"
#include "sf/base/errors.hpp"

namespace sf::app::chrome {

struct AppState;

struct BookmarkSaves : application::BookmarkSaveQueue {
    using Result = std::expected<void, base::RepositoryError>;

    JobChannel<Result> channel;

    static BookmarkSaves make(base::RepaintHook hook) {
        BookmarkSaves saves;
        saves.channel = JobChannel<Result>::make(std::move(hook));
        return saves;
    }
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
